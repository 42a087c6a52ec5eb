#include "PeerConnection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpSocket>

#include "SendQueue.h"
#include "SocketLender.h"
#include "TcpLiveness.h"
#include "Thread.h"

namespace {
// A peer that has not taken the connection by then is not there.
constexpr int ConnectTimeoutMs = 10000;
// The peer refuses our connection at once when it opened its own; a peer
// silent on it for longer has taken it.
constexpr int UnconfirmedMs = 3000;
// A peer refuses our connection while it holds one of its own it thinks
// alive; once its keepalive has found that one dead, it takes ours.
constexpr int RefusedRetryMs = 2000;
constexpr int RefusedRetries = 15;
}

PeerConnection::PeerConnection(QMutex* mutex, SocketLender* lender, SendQueue* queue)
    : mutex(mutex)
    , lender(lender)
    , queue(queue)
    , unconfirmed(queue, [this] { return awaitingConfirmation(); })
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
    if (isLent())
        return true;
    if (!sock)
        return false;
    switch (sock->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return true;
    case QAbstractSocket::ConnectedState:
        // A peer that closes and connects again at once: its new connection
        // may come before the close of the old one has been read here.
        return !TcpLiveness::closedByPeer(sock);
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
    if (isLent())
        return true;
    QMutexLocker locker(mutex);
    return isUp();
}

bool PeerConnection::readyToWrite()
{
    // After a refusal the next connection is asked for after a pause (retry).
    if (current == Refused)
        return false;
    const bool up = isUp();
    if (!up && current != Connecting) {
        if (leaving && !goodbyeMayConnect) {
            lostWhileLeaving();
            return false;
        }
        open();
    }
    return up;
}

void PeerConnection::lostWhileLeaving()
{
    const QStringList lost = queue->clear();
    if (!lost.isEmpty())
        emit said("ERROR: The connection to " + peer.toString() + " closed while leaving; not sent: " + lost.join(", ")
                      + ".",
                  ERROR);
    emit failed();
}

qint64 PeerConnection::unsentBytes() const
{
    if (isLent() || !isUp())
        return 0;
    // Bytes the system has taken are not at the peer yet either: after a
    // word, the quiet the peer needs begins only once it has them.
    return sock->bytesToWrite() + TcpLiveness::unacknowledged(sock);
}

void PeerConnection::write(const QByteArray& bytes)
{
    Q_ASSERT(!isLent());
    QMutexLocker locker(mutex);
    sock->write(bytes);
}

QByteArray PeerConnection::read(qint64 maxBytes)
{
    QMutexLocker locker(mutex);
    if (!source && !incoming.isEmpty())
        return incoming.read(maxBytes);
    return from()->read(maxBytes);
}

QByteArray PeerConnection::readAll()
{
    QMutexLocker locker(mutex);
    // As much as the socket itself would have buffered.
    if (!source && !incoming.isEmpty())
        return incoming.read(PeerReadBufferBytes);
    return from()->readAll();
}

qint64 PeerConnection::bytesAvailable() const
{
    QTcpSocket* reading = from();
    if (!reading || isLent())
        return 0;
    // What the socket got while it was lent comes before what it holds now.
    return reading == sock ? incoming.size() + sock->bytesAvailable() : reading->bytesAvailable();
}

bool PeerConnection::atQuiet() const
{
    return sock && !source && !isLent() && incoming.atQuiet();
}

void PeerConnection::passQuiet()
{
    QMutexLocker locker(mutex);
    incoming.passQuiet();
}

bool PeerConnection::pickSource()
{
    if (isLent())
        return false;
    // A connection the peer closed, or opened beside ours, holds what it
    // wrote before it turned to ours.
    source = nullptr;
    for (QTcpSocket* other : qAsConst(others)) {
        if (other->bytesAvailable() > 0) {
            source = other;
            break;
        }
    }
    dropFinished();
    return source || (sock && (incoming.size() > 0 || incoming.atQuiet() || sock->bytesAvailable() > 0));
}

void PeerConnection::readBeside(QTcpSocket* value)
{
    others.append(value);
    connect(value, &QTcpSocket::readyRead, this, &PeerConnection::readyRead);
    connect(value, &QAbstractSocket::disconnected, this, [this, value] {
        if (peersPending == value)
            peersPending = nullptr;
        // Freed once what it holds has been read.
        QMetaObject::invokeMethod(this, &PeerConnection::dropFinished, Qt::QueuedConnection);
    });
}

void PeerConnection::dropFinished()
{
    for (int i = others.size() - 1; i >= 0; --i) {
        QTcpSocket* other = others.at(i);
        if (other->state() != QAbstractSocket::UnconnectedState || other->bytesAvailable() > 0 || other == source)
            continue;
        others.removeAt(i);
        if (peersPending == other)
            peersPending = nullptr;
        QObject::disconnect(other, nullptr, this, nullptr);
        // This may run inside one of its own notifications.
        other->deleteLater();
    }
}

void PeerConnection::open()
{
    if (leaving)
        goodbyeMayConnect = false;
    if (!sock) {
        sock = new QTcpSocket();
        sock->setReadBufferSize(PeerReadBufferBytes);
        wire();
    }
    emit said("Conecting to " + peer.toString(), INFO);
    Q_ASSERT(!isLent());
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
    connect(sock, &QAbstractSocket::disconnected, this, [this] { ++losses; });
    connect(sock, &QAbstractSocket::errorOccurred, this, [this] {
        if (current == Connecting)
            connectFailed(sock->errorString());
        else if (awaitingConfirmation())
            refused();
    });
}

void PeerConnection::connected()
{
    emit said("Socket should be connected.", INFO);
    if (isUp())
        emit said("Socket is connected.", INFO);
    if (current == Connecting) {
        connectTimer.stop();
        emit said("Connected!", INFO);
        TcpLiveness::keepAlive(sock);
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
    replace(value, peerKeptItsOwn ? Replaced::Refused : Replaced::Dead);
}

void PeerConnection::replace(QTcpSocket* value, Replaced old)
{
    if (!value)
        return;
    Q_ASSERT(!isLent());
    const bool wasUnconfirmed = awaitingConfirmation();
    // What went out on the connection it replaces may never have been read.
    enum { Nothing, All, Uncertain } again = Nothing;
    if (sock) {
        QObject::disconnect(sock, nullptr, this, nullptr);
        QTcpSocket* const oldSock = sock;
        sock = nullptr;
        const bool wasReading = source == nullptr;
        bool readOn = false;
        switch (old) {
        case Replaced::Dead:
            ++losses;
            // What the peer wrote before it closed is still read, before the new one.
            readOn = oldSock->state() == QAbstractSocket::ConnectedState || oldSock->bytesAvailable() > 0;
            again = Uncertain;
            break;
        case Replaced::GivenUp:
            if (oldSock->state() != QAbstractSocket::ConnectedState || TcpLiveness::closedByPeer(oldSock)) {
                // The peer closed ours unread: it kept its own.
                again = All;
                break;
            }
            // The peer reads ours to its end, as we read its own: nothing on
            // it goes again, it is closed once what waits on it has gone.
            readOn = true;
            break;
        case Replaced::Refused:
            again = All;
            break;
        }
        if (readOn) {
            readBeside(oldSock);
            // A word half read goes on from where it began.
            if (wasReading)
                source = oldSock;
            if (old == Replaced::GivenUp)
                oldSock->disconnectFromHost();
        } else {
            Thread::cut(oldSock);
            delete oldSock;
            // What it carried while it was lent goes with it.
            {
                QMutexLocker locker(mutex);
                incoming.clear();
            }
            if (wasReading)
                emit replaced();
        }
    }
    if (others.contains(value)) {
        others.removeAll(value);
        QObject::disconnect(value, nullptr, this, nullptr);
    }
    if (source == value)
        source = nullptr;
    if (peersPending == value)
        peersPending = nullptr;
    current = Idle;
    connectTimer.stop();
    retryTimer.stop();
    {
        QMutexLocker locker(mutex);
        sock = value;
        wire();
    }
    TcpLiveness::keepAlive(sock);
    if (old == Replaced::Refused && !leaving) {
        // The peer's own, which it keeps: until it has been heard on it, or
        // silent on it for a while, what goes out on it is kept too, so a
        // close of it now sends everything again on a new one.
        current = Unconfirmed;
        unconfirmedTimer.start(UnconfirmedMs);
        peersPending = nullptr;
        if (wasUnconfirmed)
            unconfirmed.replay();
        else
            unconfirmed.record();
    } else {
        if (wasUnconfirmed) {
            if (again == All)
                unconfirmed.replay();
            else if (again == Uncertain)
                resendUncertain();
        }
        confirmed();
    }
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
    if (isLent()) {
        delete parked;
        parked = value;
        parkedReplaces = Replaced::GivenUp;
        return;
    }
    replace(value, Replaced::GivenUp);
}

void PeerConnection::attachParked()
{
    if (QTcpSocket* peers = parked) {
        parked = nullptr;
        replace(peers, parkedReplaces);
    }
}

void PeerConnection::noteIncoming()
{
    if (awaitingConfirmation() && isUp() && !isLent() && sock->bytesAvailable() > 0)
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
    // The peer takes ours; its own, if we hold one, is read on until it
    // closes it (a copy of this program closes it once it has taken ours).
    peersPending = nullptr;
}

bool PeerConnection::holdPeers(QTcpSocket* value)
{
    // Ours may still be on its way: the peer's connection can be accepted
    // here before ours is at the peer, which then takes ours for its own.
    const bool oursOpen = current == Connecting || awaitingConfirmation();
    if (!oursOpen || leaving || others.size() >= MaxOtherConnections)
        return false;
    peersPending = value;
    readBeside(value);
    // It may hold the peer's first commands already.
    emit attached();
    return true;
}

void PeerConnection::adoptPeers()
{
    QTcpSocket* peers = peersPending;
    peersPending = nullptr;
    // The peer refused ours unread and kept its own: everything written on
    // ours goes again there.
    if (isLent()) {
        delete parked;
        others.removeAll(peers);
        QObject::disconnect(peers, nullptr, this, nullptr);
        if (source == peers)
            source = nullptr;
        parked = peers;
        parkedReplaces = Replaced::Refused;
        return;
    }
    replace(peers, Replaced::Refused);
}

void PeerConnection::refused()
{
    // The peer closed our new connection before it said anything on it.
    unconfirmedTimer.stop();
    if (leaving || current == Refused)
        return;
    current = Refused;
    // We are inside our socket's error notification, and adopting frees it.
    QMetaObject::invokeMethod(this, &PeerConnection::afterRefusal, Qt::QueuedConnection);
}

void PeerConnection::afterRefusal()
{
    if (current != Refused)
        return;
    // The peer's own may be closing at this very moment too.
    if (peersPending && peersPending->state() == QAbstractSocket::ConnectedState && !TcpLiveness::closedByPeer(peersPending)) {
        adoptPeers();
        return;
    }
    // What the refused connection carried goes again after the pause, in
    // front of what is written meanwhile (see retry); the line waits for it.
    if (++refusedRetries > RefusedRetries) {
        refusedRetries = 0;
        current = Idle;
        const QStringList lost = queue->clear();
        emit said("ERROR: " + peer.toString() + " keeps refusing the connection; not sent: " + lost.join(", ") + ".", ERROR);
        return;
    }
    retryTimer.start(RefusedRetryMs);
}

void PeerConnection::retry()
{
    if (current != Refused)
        return;
    if (isLive()) {
        retryTimer.start(RefusedRetryMs);
        return;
    }
    current = Idle;
    resendUncertain();
    queue->drain();
}

void PeerConnection::leave()
{
    // On its way out a node makes one connection at most, and only when it
    // has none: one made later, while a new node for the same peer (after a
    // quick Stop and Start) has its own, would take the peer's connection
    // from it, and the peer's lists and answers would come where nothing
    // reads them any more.
    if (!leaving)
        goodbyeMayConnect = !isLive();
    leaving = true;
    // The goodbye goes now, not after the pause. What the refused connection
    // carried may have been read before the close: to a peer we leave it
    // does not go again.
    if (current == Refused) {
        retryTimer.stop();
        current = Idle;
        const QStringList notAgain = unconfirmed.forget();
        if (!notAgain.isEmpty())
            emit said("The connection closed before the peer answered on it; not sent again: " + notAgain.join(", ")
                          + ".",
                      INFO);
    }
}

void PeerConnection::lend(Thread* worker, SendQueue::Pace after, QTcpSocket* socket)
{
    QTcpSocket* const given = socket ? socket : sock;
    QObject::disconnect(reading);
    TcpLiveness::limitUnacked(sock, TcpLiveness::LentUnackedLimitMs);
    emit lentOut();
    queue->hold();
    // What the peer sent while the socket was busy sending is read first; it
    // belongs to the socket, not to a connection read beside it.
    if (given == sock)
        worker->useInbox(&incoming);
    lent = worker->movesBody() ? Lending::BodyLent : Lending::Lent;
    paceAfter = after;
    lender->lend(given, worker);
}

bool PeerConnection::handBack(const std::function<void()>& take)
{
    if (!isLent())
        return false;
    // The worker moved the socket back before its final signal brought us here.
    lent = Lending::Home;
    emit cameBack();
    TcpLiveness::limitUnacked(sock, TcpLiveness::UnackedLimitMs);
    {
        QMutexLocker locker(mutex);
        // A worker that cut the connection left nothing of it to read; a peer
        // that closed it after it was done speaking did.
        if (!sock->isOpen())
            incoming.clear();
        reading = connect(sock, &QTcpSocket::readyRead, this, &PeerConnection::readyRead);
    }
    if (take)
        take();
    if (cutOnReturn) {
        cutOnReturn = false;
        cut();
        emit replaced();
    }
    attachParked();
    queue->release(paceAfter);
    return true;
}

void PeerConnection::endLending()
{
    if (!isLent())
        return;
    lent = Lending::Home;
    cutOnReturn = false;
    queue->release(paceAfter);
}

void PeerConnection::cutWhenBack()
{
    cutOnReturn = true;
}

void PeerConnection::cut()
{
    ++losses;
    Thread::cut(mutex, sock);
    {
        QMutexLocker locker(mutex);
        incoming.clear();
    }
    // What follows on the connection being read is no longer understood either.
    if (source && !isLent())
        Thread::cut(source);
}

void PeerConnection::close()
{
    delete parked;
    parked = nullptr;
    peersPending = nullptr;
    source = nullptr;
    for (QTcpSocket* other : qAsConst(others)) {
        QObject::disconnect(other, nullptr, this, nullptr);
        other->abort();
        delete other;
    }
    others.clear();
    current = Idle;
    unconfirmed.forget();
    // The workers are stopped: whatever the socket was lent to has let it go.
    lent = Lending::Home;
    cutOnReturn = false;
    connectTimer.stop();
    unconfirmedTimer.stop();
    retryTimer.stop();
    if (!sock)
        return;
    QMutexLocker locker(mutex);
    QObject::disconnect(sock, nullptr, this, nullptr);
    sock->flush();
    sock->close();
    delete sock;
    sock = nullptr;
    incoming.clear();
}
