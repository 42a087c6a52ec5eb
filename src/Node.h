#pragma once

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "Catalogue.h"
#include "ChecksumExchange.h"
#include "CommandReader.h"
#include "DownloadQueue.h"
#include "NodeConfig.h"
#include "NodeSettings.h"
#include "Messages.h"
#include "SendQueue.h"
#include "PeerConnection.h"
#include "SocketLender.h"
#include "Thread.h"

class Manager;
class MQFileInfo;
struct OfferedFiles;
class QTcpSocket;
class Thread;

// Liveness of a peer, driven by its announcements.
enum STATE { NEW = 0, ACTIVE = 1, HOLD = 2 };

// One known peer: its liveness timers, the commands it is sent and those it
// sends (their handlers), and the calls into the manager and the log. Its
// connection (PeerConnection), the reading of its commands (CommandReader),
// their sending order (SendQueue), the lending of its socket to workers
// (SocketLender), its files (Catalogue), its checksums (ChecksumExchange) and
// what it keeps between runs (NodeSettings) each have a class of their own.
class Node : public QObject
{
    Q_OBJECT

public:
    Node(const QHostInfo& info, Manager* parent);
    ~Node() override;

    QString getName() const { return info.hostName(); }
    // Seconds left on the hold timer; -0.001 once it has run out.
    double holdTime() const { return holdTimer.isActive() ? holdTimer.remainingTime() / 1000.0 : -0.001; }
    STATE getState() const { return state; }
    bool socketIsSet() const { return connection.socket() != nullptr; }
    // True while the socket is lent or still connecting or connected; a
    // node without such a socket takes the peer's new incoming connection.
    bool hasLiveSocket() const { return connection.isLive(); }
    bool isConnected() { return connection.isConnected(); }
    // Connections of the peer's read beside the node's own until the peer closes them.
    int otherConnections() const { return connection.otherCount(); }
    bool isLent() const { return connection.isLent(); }
    QString getTargetDir() const { return settings.targetDir(); }
    void setTargetDir(const QString& dir) { settings.setTargetDir(dir); }
    void setParent(Manager* value) { parent = value; }
    void setSocket(QTcpSocket* value) { connection.attach(value, false); }
    // The peer's own connection, which replaces ours: both opened one at the
    // same moment, and the peer's is the one both sides keep (see Manager).
    void adoptSocket(QTcpSocket* value) { connection.adopt(value); }
    // The peer's connection while ours is not confirmed (both opened one at
    // the same moment, and ours is the one both keep unless the peer refuses
    // it): kept open and read beside ours until the peer closes it. False
    // when ours is confirmed already.
    bool holdPeersSocket(QTcpSocket* value) { return connection.holdPeers(value); }
    void reset();
    // previous is a node for the same peer still saying goodbye (a quick Stop
    // and Start): nothing goes out from this one until it has closed. The
    // peer may still answer its requests, and an answer carries no name: on
    // a connection of ours that replaced the previous one, it would be
    // taken for an answer to one of ours.
    void follow(Node* previous);
    bool isFor(const QHostAddress& addr) const { return info.addresses().contains(addr); }
    void disconnect();
    // True once the goodbye is out and the socket closed; a disconnected node
    // that still waits to say it emits closed() when it has.
    bool isClosed() const { return disconnected() && !lender.isStopping() && !socketIsSet(); }
    void getAddr(QHostAddress& temp) const;
    QStringList split(const QString& word, const QString& sep) const
    {
        return word.split(sep, Qt::SkipEmptyParts, Qt::CaseSensitive);
    }

    void sendMsg(int msg);
    void sendWord(const QString& word);
    void sendPing() { sendMsg(PING); }

    void downloadFile(const QString& file);
    void getCRCheck(const QString& file);
    MQFileInfo* requestedFile() const
    {
        const QString name = downloads.current();
        return name.isEmpty() ? nullptr : files.available().value(name, nullptr);
    }
    // Ends the body of item that moves now, download or upload, as a cut
    // connection would. False, with a line saying so, when none moves.
    bool cancelTransfer(const QString& item, bool download);
    // Where the offered file of that name was stored in this run, or empty.
    QString receivedFile(const QString& name) const { return files.receivedFile(name); }

    void shareFiles(const QStringList& fileNames);
    void sendItems();
    void prepareItems(QStringList& items) { items.append(files.announce()); }
    MQFileInfo* getFileInfo(const QHash<QString, MQFileInfo*>& files, const QString& name);
    void getInformation(QStringList& nodeInfos, QStringList& shrdFiles, QStringList& avaiFiles);

    void saveNode();
    void loadNode();
    void save()
    {
        saveNode();
        report("\t Saving list of files.");
    }
    void loadPrevFiles();
    static QString configDir() { return NodeConfig::dir(); }
    // The line beside the checksum worker's "Cannot open the file!" when the
    // file compared was never downloaded.
    static QString notDownloadedText(const QString& name) { return ChecksumExchange::notDownloadedText(name); }
    // The log line for a configuration file at path that was not written.
    static QString configWriteError(const QString& path, const QString& reason)
    {
        return NodeSettings::writeError(path, reason);
    }
    QString configPath() const { return NodeConfig::path(getName(), info.addresses()); }

public slots:
    void hold();
    void remove()
    {
        report(":\t Death timer timedout, asking for remove.");
        requestRemoval();
    }
    void readData() { reader.read(); }
    void connected() { connection.connected(); }
    void connectThisNode() { connection.open(); }
    void downloadComplete(const QString& path);
    void readItems(QStringList items);
    void log(const QString& src, const QString& msg, int type, int orig);
    // A file worker's report on its body (Thread::moved), by the kind of work
    // it does: to the manager's record of what moves.
    void moved(Thread::Work work, const QString& item, qint64 bytes, qint64 elapsedMs, int phase,
               const QString& why);
    void qtConnSocket() { handBack(); }

signals:
    void closed();

private:
    void readMsg(int msg);
    void receiveItems();
    void storeItems(const OfferedFiles& offered, const QStringList& items);
    void readFileName() { reader.expectWord([this](const QString& name) { serveFile(name); }); }
    void serveFile(const QString& name);
    void serveChecksum(const QString& name);
    void compareChecksum(const QString& word);
    void sendFile(MQFileInfo* fInfo);
    void receiveFile();
    void receiveCrcName() { reader.expectWord([this](const QString& name) { serveChecksum(name); }); }
    void receiveCrcSum() { reader.expectWord([this](const QString& word) { compareChecksum(word); }); }
    void sendRequest(const QString& name);
    void requestUnanswered(const QString& name, const QStringList& dropped);
    // The peer's BYE: it closes its end, and the registry removes this node.
    void peerSaidGoodbye();
    bool canServe(const QString& name);
    // A worker sums record: to answer the peer, or with compare to set beside remSum.
    void startChecksum(MQFileInfo* record, const QString& remSum, bool compare);

    // Writes for the send queue: they run when the line is free.
    void writeCommand(int msg);
    void writeWord(const QString& word) { connection.write(word.toUtf8()); }
    void post(const QString& what, SendQueue::Write write);
    // Ends the connection, and the reading of a word on it.
    void cutConnection()
    {
        connection.cut();
        reader.abortWord();
    }
    // Closes the socket and reports closed() once the current notification is over.
    void closeAndLeave();
    // The rest of disconnect(), once no worker runs.
    void sayGoodbye();
    // A body moved at the stop and its connection was cut: the peer expects
    // the rest, and anything written now would land in its file. Nothing
    // more is sent then (true).
    bool bodyCutByStop();

    void report(const QString& msg, MTYPE type = INFO, MSNDR sender = NODE) { log(getName(), msg, type, sender); }
    // The peer's address as getAddr() finds it.
    QHostAddress peerAddress() const;
    void requestRemoval();
    void dropConnection(const QString& reason);
    // A worker's lines and progress reach the log; it frees itself when done.
    void watch(Thread* worker);
    // socket is the node's, or for a worker that reads what follows a
    // command, the connection that command came on.
    void lendSocket(Thread* worker, SendQueue::Pace paceAfter = SendQueue::Next, QTcpSocket* socket = nullptr);
    // A worker gave the socket back: take deals with what it ended, then the
    // node reads and writes again. False when there was nothing to take back,
    // or the node is leaving: then nothing is read or taken.
    bool handBack(const std::function<void()>& take = nullptr);
    void stopWorkers()
    {
        checksums.stop();
        lender.stopAll(connection.socket(), &mutex);
    }
    void sharesRead(const QList<QFileInfo>& missing);

    // How far the node is on its way out; each step includes the ones before.
    enum class Leaving {
        No,
        Removal,      // asked to be removed: nothing more is read or answered
        Disconnected, // saying goodbye
        Goodbye       // the goodbye is queued: nothing more is said
    };
    void leave(Leaving step);
    bool removing() const { return leaving >= Leaving::Removal; }
    bool disconnected() const { return leaving >= Leaving::Disconnected; }

    QMutex mutex;
    STATE state = NEW;
    Manager* parent;
    QHostInfo info;
    Catalogue files;
    // Where the peer's files go and what was shared with it, kept between runs.
    NodeSettings settings;
    QTimer holdTimer;
    QTimer deathTimer;

    // Commands go out through here in order: while a worker holds the socket
    // they wait, so the window never blocks on the lock, and after a word or
    // an item list they wait until the peer has seen its end.
    SendQueue sendQueue;
    // The files asked of the peer; the first is the one whose body comes next.
    DownloadQueue downloads;
    // The workers; the socket is lent through the connection.
    SocketLender lender;
    // The socket and its life: opening, confirming, keepalive, lending, closing.
    PeerConnection connection{&mutex, &lender, &sendQueue};
    CommandReader reader{&connection};
    ChecksumExchange checksums;
    Leaving leaving = Leaving::No;
    bool bodyMovedAtStop = false;
    // The peer said goodbye, on this connection: nothing more is sent to it
    // but our goodbye, and that only on the same connection.
    bool peerLeft = false;
    QPointer<QTcpSocket> goodbyeCameOn;
    // A node for the same peer is still leaving (see follow()).
    bool previousLeaving = false;
};
