#include "NDserver.h"

#include <QNetworkInterface>

#include "MainWindow.h"

namespace {
constexpr int HelloIntervalMs = 5000;
const char* const Origin = "NDServer";
const char* const GroupIPv4 = "224.0.0.1";
const char* const GroupIPv6 = "FF01::1";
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
    if (socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        log("Bind IPv4 ok");
        allNodesAddr = QHostAddress(GroupIPv4);
    } else {
        dropDescriptor();
        if (!socket.bind(QHostAddress::AnyIPv6, port, QAbstractSocket::DontShareAddress)) {
            close();
            log("UdpServer failed to bind.");
            return false;
        }
        log("Bind IPv6 ok");
        allNodesAddr = QHostAddress(GroupIPv6);
    }
    log("Server listening on " + socket.localAddress().toString() + ":" + QString::number(port));
    const bool joined = socket.joinMulticastGroup(allNodesAddr);
    helloTimer.start(HelloIntervalMs);
    log("Multicast = " + QString::number(joined ? 1 : 0));
    return true;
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
    socket.writeDatagram(datagram, allNodesAddr, DiscoveryPort);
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

void NDserver::log(const QString& message, MSNDR sender)
{
    if (parent)
        parent->log(Origin, message, INFO, sender);
}
