#include "Manager.h"

#include <QHostInfo>
#include <QTcpSocket>

#include "MainWindow.h"
#include "Node.h"

namespace {
const char* const Origin = "Manager";
}

Manager::Manager(MainWindow* parent)
    : QObject(nullptr)
    , parent(parent)
{
    connect(&server, SIGNAL(newConnection()), this, SLOT(addConnection()));
}

Manager::~Manager()
{
    clearNodes();
    // Goodbyes that still wait for a quiet line are given up now.
    const QList<Node*> late = leaving;
    leaving.clear();
    qDeleteAll(late);
    parent = nullptr;
}

bool Manager::listen(quint16 port)
{
    if (server.listen(QHostAddress::AnyIPv4, port)) {
        logOwn("Listen IPv4 ok");
    } else if (server.listen(QHostAddress::AnyIPv6, port)) {
        logOwn("Listen IPv6 ok");
    } else {
        logOwn("TcpServer failed to listen.");
        close();
        return false;
    }
    logOwn("Server listening on " + server.serverAddress().toString() + ":" + QString::number(port));
    return true;
}

void Manager::close()
{
    disconnect();
    logOwn("Nodes cleared, Closing.");
}

void Manager::disconnect()
{
    clearNodes();
    server.close();
}

void Manager::addConnection()
{
    logOwn("Adding new connection.");
    QTcpSocket* socket = server.nextPendingConnection();
    if (!socket)
        return;
    const QHostAddress peer = socket->peerAddress();
    socket->setParent(nullptr);
    logOwn("Connection from " + peer.toString());

    Node* node = findNode(peer);
    if (!node) {
        logOwn("ERROR: Connection from unknown node.");
        socket->abort();
        delete socket;
        return;
    }
    if (node->hasLiveSocket()) {
        logOwn("ERROR: Connection alreadedy exists.");
        socket->abort();
        delete socket;
        return;
    }
    // A dead socket (the peer restarted without a goodbye) gives way to the new one.
    node->setSocket(socket);
    logOwn("Added socket to " + peer.toString());
}

void Manager::checkNode(const QHostAddress& addr)
{
    if (Node* node = findNode(addr)) {
        logOwn("\t Match with " + node->getName() + ". Resetting timer.");
        node->reset();
        return;
    }
    logOwn("\t No match found. Running lookup.");
    const QHostInfo record = QHostInfo::fromName(addr.toString());
    Node* node = new Node(record, this);
    nodes.insert(addr, node);
    logOwn("\t Added new node " + record.hostName());
    if (parent)
        parent->insertItem(addr.toString());
}

void Manager::removeNode(const QHostAddress& addr)
{
    Node* node = findNode(addr);
    if (!node) {
        logOwn("\t Node not found. Removing nothing.");
        return;
    }
    node->save();
    // Out of the registry first, so nothing reaches the node while it goes.
    nodes.remove(addr);
    dismiss(node);
    logOwn(addr.toString() + " removed.");
    if (parent)
        parent->removeItem(addr.toString());
}

void Manager::removeNode(QList<QHostAddress> addrs)
{
    for (const QHostAddress& addr : addrs)
        removeNode(addr);
}

void Manager::clearNodes()
{
    const QList<Node*> snapshot = nodes.values();
    nodes.clear();
    for (Node* node : snapshot)
        dismiss(node);
}

void Manager::dismiss(Node* node)
{
    node->disconnect();
    if (node->isClosed()) {
        delete node;
        return;
    }
    leaving.append(node);
    connect(node, &Node::closed, this, [this, node] {
        leaving.removeAll(node);
        node->deleteLater();
        if (leaving.isEmpty())
            emit allLeft();
    });
}

Node* Manager::findNode(const QString& addr) const
{
    QHostAddress address;
    if (!address.setAddress(addr))
        return nullptr;
    return findNode(address);
}

Node* Manager::findNode(const QHostAddress& addr) const
{
    return nodes.value(addr, nullptr);
}

void Manager::log(const QString& src, const QString& msg, MTYPE type, MSNDR orig)
{
    if (parent)
        parent->log(src, msg, type, orig);
}

void Manager::logOwn(const QString& msg)
{
    log(Origin, msg, INFO, NMAN);
}

void Manager::sendPing(const QString& addr)
{
    if (Node* node = findNode(addr))
        node->sendPing();
}

void Manager::shareFiles(const QString& addr, const QStringList& fileNames)
{
    if (Node* node = findNode(addr))
        node->shareFiles(fileNames);
}

void Manager::downloadFrom(const QString& addr, const QString& file)
{
    if (Node* node = findNode(addr))
        node->downloadFile(file);
}

void Manager::getCRCheck(const QString& addr, const QString& file)
{
    if (Node* node = findNode(addr))
        node->getCRCheck(file);
}

void Manager::setTargetDir(const QString& addr, const QString& dir)
{
    if (Node* node = findNode(addr))
        node->setTargetDir(dir);
}

void Manager::loadConfig(const QString& addr)
{
    if (Node* node = findNode(addr))
        node->loadPrevFiles();
}

void Manager::getInformation(const QString& addr, QStringList& nodeInfos, QStringList& shrdFiles,
                             QStringList& avaiFiles)
{
    if (Node* node = findNode(addr))
        node->getInformation(nodeInfos, shrdFiles, avaiFiles);
}
