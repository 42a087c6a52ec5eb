#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QStringList>

#include "PeerThread.h"

class QTcpSocket;

// Plays a copy of the program written to the letter of its protocol, with the
// blocking waits such a copy makes in its own (here: this peer's) thread:
//
// - each readyRead takes one command byte; bytes behind it wait for the next
//   notification;
// - a word (after "3", "5", "6") is read by waiting 1000 ms without taking
//   anything, then taking what is buffered and waiting up to 1000 ms for
//   more, again and again until a wait brings nothing;
// - an item list (after "1") is read by waiting 1000 ms, then taking what is
//   buffered every 1000 ms until a poll finds nothing;
// - while it holds a connection of its own, a connection to it is refused:
//   closed at once, unread; or, as another such copy may do, kept and read
//   beside its own (keepBoth).
//
// So a command sent too soon after a word becomes part of that word, just as
// with such a copy. What it read is kept as one entry per command: the digit
// and, for a word or a list, what it read with it ("3a.bin", "2").
class LiteralPeer : private PeerThread
{
public:
    explicit LiteralPeer(const QHostAddress& address = QHostAddress("127.0.0.2"));
    ~LiteralPeer();

    bool listen(quint16 port = 7001);
    using PeerThread::stopListening;
    // With hold on, connections are accepted but neither read nor refused
    // until refuseHeld(): the moment between a connection reaching the peer
    // and the peer deciding on it, stretched for a test.
    void holdIncoming(bool hold);
    // Closes the held connections unread, as the peer does that holds its own.
    void refuseHeld();
    // With keep on, a connection to it is accepted and read whatever it
    // holds: it then reads both, and writes on its own.
    void keepBoth(bool keep);
    // Opens its own connection, bound to address(), as it does when it has something to send.
    bool connectTo(const QHostAddress& host = QHostAddress::LocalHost, quint16 port = 7001, int timeoutMs = 3000);
    // Writes on its connection (its own, else the one it accepted).
    void send(const QByteArray& bytes);
    // The body it sends when asked by NAME for name.
    void serve(const QString& name, const QByteArray& body);

    QStringList commands() const;
    int refusedCount() const;
    int acceptedCount() const;
    int heldCount() const;

private:
    void attach(QTcpSocket* socket);
    void readCommand(QTcpSocket* socket);
    QByteArray readWord(QTcpSocket* socket);
    QByteArray readList(QTcpSocket* socket);
    void record(const QString& entry);

    QTcpSocket* own = nullptr;
    QTcpSocket* accepted = nullptr;
    QList<QTcpSocket*> held;
    bool holding = false;
    bool keeping = false;
    QList<QPair<QString, QByteArray>> served;

    mutable QMutex stateMutex;
    QStringList read;
    int refused = 0;
    int acceptedConnections = 0;
    int heldConnections = 0;
};
