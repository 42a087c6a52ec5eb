#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Kinds of log message. ITEM and UPDATE also refresh the view of the selected
// node; PROGRESS moves a progress bar and carries a percentage in place of the sender.
enum MTYPE { INFO = 0, ITEM = 1, UPDATE = 2, ERROR = 3, PROGRESS = 4 };

// Kinds of component that log; the window filters NDS, NMAN and NODE lines.
// Its underlying type is int: PROGRESS messages carry a percentage in its place.
enum MSNDR : int { NDS = 0, NMAN = 1, NODE = 2, NONE = 3, THREAD = 4 };

// Command codes, sent as one ASCII decimal digit in datagrams and on the peer connection.
enum MSG { HELLO = 0, ITEMS = 1, PING = 2, NAME = 3, _FILE = 4, CRC = 5, SUM = 6, BYE = 7, ACK = 8 };

// The name a command is reported by, such as "NAME".
inline QString commandName(int msg)
{
    static const char* const names[] = {"HELLO", "ITEMS", "PING", "NAME", "FILE", "CRC", "SUM", "BYE", "ACK"};
    return msg >= HELLO && msg <= ACK ? QString(names[msg]) : QString::number(msg);
}

// The commands spoken on the peer connection.
inline bool isPeerCommand(int msg)
{
    return msg >= ITEMS && msg <= BYE;
}

// The lines a node logs a peer command by when it reads one and when it sends
// one. Made once: a flood of commands logs a line per command.
inline const QString& receivedLine(int msg)
{
    static const QString lines[] = {QString(),        "Received ITEMS.", "Received PING.", "Received NAME.",
                                    "Received FILE.", "Received CRC .",  "Received SUM .", "Received BYE ."};
    return lines[isPeerCommand(msg) ? msg : 0];
}

inline const QString& sendingLine(int msg)
{
    static const QString lines[] = {QString(),           "\t Sending ITEMS.", "\t Sending PING.", "\t Sending NAME.",
                                    "\t Sending FILE.", "\t Sending CRC .",  "\t Sending SUM .", "\t Sending BYE ."};
    return lines[isPeerCommand(msg) ? msg : 0];
}

// Values both the node and the window rely on.
constexpr quint16 DiscoveryPort = 7000;
constexpr quint16 PeerPort = 7001;
constexpr const char* FieldSeparator = "/:/";
constexpr const char* ItemSeparator = "/;/";

// The fields of an item ("name/:/size"): its name first, then its size.
inline QStringList itemFields(const QString& item)
{
    return item.split(FieldSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
}
// Every peer socket buffers at most this much that nothing has read yet, so a
// peer that floods a socket nobody reads at the moment waits in the system's
// buffers, not in ours.
constexpr qint64 PeerReadBufferBytes = 256 * 1024;
