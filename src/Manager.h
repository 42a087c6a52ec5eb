#pragma once

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

#include "Messages.h"
#include "PeerActivity.h"

class MainWindow;
class Node;
class QTcpSocket;

// The registry of known peers keyed by their discovery address, the listener
// that attaches incoming connections to them, and the window's way to a peer.
class Manager : public QObject
{
    Q_OBJECT

public:
    // A HELLO costs its sender nothing, so a node must not cost us much:
    // past this many known or looked-up peers, new addresses are refused.
    static constexpr int MaxNodes = 1000;

    explicit Manager(MainWindow* parent);
    ~Manager() override;

    bool listen(quint16 port);
    void close();
    void disconnect();
    void removeNode(QList<QHostAddress> addrs);
    void clearNodes();
    Node* findNode(const QString& addr) const;
    Node* findNode(const QHostAddress& addr) const;
    void log(const QString& src, const QString& msg, MTYPE type, MSNDR orig);
    // What moves between us and each node, by its address text.
    PeerActivity* activity() { return &transfers; }

    void sendPing(const QString& addr);
    void shareFiles(const QString& addr, const QStringList& fileNames);
    void downloadFrom(const QString& addr, const QString& file);
    void getCRCheck(const QString& addr, const QString& file);
    void setTargetDir(const QString& addr, const QString& dir);
    void loadConfig(const QString& addr);
    void getInformation(const QString& addr, QStringList& nodeInfos, QStringList& shrdFiles,
                        QStringList& avaiFiles);
    bool cancelTransfer(const QString& addr, const QString& item, bool download);
    QString receivedFile(const QString& addr, const QString& name) const;

    // Removed nodes that still wait for the line to go quiet before their goodbye.
    int leavingCount() const { return leaving.size(); }
    // New peers whose host name is still being looked up.
    int lookupCount() const { return lookups.size(); }

signals:
    void allLeft();

public slots:
    void addConnection();
    void checkNode(const QHostAddress& addr);
    void removeNode(const QHostAddress& addr);

private slots:
    void lookedUp(const QHostInfo& record);

private:
    void logOwn(const QString& msg);
    // Another program holds the port: said, and nothing listens.
    bool refuse(quint16 port);
    // Disconnects a node that has left the registry, and frees it once its goodbye is out.
    void dismiss(Node* node);
    void attach(Node* node, QTcpSocket* socket, const QHostAddress& peer);
    void cancelLookups();

    // A new peer while its name is looked up: what it did meanwhile waits for its node.
    struct Lookup
    {
        int id = -1;
        int hellos = 0;
        QTcpSocket* socket = nullptr;
    };
    // Stops a lookup and drops the connections that waited for it.
    static void abandon(const Lookup& lookup);

    QTcpServer server;
    MainWindow* parent;
    QHash<QHostAddress, Node*> nodes;
    QList<Node*> leaving;
    QHash<QHostAddress, Lookup> lookups;
    PeerActivity transfers;
    // The node bound was reached and said so; said again once there was room.
    bool nodesRefused = false;
};
