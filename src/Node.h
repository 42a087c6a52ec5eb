#pragma once

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "Catalogue.h"
#include "ChecksumRunner.h"
#include "DownloadQueue.h"
#include "Messages.h"
#include "SendQueue.h"
#include "SocketLender.h"
#include "UnconfirmedWrites.h"
#include "WordReader.h"

class Manager;
class MQFileInfo;
class QTcpSocket;
class Thread;

// Liveness of a peer, driven by its announcements.
enum STATE { NEW = 0, ACTIVE = 1, HOLD = 2 };

// One known peer: its liveness timers, the command protocol spoken over its
// connection, and the calls into the manager and the log. Its files, the
// lending of its socket, its checksums and its configuration file each have
// a class of their own.
class Node : public QObject
{
    Q_OBJECT

public:
    Node(const QHostInfo& info, Manager* parent);
    ~Node() override;

    QString getName() const;
    double holdTime() const;
    STATE getState() const;
    bool socketIsSet() const;
    // True while the socket is lent or still connecting or connected; a
    // node without such a socket takes the peer's new incoming connection.
    bool hasLiveSocket() const;
    bool isConnected();
    bool isLent() const;
    QString getTargetDir() const;
    void setTargetDir(const QString& dir);
    void setParent(Manager* value);
    void setSocket(QTcpSocket* value);
    // The peer's own connection, which replaces ours: both opened one at the
    // same moment, and the peer's is the one both sides keep (see Manager).
    void adoptSocket(QTcpSocket* value);
    // The peer's connection while ours is not confirmed (both opened one at
    // the same moment, and ours is the one both keep unless the peer refuses
    // it): kept open, unread, until one of the two goes. False when ours is
    // confirmed already.
    bool holdPeersSocket(QTcpSocket* value);
    void reset();
    void disconnect();
    // True once the goodbye is out and the socket closed; a disconnected node
    // that still waits to say it emits closed() when it has.
    bool isClosed() const;
    void getAddr(QHostAddress& temp) const;
    QStringList split(const QString& word, const QString& sep) const;

    void sendMsg(int msg);
    void sendWord(const QString& word);
    void sendPing();

    void downloadFile(const QString& file);
    void getCRCheck(const QString& file);
    MQFileInfo* requestedFile() const;
    // Ends the body of item that moves now, download or upload, as a cut
    // connection would. False, with a line saying so, when none moves.
    bool cancelTransfer(const QString& item, bool download);
    // Where the offered file of that name was stored in this run, or empty.
    QString receivedFile(const QString& name) const;

    void shareFiles(const QStringList& fileNames);
    void sendItems();
    void prepareItems(QStringList& items);
    MQFileInfo* getFileInfo(const QHash<QString, MQFileInfo*>& files, const QString& name);
    void getInformation(QStringList& nodeInfos, QStringList& shrdFiles, QStringList& avaiFiles);

    void saveNode();
    void loadNode();
    void save();
    void loadPrevFiles();
    static QString configDir();
    QString configPath() const;

public slots:
    void hold();
    void remove();
    void readData();
    void connected();
    void connectThisNode();
    void downloadComplete(const QString& path);
    void readItems(QStringList items);
    void sum(const QString& name, const QString& sum, const QString& remSum);
    void crc(const QString& name, const QString& sum, const QString& remSsum);
    void log(const QString& src, const QString& msg, int type, int orig);
    void moved(const QString& orig, const QString& item, qint64 bytes, qint64 elapsedMs, int phase);
    void qtConnSocket();

signals:
    void closed();
    // Files asked to be shared have been read and the catalogue changed;
    // their list goes to the peer now.
    void sharedChanged();

private:
    void readMsg(int msg);
    // What to do with the word a command is followed by, once it has ended.
    using WordHandler = void (Node::*)(const QString&);
    void expectWord(WordHandler handler);
    void wordRead(const QByteArray& bytes);
    void receiveItems();
    void readFileName();
    void serveFile(const QString& name);
    void serveChecksum(const QString& name);
    void compareChecksum(const QString& word);
    void sendFile(MQFileInfo* fInfo);
    void receiveFile();
    void receiveCrcName();
    void receiveCrcSum();
    void sendRequest(const QString& name);
    void requestUnanswered(const QString& name);
    bool canServe(const QString& name);
    // What a checksum worker's result goes to: crc() serving the peer, sum() comparing.
    using ChecksumResult = void (Node::*)(const QString&, const QString&, const QString&);
    void startChecksum(MQFileInfo* record, const QString& remSum, ChecksumResult result);

    // Writes for the send queue: they run when the line is free.
    void writeCommand(int msg);
    void writeWord(const QString& word);
    void post(const QString& what, SendQueue::Write write);
    // True when the socket can be written now; otherwise starts the connection.
    bool readyToWrite();
    void connectFailed(const QString& reason);
    // The peer has taken our new connection: nothing written on it goes again.
    void connectionConfirmed();
    void connectionRefused();
    void closeSocket();
    // Attaches value in place of the socket; peerKeptItsOwn says the peer
    // refused ours unread, so what went out on ours goes again.
    void takeSocket(QTcpSocket* value, bool peerKeptItsOwn);
    void resendUncertain();
    void dropPeersSocket();
    void adoptPeersSocket();
    // Ends the connection, and the reading of a word on it.
    void cutConnection();
    // Closes the socket and reports closed() once the current notification is over.
    void closeAndLeave();

    void report(const QString& msg, MTYPE type = INFO, MSNDR sender = NODE);
    // The peer's address as getAddr() finds it.
    QHostAddress peerAddress() const;
    void requestRemoval();
    void dropConnection(const QString& reason);
    void wireSocket();
    void keepAlive();
    // How long written bytes may go unacknowledged before the kernel ends the connection.
    void limitUnacked(unsigned int ms);
    // How a worker hands the socket back: every one may give up through
    // qtReconnSocket(); a reader of the item list hands it back with the list,
    // a download with the received copy.
    enum class HandBack { Socket, Items, Download };
    void lendSocket(Thread* worker, HandBack how, SendQueue::Pace paceAfter = SendQueue::Next);
    void reconnectReading();
    void takeSocketBack();
    void resumeAfterWorker();
    bool handBackWhileLeaving();
    // The opening of every hand-back: false when there is nothing to take
    // back, or the node is leaving and the socket stays where it is.
    bool takeBackFromWorker();
    void stopWorkers();
    void scheduleRead();
    void sharesRead(const QList<QFileInfo>& missing);
    QString configFileName() const;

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
    QString targetDir;
    QHostInfo info;
    QTcpSocket* socket = nullptr;
    // The peer's connection, adopted once the worker gives ours back.
    QTcpSocket* parked = nullptr;
    // The peer's connection while ours is unconfirmed (see holdPeersSocket).
    QTcpSocket* peersPending = nullptr;
    Catalogue files;
    QStringList filesSharedOld;
    QTimer holdTimer;
    QTimer deathTimer;
    QMetaObject::Connection s_conn;

    // Commands go out through here in order: while a worker holds the socket
    // they wait, so the window never blocks on the lock, and after a word or
    // an item list they wait until the peer has seen its end.
    SendQueue sendQueue;
    UnconfirmedWrites unconfirmed{&sendQueue};
    WordReader words;
    WordHandler wordHandler = nullptr;
    // The files asked of the peer; the first is the one whose body comes next.
    DownloadQueue downloads;
    SocketLender lender;
    ChecksumRunner checksums;
    Leaving leaving = Leaving::No;
    bool readingCommands = false;
    // An outgoing connection is being made; connectTimer bounds it.
    bool connecting = false;
    QTimer connectTimer;
    // A connection we opened stays unconfirmed until the peer says something
    // on it or this runs out; what was written on it meanwhile is kept, for
    // the case that the peer refused it for its own.
    QTimer unconfirmedTimer;
    // A peer that refused our connection is asked again, a bounded number of times.
    QTimer retryTimer;
    int refusedRetries = 0;
};
