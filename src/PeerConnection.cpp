#include "PeerConnection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "SendQueue.h"
#include "SocketLender.h"
#include "Thread.h"

namespace {
// A peer that has not taken the connection by then is not there.
constexpr int ConnectTimeoutMs = 10000;
// A peer that vanished without closing (power lost, cable pulled) is noticed
// after about 15 s of silence, so that its connection, once it is back, is not
// refused for the dead one. Linux ends a connection whose keepalive probes go
// unanswered only once TCP_USER_TIMEOUT has passed since the peer was last
// heard, whatever the probe count says, so the two agree: 5 s idle, then five
// probes 2 s apart, and 15 s.
constexpr int KeepIdleS = 5;
constexpr int KeepIntervalS = 2;
constexpr int KeepCount = 5;
// The same bound holds for written bytes that nothing acknowledges, such as a
// command to a peer that has gone.
constexpr unsigned int UnackedLimitMs = (KeepIdleS + KeepCount * KeepIntervalS) * 1000;
// While a worker has the socket, a peer that takes a body slowly may keep its
// window shut for longer, which the kernel counts too: as long as the workers
// themselves wait for a slow peer.
constexpr unsigned int LentUnackedLimitMs = 30000;
// The peer refuses our connection at once when it opened its own; a peer
// silent on it for longer has taken it.
constexpr int UnconfirmedMs = 3000;
// A peer refuses our connection while it holds one of its own it thinks
// alive; once its keepalive has found that one dead, it takes ours.
constexpr int RefusedRetryMs = 2000;
constexpr int RefusedRetries = 15;
}

PeerConnection::PeerConnection(QMutex* mutex, const SocketLender* lender, SendQueue* queue)
    : mutex(mutex)
    , lender(lender)
    , queue(queue)
    , unconfirmed(queue)
{
    // A lent socket reports its errors from the worker's thread.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        connectFailed(QString("no connection within %1 s").arg(ConnectTimeoutMs / 1000));
    });
    unconfirmedTimer.setSingleShot(true);
    connect(&unconfirmedTimer, &QTimer::timeout, this, &PeerConnection::confirmed);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &PeerConnection::retry);
}

PeerConnection::~PeerConnection()
{
    close();
}

bool PeerConnection::isLive() const
{
    if (lender->isLent())
        return true;
    if (!sock)
        return false;
    switch (sock->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
        return true;
    default:
        return false;
    }
}

bool PeerConnection::isUp() const
{
    return sock && sock->state() == QAbstractSocket::ConnectedState;
}

bool PeerConnection::isConnected()
{
    // A lent socket belongs to the worker; writes wait for it anyway.
    if (lender->isLent())
        return true;
    QMutexLocker locker(mutex);
    return isUp();
}

bool PeerConnection::readyToWrite()
{
    const bool up = isUp();
    if (!up && current != Connecting)
        open();
    return up;
}

qint64 PeerConnection::unsentBytes() const
{
    return !lender->isLent() && isUp() ? sock->bytesToWrite() : 0;
}

void PeerConnection::write(const QByteArray& bytes)
{
    Q_ASSERT(!lender->isLent());
    QMutexLocker locker(mutex);
    sock->write(bytes);
}

QByteArray PeerConnection::read(qint64 maxBytes)
{
    QMutexLocker locker(mutex);
    if (!incoming.isEmpty())
        return incoming.read(maxBytes);
    return sock->read(maxBytes);
}

QByteArray PeerConnection::readAll()
{
    QMutexLocker locker(mutex);
    // As much as the socket itself would have buffered.
    if (!incoming.isEmpty())
        return incoming.read(PeerReadBufferBytes);
    return sock->readAll();
}

qint64 PeerConnection::bytesAvailable() const
{
    return sock && !lender->isLent() ? incoming.size() + sock->bytesAvailable() : 0;
}

bool PeerConnection::atQuiet() const
{
    return sock && !lender->isLent() && incoming.atQuiet();
}

void PeerConnection::passQuiet()
{
    QMutexLocker locker(mutex);
    incoming.passQuiet();
}

void PeerConnection::open()
{
    if (!sock) {
        sock = new QTcpSocket();
        sock->setReadBufferSize(PeerReadBufferBytes);
        wire();
    }
    emit said("Conecting to " + peer.toString(), INFO);
    Q_ASSERT(!lender->isLent());
    {
        QMutexLocker locker(mutex);
        if (sock->state() == QAbstractSocket::ClosingState)
            Thread::cut(sock);
        if (sock->state() == QAbstractSocket::UnconnectedState) {
            incoming.clear();
            sock->connectToHost(peer, PeerPort, QIODevice::ReadWrite);
        }
    }
    // Nothing waits for the connection: what is to be sent waits in the send
    // queue until connected() or connectFailed().
    current = Connecting;
    connectTimer.start(ConnectTimeoutMs);
}

void PeerConnection::wire()
{
    reading = connect(sock, &QTcpSocket::readyRead, this, &PeerConnection::readyRead);
    connect(sock, &QTcpSocket::connected, this, &PeerConnection::connected);
    connect(sock, &QAbstractSocket::errorOccurred, this, [this] {
        if (current == Connecting)
            connectFailed(sock->errorString());
        else if (unconfirmed.isRecording())
            refused();
    });
}

void PeerConnection::keepAlive()
{
    sock->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(sock->socketDescriptor());
    if (fd < 0)
        return;
    const int idle = KeepIdleS;
    const int interval = KeepIntervalS;
    const int count = KeepCount;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    limitUnacked(UnackedLimitMs);
}

void PeerConnection::limitUnacked(unsigned int ms)
{
    const int fd = sock ? int(sock->socketDescriptor()) : -1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

void PeerConnection::connected()
{
    emit said("Socket should be connected.", INFO);
    if (isUp())
        emit said("Socket is connected.", INFO);
    if (current == Connecting) {
        connectTimer.stop();
        emit said("Connected!", INFO);
        keepAlive();
        current = Unconfirmed;
        unconfirmed.record();
        unconfirmedTimer.start(UnconfirmedMs);
    }
    queue->drain();
}

void PeerConnection::connectFailed(const QString& reason)
{
    if (current != Connecting)
        return;
    current = Idle;
    connectTimer.stop();
    Thread::cut(mutex, sock);
    const QStringList dropped = queue->clear();
    if (!dropped.isEmpty())
        emit said("ERROR: Cannot connect to " + peer.toString() + " (" + reason + "); not sent: " + dropped.join(", ") + ".",
                  ERROR);
    emit failed();
}

void PeerConnection::attach(QTcpSocket* value, bool peerKeptItsOwn)
{
    if (!value)
        return;
    Q_ASSERT(!lender->isLent());
    const bool replacing = sock != nullptr;
    if (sock) {
        // A dead socket, or ours when the peer's connection wins over it.
        QObject::disconnect(sock, nullptr, this, nullptr);
        Thread::cut(sock);
        delete sock;
        sock = nullptr;
        incoming.clear();
        emit replaced();
    }
    current = Idle;
    connectTimer.stop();
    {
        QMutexLocker locker(mutex);
        sock = value;
        wire();
    }
    keepAlive();
    // What went out on the connection it replaces may never have been read.
    // When the peer kept its own, it refused ours unread and all of it goes
    // again; otherwise nobody knows.
    if (replacing && unconfirmed.isRecording()) {
        if (peerKeptItsOwn)
            unconfirmed.replay();
        else
            resendUncertain();
    }
    confirmed();
    queue->drain();
    emit attached();
}

void PeerConnection::resendUncertain()
{
    // What the closed connection carried goes again, on a new one; but the
    // peer may have read it before it closed, and a request or a body must
    // never reach it twice. A request not sent again is still answered, or
    // runs out of answer time.
    const QStringList notAgain = unconfirmed.replay([](const QString& what) {
        return !what.startsWith(commandName(NAME)) && what != commandName(_FILE);
    });
    if (!notAgain.isEmpty())
        emit said("The connection closed before the peer answered on it; not sent again: " + notAgain.join(", ") + ".",
                  INFO);
}

void PeerConnection::adopt(QTcpSocket* value)
{
    if (lender->isLent()) {
        delete parked;
        parked = value;
        return;
    }
    attach(value, true);
}

void PeerConnection::attachParked()
{
    if (QTcpSocket* peers = parked) {
        parked = nullptr;
        attach(peers, true);
    }
}

void PeerConnection::noteIncoming()
{
    if (unconfirmed.isRecording() && bytesAvailable() > 0)
        confirmed();
}

void PeerConnection::confirmed()
{
    if (current == Unconfirmed || current == Refused)
        current = Idle;
    unconfirmedTimer.stop();
    retryTimer.stop();
    refusedRetries = 0;
    unconfirmed.forget();
    // The peer takes ours: its own goes, unread (a copy of this program
    // writes again on ours what it wrote there).
    dropPeers();
}

bool PeerConnection::holdPeers(QTcpSocket* value)
{
    if (!unconfirmed.isRecording() || leaving)
        return false;
    dropPeers();
    peersPending = value;
    connect(value, &QAbstractSocket::disconnected, this, [this, value] {
        // The peer gave its own up for ours.
        if (peersPending == value)
            dropPeers();
    });
    return true;
}

void PeerConnection::dropPeers()
{
    if (!peersPending)
        return;
    QObject::disconnect(peersPending, nullptr, this, nullptr);
    peersPending->abort();
    // This may run inside one of its own notifications.
    peersPending->deleteLater();
    peersPending = nullptr;
}

void PeerConnection::adoptPeers()
{
    QTcpSocket* peers = peersPending;
    peersPending = nullptr;
    QObject::disconnect(peers, nullptr, this, nullptr);
    // The peer refused ours unread and kept its own: everything written on
    // ours goes again there, and what the peer said on its own is read now.
    adopt(peers);
}

void PeerConnection::refused()
{
    // The peer closed our new connection before it said anything on it.
    unconfirmedTimer.stop();
    if (leaving)
        return;
    current = Refused;
    if (peersPending) {
        // We are inside our socket's error notification, and adopting frees it.
        QMetaObject::invokeMethod(
            this, [this] {
                if (peersPending)
                    adoptPeers();
            },
            Qt::QueuedConnection);
        return;
    }
    if (++refusedRetries > RefusedRetries) {
        refusedRetries = 0;
        current = Idle;
        const QStringList lost = unconfirmed.forget();
        emit said("ERROR: " + peer.toString() + " keeps refusing the connection; not sent: " + lost.join(", ") + ".", ERROR);
        return;
    }
    retryTimer.start(RefusedRetryMs);
}

void PeerConnection::retry()
{
    if (!unconfirmed.isRecording() || leaving)
        return;
    if (isLive()) {
        retryTimer.start(RefusedRetryMs);
        return;
    }
    if (current == Refused)
        current = Idle;
    resendUncertain();
}

void PeerConnection::leave()
{
    leaving = true;
}

void PeerConnection::lend()
{
    QObject::disconnect(reading);
    limitUnacked(LentUnackedLimitMs);
}

void PeerConnection::back()
{
    limitUnacked(UnackedLimitMs);
    QMutexLocker locker(mutex);
    // A worker that cut the connection left nothing of it to read; a peer
    // that closed it after it was done speaking did.
    if (!sock->isOpen())
        incoming.clear();
    reading = connect(sock, &QTcpSocket::readyRead, this, &PeerConnection::readyRead);
}

void PeerConnection::cut()
{
    Thread::cut(mutex, sock);
    QMutexLocker locker(mutex);
    incoming.clear();
}

void PeerConnection::close()
{
    delete parked;
    parked = nullptr;
    if (QTcpSocket* pending = peersPending) {
        peersPending = nullptr;
        QObject::disconnect(pending, nullptr, this, nullptr);
        delete pending;
    }
    current = Idle;
    connectTimer.stop();
    unconfirmedTimer.stop();
    retryTimer.stop();
    if (!sock)
        return;
    Q_ASSERT(!lender->isLent());
    QMutexLocker locker(mutex);
    QObject::disconnect(sock, nullptr, this, nullptr);
    sock->flush();
    sock->close();
    delete sock;
    sock = nullptr;
    incoming.clear();
}
