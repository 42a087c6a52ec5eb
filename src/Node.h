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

#include "DownloadQueue.h"
#include "Messages.h"
#include "SendQueue.h"
#include "ShareScan.h"
#include "WordReader.h"

class Manager;
class MQFileInfo;
class QTcpSocket;
class Thread;

// Liveness of a peer, driven by its announcements.
enum STATE { NEW = 0, ACTIVE = 1, HOLD = 2 };

// One known peer: its liveness timers, its TCP connection, the command protocol
// spoken over it, the files exchanged with it and its configuration file.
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
    MQFileInfo* getFileInfo(QHash<QString, MQFileInfo*>& files, const QString& name);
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
    bool canServe(MQFileInfo* record);
    // resultSlot gets the worker's crc signal: crc() serving the peer, sum() comparing.
    void startChecksum(MQFileInfo* record, const QString& remSum, const char* resultSlot);
    void checksumDone();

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
    void requestRemoval();
    void dropConnection(const QString& reason);
    void wireSocket();
    void keepAlive();
    // How long written bytes may go unacknowledged before the kernel ends the connection.
    void limitUnacked(unsigned int ms);
    void lendSocket(Thread* worker, const char* handBackSignal, const char* handBackSlot,
                    SendQueue::Pace paceAfter = SendQueue::Next);
    void reconnectReading();
    void takeSocketBack();
    void resumeAfterWorker();
    bool handBackWhileLeaving();
    void stopWorkers();
    void scheduleRead();
    void insertRecord(QHash<QString, MQFileInfo*>& files, const QString& key, MQFileInfo* record);
    void filesScanned(const QList<QFileInfo>& known, const QList<QFileInfo>& added);
    QString configFileName() const;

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
    // The catalogues own their records and may replace or free one at any
    // time: queued steps and workers never hold a record, only copies of what
    // they need of it (a name, a path, a size), and look a record up again by
    // its name when they run.
    QHash<QString, MQFileInfo*> filesAvailable;
    // The item description of each record of filesAvailable, in its order.
    QStringList availableLines;
    QHash<QString, MQFileInfo*> filesShared;
    QStringList filesSharedOld;
    // Files to share are read here before they join filesShared.
    ShareScan sharing;
    QTimer holdTimer;
    QTimer deathTimer;
    QMetaObject::Connection s_conn;

    // Commands go out through here in order: while a worker holds the socket
    // they wait, so the window never blocks on the lock, and after a word or
    // an item list they wait until the peer has seen its end.
    SendQueue sendQueue;
    WordReader words;
    WordHandler wordHandler = nullptr;
    // The files asked of the peer; the first is the one whose body comes next.
    DownloadQueue downloads;
    // The size of each shared file as the peer was last told it.
    QHash<QString, qint64> announcedSizes;
    QList<QPointer<Thread>> workers;
    // One checksum runs at a time; the others wait here, made but not started.
    QList<QPointer<Thread>> waitingChecksums;
    QPointer<Thread> runningChecksum;
    // The pace the line needs once the worker that has the socket gives it back.
    SendQueue::Pace paceAfterWorker = SendQueue::Next;
    bool lent = false;
    // A file body is moving on the lent socket.
    bool bodyLent = false;
    // The request timed out while the socket was lent: drop the connection once it is back.
    bool abortWhenBack = false;
    bool removing = false;
    bool disconnected = false;
    bool goodbyeQueued = false;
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
