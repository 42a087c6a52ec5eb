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
// Senders handled in one pass of the event loop; the rest wait for the
// next, so a crowd of them never holds up the window.
constexpr int AddressesPerSlice = 32;
// Datagrams one pass of the event loop takes off the socket at most, a few
// times what the system's buffer holds: a sender faster than we read must
// not keep the loop here.
constexpr int MaxDatagramsPerPass = 2048;
// The system's buffer for datagrams nobody has read yet: a thousand peers
// powered on together send a thousand at once. The system caps what it grants.
constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;
// The distinct commands kept for one sender until it is handled.
constexpr int MaxCodesPerAddress = 4;
// Senders waiting at most; past them (more than the registry takes) a new
// address is dropped until it announces itself again.
constexpr int MaxPendingAddresses = 4096;
// The code of an empty datagram, which has no first byte.
constexpr int NoByte = -1;
}

NDserver::NDserver(MainWindow* parent)
    : QObject(nullptr)
    , parent(parent)
{
    connect(&socket, SIGNAL(readyRead()), this, SLOT(receive()));
    connect(&helloTimer, SIGNAL(timeout()), this, SLOT(sendHello()));
    slices.setInterval(0);
    connect(&slices, &QTimer::timeout, this, &NDserver::receive);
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
    enlargeReceiveBuffer();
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

void NDserver::enlargeReceiveBuffer()
{
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
}

void NDserver::close()
{
    socket.close();
    // What was heard before Stop is not acted on after it.
    slices.stop();
    pendingOrder.clear();
    pendingCodes.clear();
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
    // Datagrams are taken off at once, cheaply, so the system's buffer never
    // overflows while the window is busy; what they ask is done in slices.
    drainBudget = MaxDatagramsPerPass;
    drain();
    handleSlice();
}

void NDserver::drain()
{
    for (; drainBudget > 0 && socket.hasPendingDatagrams(); --drainBudget) {
        // Only the first byte of a datagram carries meaning.
        char buffer[1] = {0};
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = socket.readDatagram(buffer, sizeof buffer, &sender, &senderPort);
        if (read < 0 || isLocal(sender))
            continue;
        const int code = read == 0 ? NoByte : int(buffer[0]);
        auto pending = pendingCodes.find(sender);
        if (pending == pendingCodes.end()) {
            if (pendingOrder.size() >= MaxPendingAddresses)
                continue;
            pendingOrder.append(sender);
            pendingCodes.insert(sender, {code});
            continue;
        }
        // A sender repeating itself, however fast, says it once; one that
        // says more keeps the last few things it said, in order.
        QVector<int>& codes = pending.value();
        if (codes.last() == code)
            continue;
        if (codes.size() >= MaxCodesPerAddress)
            codes.removeFirst();
        codes.append(code);
    }
}

void NDserver::handleSlice()
{
    for (int i = 0; i < AddressesPerSlice && !pendingOrder.isEmpty(); ++i) {
        const QHostAddress sender = pendingOrder.takeFirst();
        const QVector<int> codes = pendingCodes.take(sender);
        for (int code : codes) {
            if (code == NoByte) {
                // An empty datagram has no command byte to classify.
                log("received unknown command", NONE);
                continue;
            }
            const char byte = char(code);
            analyzeDatagram(sender, &byte);
        }
        // What came meanwhile is taken off before the next sender is handled,
        // so the socket never waits longer than one registration.
        drain();
    }
    // The rest after the window's own events.
    if (pendingOrder.isEmpty())
        slices.stop();
    else if (!slices.isActive())
        slices.start();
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
