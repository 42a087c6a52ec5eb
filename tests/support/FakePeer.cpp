/*
 * Plays the far end of a TCP connection for tests. Public calls hand a lambda to run(), and
 * results come back through captured locals, so the lambda must have finished when run() returns.
 * adopt() makes a socket the current one and wires its signals; incoming bytes then pass through
 * take() or the throttle timer into bytes and arrivals, while feedBody() refills the outgoing side
 * as earlier bytes drain. stateMutex guards what the getters read: bytes, arrivals, the counters
 * and connectedNow. The sockets, timers and stream fields have no lock, so touch them only inside
 * run() or a signal handler.
 */
#include "FakePeer.h"

#include <QMutexLocker>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

FakePeer::FakePeer(const QHostAddress& address)
    : PeerThread("FakePeer", address)
{
    clock.start();
}

FakePeer::~FakePeer()
{
    // QTimer objects must be stopped and deleted in the thread they live in, so this goes through
    // run() before stop().
    run([this] {
        delete trickleTimer;
        trickleTimer = nullptr;
        delete throttleTimer;
        throttleTimer = nullptr;
        current = nullptr;
    });
    stop();
}

bool FakePeer::listen(quint16 port)
{
    return listenOn(port, [this](QTcpSocket* socket) { adopt(socket, true); });
}

bool FakePeer::connectTo(const QHostAddress& host, quint16 port, int timeoutMs)
{
    bool ok = false;
    run([this, host, port, timeoutMs, &ok] {
        QTcpSocket* socket = boundSocket();
        if (!socket)
            return;
        // Wired before connecting, so no early byte is missed; false because the connection is
        // still pending.
        adopt(socket, false);
        socket->connectToHost(host, port);
        ok = socket->waitForConnected(timeoutMs);
        if (ok) {
            QMutexLocker locker(&stateMutex);
            connectedNow = socket->state() == QAbstractSocket::ConnectedState;
        }
    });
    return ok;
}

void FakePeer::adopt(QTcpSocket* socket, bool established)
{
    QObject::connect(socket, &QTcpSocket::readyRead, context, [this, socket] { take(socket); });
    // A body streams on the latest connection, so progress on an older one triggers no refill.
    QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this, socket] {
        if (socket == current)
            feedBody();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, context, [this, socket] {
        // A pause would make take() return early and lose the bytes the socket still holds.
        paused = false;
        take(socket);
        // Locked only after take(), which locks the same non-recursive mutex itself.
        QMutexLocker locker(&stateMutex);
        ++disconnections;
        if (socket == current)
            connectedNow = false;
    });
    QMutexLocker locker(&stateMutex);
    current = socket;
    ++connections;
    connectedNow = established;
}

void FakePeer::take(QTcpSocket* socket)
{
    // While a throttle is set, the timer does the reading for the latest connection; older
    // connections are still read here.
    if (paused || (throttleBytes > 0 && socket == current))
        return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    QMutexLocker locker(&stateMutex);
    // The offset is taken before the append: with 10 bytes held, a chunk of 4 is entered at 10 and
    // bytes grows to 14.
    arrivals.append({bytes.size(), clock.elapsed()});
    bytes += chunk;
}

QByteArray FakePeer::pattern(qint64 offset, qint64 length)
{
    // A fixed run of pseudo-random bytes whose length is a prime, so it lines
    // up with no block size.
    constexpr int PeriodBytes = 65521;
    // Built once, on first use; C++ makes this initialisation safe when the test and the peer's
    // thread both get here.
    static const QByteArray period = [] {
        QByteArray bytes(PeriodBytes, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (char& byte : bytes) {
            // A xorshift generator: a nonzero state never becomes zero, and the fixed seed gives
            // the same bytes in each run.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
        return bytes;
    }();
    QByteArray out;
    out.reserve(int(length));
    // The content depends on the offset alone. Offset 65520 with length 3 copies the last byte of
    // the period, then two from its start.
    qint64 at = offset % PeriodBytes;
    while (out.size() < length) {
        const qint64 run = qMin<qint64>(PeriodBytes - at, length - out.size());
        out.append(period.constData() + at, int(run));
        at = 0;
    }
    return out;
}

void FakePeer::sendBody(qint64 size, const QByteArray& trailer, const QByteArray& command)
{
    run([this, size, trailer, command] {
        if (!current)
            return;
        current->write(command);
        // This replaces whatever was left of an earlier body; feedBody() starts the stream and
        // bytesWritten keeps it going.
        bodyLeft = size;
        bodyOffset = 0;
        bodyTrailer = trailer;
        feedBody();
    });
}

void FakePeer::feedBody()
{
    constexpr qint64 ChunkBytes = 256 * 1024;
    constexpr qint64 AheadBytes = 2 * 1024 * 1024;
    if (!current)
        return;
    // Keeps about 2 MiB queued instead of the whole body. A body of 614400 bytes goes out as
    // 262144, 262144 and 90112 bytes, the last with the trailer. An empty body still gets one pass
    // if there is a trailer.
    while ((bodyLeft > 0 || !bodyTrailer.isEmpty()) && current->bytesToWrite() < AheadBytes) {
        const qint64 length = qMin(bodyLeft, ChunkBytes);
        QByteArray chunk = pattern(bodyOffset, length);
        bodyOffset += length;
        bodyLeft -= length;
        if (bodyLeft == 0) {
            chunk += bodyTrailer;
            // Clearing it ends the loop and keeps the trailer from being sent twice.
            bodyTrailer.clear();
        }
        current->write(chunk);
    }
}

void FakePeer::pauseReading()
{
    run([this] {
        // The flag stops take(), and the limit below stops Qt itself; 1 is the smallest limit, as
        // 0 means unlimited.
        paused = true;
        // Qt stops taking bytes off the connection once this much is buffered.
        if (current)
            current->setReadBufferSize(1);
    });
}

void FakePeer::resumeReading()
{
    run([this] {
        paused = false;
        if (current) {
            current->setReadBufferSize(0);
            // Bytes that were buffered during the pause raise no new readyRead, so they are
            // collected here.
            take(current);
        }
    });
}

void FakePeer::throttle(qint64 bytesPerSecond)
{
    constexpr int TickMs = 100;
    run([this, bytesPerSecond] {
        if (!throttleTimer) {
            throttleTimer = new QTimer(context);
            QObject::connect(throttleTimer, &QTimer::timeout, context, [this] {
                if (!current)
                    return;
                const QByteArray chunk = current->read(throttleBytes);
                if (chunk.isEmpty())
                    return;
                QMutexLocker locker(&stateMutex);
                arrivals.append({bytes.size(), clock.elapsed()});
                bytes += chunk;
            });
        }
        // The allowance for one tick: 50000 bytes per second gives 5000 every 100 ms.
        throttleBytes = bytesPerSecond * TickMs / 1000;
        // The timer starts only when there is a connection, so call this after one is made.
        if (!current)
            return;
        // Qt stops taking bytes off the connection once this much is buffered.
        current->setReadBufferSize(throttleBytes);
        if (throttleBytes > 0) {
            throttleTimer->start(TickMs);
        } else {
            throttleTimer->stop();
            // With the limit lifted, what is already buffered must be fetched now, without waiting
            // for new data.
            take(current);
        }
    });
}

void FakePeer::send(const QByteArray& data)
{
    run([this, data] {
        if (!current) {
            qWarning("FakePeer %s: nothing to send on", qPrintable(addr.toString()));
            return;
        }
        current->write(data);
        current->flush();
    });
}

qint64 FakePeer::unsentBytes()
{
    qint64 unsent = 0;
    run([this, &unsent] {
        if (current) {
            // Hands the system what it accepts right now, so the count is what stays behind in
            // Qt's buffer.
            current->flush();
            unsent = current->bytesToWrite();
        }
    });
    return unsent;
}

void FakePeer::sendLater(const QByteArray& data, int delayMs)
{
    run([this, data, delayMs] {
        // current is looked up when the timer fires, so the data goes to whichever connection is
        // the latest by then.
        QTimer::singleShot(delayMs, context, [this, data] {
            if (current) {
                current->write(data);
                current->flush();
            }
        });
    });
}

void FakePeer::trickle(const QByteArray& data, int intervalMs)
{
    run([this, data, intervalMs] {
        if (!trickleTimer) {
            trickleTimer = new QTimer(context);
            QObject::connect(trickleTimer, &QTimer::timeout, context, [this] { trickleNext(); });
        }
        // New data replaces any unsent rest, and the first byte leaves after one full interval.
        trickleBytes = data;
        trickleTimer->start(intervalMs);
    });
}

void FakePeer::trickleNext()
{
    if (trickleBytes.isEmpty() || !current || current->state() != QAbstractSocket::ConnectedState) {
        trickleTimer->stop();
        return;
    }
    current->write(trickleBytes.left(1));
    current->flush();
    trickleBytes.remove(0, 1);
}

void FakePeer::stopTrickle()
{
    run([this] {
        if (trickleTimer)
            trickleTimer->stop();
        trickleBytes.clear();
    });
}

void FakePeer::closeConnection()
{
    endConnection(&QAbstractSocket::disconnectFromHost);
}

void FakePeer::abortConnection()
{
    endConnection(&QAbstractSocket::abort);
}

void FakePeer::endConnection(void (QAbstractSocket::*end)())
{
    run([this, end] {
        if (!current)
            return;
        // Our own close is not a disconnection by the other side.
        QObject::disconnect(current, &QTcpSocket::disconnected, context, nullptr);
        {
            // The lock ends with this block, because the socket call can raise signals whose
            // handlers lock the mutex too.
            QMutexLocker locker(&stateMutex);
            connectedNow = false;
        }
        (current->*end)();
    });
}

QByteArray FakePeer::received() const
{
    QMutexLocker locker(&stateMutex);
    return bytes;
}

qint64 FakePeer::receivedSize() const
{
    QMutexLocker locker(&stateMutex);
    return bytes.size();
}

qint64 FakePeer::gapBefore(int index) const
{
    QMutexLocker locker(&stateMutex);
    for (int i = 1; i < arrivals.size(); ++i) {
        // Only the first byte of a chunk has a known time. With chunks at offsets 0 and 10 that
        // came at 5 and 120 ms, index 10 gives 115, while 4 and 0 give -1.
        if (arrivals.at(i).first == index)
            return arrivals.at(i).second - arrivals.at(i - 1).second;
    }
    return -1;
}

void FakePeer::clearReceived()
{
    // Both go together, since the offsets in arrivals refer to positions in bytes.
    QMutexLocker locker(&stateMutex);
    bytes.clear();
    arrivals.clear();
}

int FakePeer::connectionCount() const
{
    QMutexLocker locker(&stateMutex);
    return connections;
}

bool FakePeer::isConnected() const
{
    QMutexLocker locker(&stateMutex);
    return connectedNow;
}

int FakePeer::disconnectCount() const
{
    QMutexLocker locker(&stateMutex);
    return disconnections;
}
