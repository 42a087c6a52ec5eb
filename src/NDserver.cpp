#include "NDserver.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

#include "HostNetwork.h"
#include "MainWindow.h"

namespace {
constexpr int HelloIntervalMs = 5000;
const char* const Origin = "NDServer";
const char* const GroupIPv4 = "224.0.0.1";
// All nodes on the link: the IPv6 group that reaches the other hosts.
const char* const GroupIPv6 = "ff02::1";
// All nodes on this host only; still listened to, so that a copy here that
// announces on it is heard.
const char* const GroupIPv6Host = "FF01::1";
const char* const NoIPv6Multicast = "No interface for IPv6 multicast; peers on IPv6 will not be found.";
// Datagrams handled in one pass of the event loop; the rest wait for the
// next, so a flood of them never holds up the window.
constexpr int MaxDatagramsPerPass = 32;
}

NDserver::NDserver(MainWindow* parent)
    : QObject(nullptr)
    , localAddrs(QNetworkInterface::allAddresses())
    , parent(parent)
{
    connect(&socket, SIGNAL(readyRead()), this, SLOT(receive()));
    connect(&helloTimer, SIGNAL(timeout()), this, SLOT(sendHello()));
}

NDserver::~NDserver()
{
    parent = nullptr;
}

bool NDserver::bind(quint16 port)
{
    links.clear();
    // A host without IPv4 still binds the IPv4 any-address, and would announce
    // where nobody hears it.
    if (!HostNetwork::lacksIPv4()) {
        if (socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
            log("Bind IPv4 ok");
            allNodesAddr = QHostAddress(GroupIPv4);
            announce(port, socket.joinMulticastGroup(allNodesAddr));
            return true;
        }
        // Another program holds the port: IPv6 would only hide that.
        if (socket.error() == QAbstractSocket::AddressInUseError)
            return refuse(HostNetwork::portTakenText(port));
        dropDescriptor();
    }
    return bindIPv6(port);
}

bool NDserver::bindIPv6(quint16 port)
{
    const QList<QNetworkInterface> found = HostNetwork::ipv6MulticastLinks();
    if (found.isEmpty())
        return refuse(NoIPv6Multicast);
    if (!socket.bind(QHostAddress::AnyIPv6, port, QAbstractSocket::DontShareAddress)) {
        if (socket.error() == QAbstractSocket::AddressInUseError)
            return refuse(HostNetwork::portTakenText(port));
        close();
        log("UdpServer failed to bind.");
        return false;
    }
    log("Bind IPv6 ok");
    allNodesAddr = QHostAddress(GroupIPv6);
    links = found;
    // The link-local group is joined on each link: without an interface the
    // system would pick one for us.
    bool joined = false;
    for (const QNetworkInterface& link : qAsConst(links))
        joined = socket.joinMulticastGroup(allNodesAddr, link) || joined;
    for (const QNetworkInterface& link : qAsConst(links))
        socket.joinMulticastGroup(QHostAddress(GroupIPv6Host), link);
    announce(port, joined);
    return true;
}

void NDserver::announce(quint16 port, bool joined)
{
    log("Server listening on " + socket.localAddress().toString() + ":" + QString::number(port));
    helloTimer.start(HelloIntervalMs);
    log("Multicast = " + QString::number(joined ? 1 : 0));
}

bool NDserver::refuse(const QString& error)
{
    socket.close();
    helloTimer.stop();
    // Shown whatever the filters: without it nothing would say why no peer comes.
    log(error, NONE, ERROR);
    return false;
}

void NDserver::dropDescriptor()
{
    // A failed bind keeps the socket's IPv4 descriptor, and the next bind would
    // be tried on it; an invalid descriptor makes the socket open a fresh one.
    socket.setSocketDescriptor(-1);
}

void NDserver::close()
{
    socket.close();
    helloTimer.stop();
    log("Timer stopped, Closing.");
}

void NDserver::sendHello()
{
    log("Sending HELLO.");
    send(HELLO);
}

void NDserver::send(const MSG& com)
{
    const QByteArray datagram = QByteArray::number(int(com)).left(1);
    if (links.isEmpty()) {
        socket.writeDatagram(datagram, allNodesAddr, DiscoveryPort);
        return;
    }
    // A link-local group is sent to once per link. Where the link has an
    // address that needs no scope, the datagram comes from it, so that peers
    // connect to that one.
    for (const QNetworkInterface& link : qAsConst(links)) {
        QNetworkDatagram announcement(datagram, allNodesAddr, DiscoveryPort);
        announcement.setInterfaceIndex(uint(link.index()));
        const QHostAddress from = HostNetwork::announcedAddress(link);
        if (!from.isNull())
            announcement.setSender(from);
        if (socket.writeDatagram(announcement) < 0 && !from.isNull()) {
            // The address may still be tentative; the system's choice will do.
            announcement.setSender(QHostAddress());
            socket.writeDatagram(announcement);
        }
    }
}

void NDserver::receive()
{
    // The socket notifies again while datagrams wait, after the window's own
    // events; reading them anywhere else could leave a notification unanswered,
    // after which the socket would stay silent.
    for (int i = 0; i < MaxDatagramsPerPass && socket.hasPendingDatagrams(); ++i)
        receiveOne();
}

void NDserver::receiveOne()
{
    // Only the first byte of a datagram carries meaning.
    char buffer[1] = {0};
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = socket.readDatagram(buffer, sizeof buffer, &sender, &senderPort);
    if (read < 0 || isLocal(sender))
        return;
    if (read == 0) {
        // An empty datagram has no command byte to classify.
        log("received unknown command", NONE);
        return;
    }
    analyzeDatagram(sender, buffer);
}

bool NDserver::isLocal(const QHostAddress& addr)
{
    return localAddrs.contains(addr);
}

void NDserver::analyzeDatagram(const QHostAddress& addr, const char* data)
{
    const int code = (data[0] >= '0' && data[0] <= '9') ? data[0] - '0' : 0;
    switch (code) {
    case HELLO:
        log("Received HELLO from " + addr.toString());
        emit checkAddr(addr);
        break;
    case BYE:
        log("Received BYE from " + addr.toString());
        emit removeAddr(addr);
        break;
    default:
        log("received unknown command", NONE);
        break;
    }
}

void NDserver::log(const QString& message, MSNDR sender, MTYPE type)
{
    if (parent)
        parent->log(Origin, message, type, sender);
}
