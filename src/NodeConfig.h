#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A peer's configuration file, kept between runs: where its files go and
// which files were shared with it. Written off the window's thread.
class NodeConfig
{
public:
    enum Found { Read, NoDir, NoFile };

    // The directory that holds one file per peer.
    static QString dir();
    // Whether a host name can name its peer's file: one plain file name,
    // short enough for the names the writer puts beside it, none of those
    // names itself, and no address (another peer's file would be taken).
    static bool isOwnFileName(const QString& hostName);
    // The host name when it is its own file name, otherwise the first address
    // (the host name comes from a reverse lookup, which the network controls).
    // (A name holding "%" is taken for the text of a link-local address.)
    static QString fileName(const QString& hostName, const QList<QHostAddress>& addresses);
    // The address as a file name: its text without the interface of a link-local one.
    static QString addressFileName(QHostAddress address);
    static QString path(const QString& hostName, const QList<QHostAddress>& addresses);

    // Reads the file at path, or the save of it still on its way to the disk.
    // targetDir is home when the file names none.
    static Found load(const QString& path, QString& targetDir, QStringList& sharedFiles);
    // The log line that says what load() found for the peer of that host name.
    static QString foundText(Found found, const QString& hostName);
    // files are (name, path) pairs; the later entry of a name wins. Returns
    // why the file cannot be written, or empty when the write is on its way.
    static QString save(const QString& path, const QString& hostName, const QString& targetDir,
                        const QList<QHostAddress>& addresses, const QList<QPair<QString, QString>>& files);
    // Whether there is a file at path, or one on its way there.
    static bool exists(const QString& path);
    // Removes the file at path, after the saves asked before.
    static void remove(const QString& path);
};
