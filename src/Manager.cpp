#include "Manager.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QTcpSocket>

#include <cstring>

#include "HostNetwork.h"
#include "ConfigWriter.h"
#include "MainWindow.h"
#include "Node.h"

namespace {
const char* const Origin = "Manager";
constexpr int MaxHeldHellos = 8;

bool lowerAddress(const QHostAddress& a, const QHostAddress& b)
{
    const Q_IPV6ADDR x = a.toIPv6Address();
    const Q_IPV6ADDR y = b.toIPv6Address();
    return std::memcmp(x.c, y.c, sizeof x.c) < 0;
}
}

Manager::Manager(MainWindow* parent)
    : QObject(nullptr)
    , parent(parent)
{
    connect(&server, SIGNAL(newConnection()), this, SLOT(addConnection()));
    // A save that looked fine when asked for and then failed on the disk;
    // its node may be gone by now, so the file's name stands for it.
    connect(ConfigWriter::failures(), &ConfigWriteFailures::failed, this, [this](const QString& path) {
        log(QFileInfo(path).fileName(), Node::configWriteError(path, "the disk did not take it"), ERROR, NONE);
    });
}

Manager::~Manager()
{
    clearNodes();
    cancelLookups();
    // Goodbyes that still wait for a quiet line are given up now.
    const QList<Node*> late = leaving;
    leaving.clear();
    qDeleteAll(late);
    parent = nullptr;
}

bool Manager::listen(quint16 port)
{
    // Peers of a host without IPv4 connect over IPv6, and the IPv4
    // any-address, which such a host still binds, would never see them.
    const bool ipv4 = !HostNetwork::lacksIPv4();
    if (ipv4 && server.listen(QHostAddress::AnyIPv4, port)) {
        logOwn("Listen IPv4 ok");
    } else if (ipv4 && server.serverError() == QAbstractSocket::AddressInUseError) {
        return refuse(port);
    } else if (server.listen(QHostAddress::AnyIPv6, port)) {
        logOwn("Listen IPv6 ok");
    } else if (server.serverError() == QAbstractSocket::AddressInUseError) {
        return refuse(port);
    } else {
        logOwn("TcpServer failed to listen.");
        close();
        return false;
    }
    logOwn("Server listening on " + server.serverAddress().toString() + ":" + QString::number(port));
    return true;
}

bool Manager::refuse(quint16 port)
{
    disconnect();
    // Shown whatever the filters: without it nothing would say why no peer connects.
    log(Origin, HostNetwork::portTakenText(port), ERROR, NONE);
    return false;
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
    // Bounded before anything reads it: it may wait for its node, or be parked.
    socket->setReadBufferSize(PeerReadBufferBytes);
    const QHostAddress peer = socket->peerAddress();
    socket->setParent(nullptr);
    logOwn("Connection from " + peer.toString());

    Node* node = findNode(peer);
    if (!node && lookups.contains(peer)) {
        // Its HELLO came first; the connection is attached once its node
        // exists. One waits, as a node holds one: a live one keeps its place.
        QTcpSocket*& waiting = lookups[peer].socket;
        if (waiting && waiting->state() == QAbstractSocket::ConnectedState) {
            logOwn("ERROR: Connection alreadedy exists.");
            socket->abort();
            delete socket;
            return;
        }
        delete waiting;
        waiting = socket;
        return;
    }
    if (!node) {
        logOwn("ERROR: Connection from unknown node.");
        socket->abort();
        delete socket;
        return;
    }
    attach(node, socket, peer);
}

void Manager::attach(Node* node, QTcpSocket* socket, const QHostAddress& peer)
{
    if (!node->hasLiveSocket()) {
        // A dead socket (the peer restarted without a goodbye) gives way to the new one.
        node->setSocket(socket);
        logOwn("Added socket to " + peer.toString());
        return;
    }
    // Both sides opened a connection, each before it saw the other's. Both
    // keep the one the lower address opened: the higher side takes the
    // peer's and closes its own, which the peer reads to its end; only if
    // the peer closed it unread is what went out on it written again.
    if (lowerAddress(peer, socket->localAddress())) {
        node->adoptSocket(socket);
        logOwn("Added socket to " + peer.toString());
        return;
    }
    // Ours is the one to keep, but a peer that keeps its own refuses ours:
    // its connection is held open and read beside ours (see PeerConnection).
    if (node->holdPeersSocket(socket))
        return;
    logOwn("ERROR: Connection alreadedy exists.");
    socket->abort();
    delete socket;
}

void Manager::checkNode(const QHostAddress& addr)
{
    if (Node* node = findNode(addr)) {
        logOwn("\t Match with " + node->getName() + ". Resetting timer.");
        node->reset();
        return;
    }
    auto pending = lookups.find(addr);
    if (pending != lookups.end()) {
        // Answered once the node exists, as if it had come after the lookup;
        // a few say all a flood of them would, without a flood of lines.
        pending->hellos = qMin(pending->hellos + 1, MaxHeldHellos);
        return;
    }
    if (nodes.size() + lookups.size() >= MaxNodes) {
        // Said once per crowd, not once per HELLO: the HELLOs themselves may be the flood.
        if (!nodesRefused)
            log(Origin, QString("ERROR: %1 nodes known already; HELLOs from new addresses are ignored.").arg(MaxNodes),
                ERROR, NMAN);
        nodesRefused = true;
        return;
    }
    nodesRefused = false;
    logOwn("\t No match found. Running lookup.");
    // A name server that does not answer must not hold up the window: the
    // node is made when the answer comes (for an address text the answer is
    // the name found for it, or the address text itself).
    // The answer goes to a slot named by its signature, not to a functor:
    // Qt never frees the functor of a lookup cancelled before it answers.
    lookups.insert(addr, Lookup());
    lookups[addr].id = QHostInfo::lookupHost(addr.toString(), this, SLOT(lookedUp(QHostInfo)));
}

void Manager::lookedUp(const QHostInfo& record)
{
    auto pending = lookups.begin();
    while (pending != lookups.end() && pending->id != record.lookupId())
        ++pending;
    if (pending == lookups.end())
        return;
    const QHostAddress addr = pending.key();
    const Lookup lookup = pending.value();
    lookups.erase(pending);

    QHostInfo info = record;
    if (info.hostName().isEmpty())
        info.setHostName(addr.toString());
    if (info.addresses().isEmpty())
        info.setAddresses({addr});
    Node* node = new Node(info, this);
    nodes.insert(addr, node);
    logOwn("\t Added new node " + info.hostName());
    for (Node* previous : qAsConst(leaving)) {
        if (previous->isFor(addr))
            node->follow(previous);
    }
    if (parent)
        parent->insertItem(addr.toString());

    if (lookup.socket)
        attach(node, lookup.socket, addr);
    for (int i = 0; i < lookup.hellos && findNode(addr) == node; ++i) {
        logOwn("\t Match with " + node->getName() + ". Resetting timer.");
        node->reset();
    }
}

void Manager::abandon(const Lookup& lookup)
{
    QHostInfo::abortHostLookup(lookup.id);
    delete lookup.socket;
}

void Manager::cancelLookups()
{
    for (const Lookup& lookup : qAsConst(lookups))
        abandon(lookup);
    lookups.clear();
}

void Manager::removeNode(const QHostAddress& addr)
{
    Node* node = findNode(addr);
    if (!node) {
        logOwn("\t Node not found. Removing nothing.");
        // A peer that said goodbye before its name came back is not made.
        if (lookups.contains(addr))
            abandon(lookups.take(addr));
        return;
    }
    node->save();
    // Out of the registry first, so nothing reaches the node while it goes.
    nodes.remove(addr);
    dismiss(node);
    transfers.forget(addr.toString());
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
    cancelLookups();
    const QList<Node*> snapshot = nodes.values();
    nodes.clear();
    for (Node* node : snapshot)
        dismiss(node);
    transfers.clear();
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

bool Manager::cancelTransfer(const QString& addr, const QString& item, bool download)
{
    Node* node = findNode(addr);
    return node && node->cancelTransfer(item, download);
}

QString Manager::receivedFile(const QString& addr, const QString& name) const
{
    const Node* node = findNode(addr);
    return node ? node->receivedFile(name) : QString();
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
