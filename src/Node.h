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

#include "Messages.h"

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
    void reset();
    void disconnect();
    void getAddr(QHostAddress& temp) const;
    QStringList split(const QString& word, const QString& sep) const;

    void sendMsg(int msg);
    void sendWord(const QString& word);
    void sendPing();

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
    void readItems(QStringList items);
    void log(const QString& src, const QString& msg, int type, int orig);
    void qtConnSocket();

private:
    void readMsg(int msg);
    bool readFromBuffer(QString& output);
    bool readUntilQuiet(QByteArray* kept);
    void discardBody();
    bool waitForSocket(int milisecs);
    void receiveItems();
    void skipWord(const char* command);

    void report(const QString& msg, MTYPE type = INFO, MSNDR sender = NODE);
    void requestRemoval();
    void dropConnection(const QString& reason);
    void wireSocket();
    void lendSocket(Thread* worker, const char* handBackSignal, const char* handBackSlot);
    void reconnectReading();
    void resumeAfterWorker();
    void stopWorkers();
    void scheduleRead();
    void insertRecord(QHash<QString, MQFileInfo*>& files, const QString& key, MQFileInfo* record);
    void releaseDisplaced();
    QString configFileName() const;

    QMutex mutex;
    STATE state = NEW;
    Manager* parent;
    QString targetDir;
    QHostInfo info;
    QTcpSocket* socket = nullptr;
    MQFileInfo* reqFileInfo = nullptr;
    QHash<QString, MQFileInfo*> filesAvailable;
    QHash<QString, MQFileInfo*> filesShared;
    QStringList filesSharedOld;
    QTimer holdTimer;
    QTimer deathTimer;
    QMetaObject::Connection s_conn;

    // While a worker holds the socket, commands wait here in order and are
    // written when it comes back, so the window never blocks on the lock.
    QList<std::function<void()>> pendingSends;
    QList<QPointer<Thread>> workers;
    // Records displaced from a catalogue while something may still point at them.
    QList<MQFileInfo*> displaced;
    bool lent = false;
    bool removing = false;
    bool readingCommands = false;
    bool waitingOnSocket = false;
};
