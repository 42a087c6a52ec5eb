/*
 * Acts as a peer that does blocking reads and writes inside its readyRead handlers. An incoming
 * connection is held, refused or attached, and connectTo() opens one of its own; readCommand()
 * then takes a command byte, collects the word, list or body after it and records the result.
 * Words and lists carry no length, so silence on the line ends them. Call serve() and expectBody()
 * before the command they concern arrives. stateMutex guards the results for the getters, while
 * the connection fields are used without a lock, inside run() or handlers.
 */
#include "LiteralPeer.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QObject>
#include <QTcpSocket>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>

namespace {
// Silence of this length ends a word or a list.
constexpr int QuietMs = 1000;
// A body moves in blocks of this size.
constexpr int BlockBytes = 16384;
// A wait for the other side gives up after this long without progress.
constexpr int StallMs = 30000;
// How long an answer may be held before the peer gives up on the test.
constexpr int MaxHoldMs = 60000;

// Waits the whole time, whatever arrives meanwhile; true if bytes came.
bool waitFull(QTcpSocket* socket, int ms)
{
    const qint64 before = socket->bytesAvailable();
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead() returns at each arrival, so it is called again for the time left; a lost
    // connection ends the wait early.
    while (clock.elapsed() < ms && socket->state() == QAbstractSocket::ConnectedState)
        socket->waitForReadyRead(int(ms - clock.elapsed()));
    return socket->bytesAvailable() > before;
}
}

LiteralPeer::LiteralPeer(const QHostAddress& address)
    : PeerThread("LiteralPeer", address)
{
}

LiteralPeer::~LiteralPeer()
{
    stop();
}

bool LiteralPeer::listen(quint16 port)
{
    return listenOn(port, [this](QTcpSocket* socket) {
        // Holding is checked first, so it wins over both refusing and keeping. A held socket gets
        // no readyRead handler, and its commands stay unread.
        if (holding) {
            held.append(socket);
            QMutexLocker locker(&stateMutex);
            heldConnections = held.size();
        } else if (own && !keeping) {
            // It holds a connection of its own: this one is not used.
            socket->abort();
            QMutexLocker locker(&stateMutex);
            ++refused;
        } else {
            attach(socket);
        }
    });
}

void LiteralPeer::holdIncoming(bool hold)
{
    // Turning this off affects later connections only; those already held stay so until
    // refuseHeld().
    run([this, hold] { holding = hold; });
}

void LiteralPeer::keepBoth(bool keep)
{
    run([this, keep] { keeping = keep; });
}

void LiteralPeer::refuseHeld()
{
    run([this] {
        for (QTcpSocket* socket : qAsConst(held)) {
            socket->abort();
            QMutexLocker locker(&stateMutex);
            ++refused;
        }
        held.clear();
        QMutexLocker locker(&stateMutex);
        heldConnections = 0;
    });
}

bool LiteralPeer::connectTo(const QHostAddress& host, quint16 port, int timeoutMs)
{
    bool ok = false;
    run([this, host, port, timeoutMs, &ok] {
        QTcpSocket* socket = boundSocket();
        if (!socket)
            return;
        // From here on, listen() aborts incoming connections unless they are held or keepBoth() is
        // on.
        own = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, context, [this, socket] { readCommand(socket); });
        socket->connectToHost(host, port);
        ok = socket->waitForConnected(timeoutMs);
    });
    return ok;
}

void LiteralPeer::attach(QTcpSocket* socket)
{
    accepted = socket;
    QObject::connect(socket, &QTcpSocket::readyRead, context, [this, socket] { readCommand(socket); });
    QMutexLocker locker(&stateMutex);
    ++acceptedConnections;
}

void LiteralPeer::send(const QByteArray& bytes)
{
    run([this, bytes] {
        // When both connections exist, its own one is used.
        QTcpSocket* socket = own ? own : accepted;
        if (!socket)
            return;
        socket->write(bytes);
        socket->flush();
    });
}

void LiteralPeer::serve(const QString& name, const QByteArray& body)
{
    run([this, name, body] { served.append({name, body}); });
}

void LiteralPeer::readCommand(QTcpSocket* socket)
{
    // One notification, one byte.
    const QByteArray byte = socket->read(1);
    if (byte.isEmpty())
        return;
    const char command = byte.at(0);
    // These commands are followed by a word. A '3' with the word a.txt is recorded as "3a.txt" and
    // answered with "4" and the body served under that name.
    if (command == '3' || command == '5' || command == '6') {
        const QByteArray word = readWord(socket);
        record(QString(command) + QString::fromUtf8(word));
        if (command != '3')
            return;
        // There is no early exit: a name served twice is answered twice, and an unknown name gets
        // no answer.
        for (const auto& file : qAsConst(served)) {
            if (file.first != QString::fromUtf8(word))
                continue;
            QElapsedTimer held;
            held.start();
            // This blocks the peer's thread, so answersHeld must be changed directly from another
            // thread, not through run(). After MaxHoldMs the answer goes out anyway.
            while (answersHeld.load() && held.elapsed() < MaxHoldMs)
                QThread::msleep(5);
            if (writeWithoutReading(socket, "4" + file.second)) {
                QMutexLocker locker(&stateMutex);
                ++sentBodies;
            }
        }
        return;
    }
    // -1 means no body is expected, and a '4' is then only recorded. The reset below makes each
    // expectBody() good for one body.
    if (command == '4' && expectedBody >= 0) {
        const QByteArray body = readBody(socket, expectedBody);
        expectedBody = -1;
        // record() locks stateMutex itself, so it must come before the lock below.
        record("4");
        QMutexLocker locker(&stateMutex);
        received = body;
        return;
    }
    if (command == '1') {
        record("1" + QString::fromUtf8(readList(socket)));
        return;
    }
    record(QString(command));
}

QByteArray LiteralPeer::readWord(QTcpSocket* socket)
{
    QByteArray word;
    waitFull(socket, QuietMs);
    for (;;) {
        word += socket->readAll();
        socket->waitForReadyRead(QuietMs);
        if (socket->bytesAvailable() == 0)
            break;
    }
    // Everything that arrived has been consumed by now: "a.txt", a zero byte and "xyz" give
    // "a.txt", and "xyz" is dropped.
    const int zero = word.indexOf('\0');
    return zero >= 0 ? word.left(zero) : word;
}

QByteArray LiteralPeer::readList(QTcpSocket* socket)
{
    QByteArray list;
    waitFull(socket, QuietMs);
    for (;;) {
        const QByteArray chunk = socket->readAll();
        // Nothing came during a whole quiet period, so the list is complete.
        if (chunk.isEmpty())
            break;
        list += chunk;
        waitFull(socket, QuietMs);
    }
    return list;
}

bool LiteralPeer::writeWithoutReading(QTcpSocket* socket, const QByteArray& bytes)
{
    // Bytes still in Qt's buffer must leave before the raw send() calls below. Those bypass Qt
    // because its blocking write waits may also read incoming data.
    socket->flush();
    const int fd = int(socket->socketDescriptor());
    qint64 done = 0;
    QElapsedTimer stalled;
    stalled.start();
    while (done < bytes.size() && fd >= 0) {
        pollfd writable{fd, POLLOUT, 0};
        // Waiting in 100 ms steps lets the stall limit be checked while the other side takes
        // nothing.
        if (poll(&writable, 1, 100) <= 0) {
            if (stalled.elapsed() > StallMs)
                return false;
            continue;
        }
        // A closed connection gives an error here instead of SIGPIPE, and a full buffer does not
        // block. If each block is taken whole, 40000 bytes go as 16384, 16384 and 7232.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(qMin<qint64>(BlockBytes, bytes.size() - done)),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (n > 0) {
            done += n;
            stalled.restart();
        }
    }
    return done == bytes.size();
}

QByteArray LiteralPeer::readBody(QTcpSocket* socket, qint64 size)
{
    QByteArray body;
    QElapsedTimer stalled;
    stalled.start();
    while (body.size() < size && stalled.elapsed() < StallMs) {
        // Never reads past size, so a command that follows the body stays in the socket.
        const QByteArray part = socket->read(qMin<qint64>(size - body.size(), socket->bytesAvailable()));
        if (!part.isEmpty()) {
            body += part;
            // The limit is on time without progress, not on the whole transfer.
            stalled.restart();
            continue;
        }
        // Checked only when nothing is left to read, so bytes that came before a close still
        // count. The result may then be shorter than size.
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        socket->waitForReadyRead(100);
    }
    return body;
}

void LiteralPeer::expectBody(qint64 size)
{
    run([this, size] { expectedBody = size; });
}

QByteArray LiteralPeer::body() const
{
    QMutexLocker locker(&stateMutex);
    return received;
}

int LiteralPeer::bodiesSent() const
{
    QMutexLocker locker(&stateMutex);
    return sentBodies;
}

void LiteralPeer::record(const QString& entry)
{
    // Callers must not hold stateMutex, which is not recursive.
    QMutexLocker locker(&stateMutex);
    read.append(entry);
}

QStringList LiteralPeer::commands() const
{
    QMutexLocker locker(&stateMutex);
    return read;
}

int LiteralPeer::refusedCount() const
{
    QMutexLocker locker(&stateMutex);
    return refused;
}

int LiteralPeer::acceptedCount() const
{
    QMutexLocker locker(&stateMutex);
    return acceptedConnections;
}

int LiteralPeer::heldCount() const
{
    QMutexLocker locker(&stateMutex);
    // A copy of held.size() kept under the lock, because the list itself belongs to the peer's
    // thread.
    return heldConnections;
}
