#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QHostAddress>
#include <QMutex>

#include "PeerThread.h"

class QAbstractSocket;
class QTcpSocket;
class QTimer;

// Plays the remote copy of the program on one loopback address: it listens on
// <address>:7001 for the node under test, or connects from <address> to this
// host's listener, and records every byte it receives. Its sockets live in a
// thread of their own, so it keeps sending and receiving while the node blocks
// the main thread (connection waits, word reads).
//
// Linux routes all of 127/8 to loopback, and 127.0.0.2 and above are not
// among the host's own addresses, so a node for 127.0.0.2 connects here.
class FakePeer : private PeerThread
{
public:
    explicit FakePeer(const QHostAddress& address = QHostAddress("127.0.0.2"));
    ~FakePeer();

    QHostAddress address() const { return addr; }

    bool listen(quint16 port = 7001);
    // Stops accepting; connections already made stay open.
    using PeerThread::stopListening;
    // An incoming peer: binds to address() and connects to host:port.
    bool connectTo(const QHostAddress& host = QHostAddress::LocalHost, quint16 port = 7001, int timeoutMs = 3000);

    // Writes on the latest connection and pushes the bytes to the system.
    void send(const QByteArray& bytes);
    void sendLater(const QByteArray& bytes, int delayMs);
    // One byte of bytes every intervalMs until they run out or stopTrickle().
    void trickle(const QByteArray& bytes, int intervalMs);
    void stopTrickle();
    // Streams the FILE command, size bytes of pattern() and then trailer,
    // which ends in the same segment as the body. Returns at once; the bytes
    // go out as the other side takes them.
    void sendBody(qint64 size, const QByteArray& trailer = QByteArray(), const QByteArray& command = "4");
    // The bytes of a body from sendBody() at offset: not periodic in any
    // block size the program uses, so a misplaced block shows.
    static QByteArray pattern(qint64 offset, qint64 length);
    // Stops taking bytes off the connection, so the sender's side fills up; resume takes them again.
    void pauseReading();
    void resumeReading();
    // Takes at most bytesPerSecond off the latest connection (0: as fast as they come).
    void throttle(qint64 bytesPerSecond);
    // Orderly close (after the pending bytes) or abort of the latest connection.
    void closeConnection();
    void abortConnection();

    // Bytes given to send() that the other side has not taken yet.
    qint64 unsentBytes();
    QByteArray received() const;
    qint64 receivedSize() const;
    // Milliseconds between the arrival of byte index-1 and byte index of received(), -1 when unknown.
    qint64 gapBefore(int index) const;
    void clearReceived();
    // Connections accepted or made since creation.
    int connectionCount() const;
    // The latest connection is established and not closed by either side.
    bool isConnected() const;
    // Disconnections seen on any connection (the other side closed or dropped it).
    int disconnectCount() const;

private:
    void adopt(QTcpSocket* socket, bool established);
    // Closes or aborts the latest connection (end is the socket call that does it).
    void endConnection(void (QAbstractSocket::*end)());
    void trickleNext();
    void feedBody();
    void take(QTcpSocket* socket);

    QTcpSocket* current = nullptr;
    QTimer* trickleTimer = nullptr;
    QByteArray trickleBytes;
    qint64 bodyLeft = 0;
    qint64 bodyOffset = 0;
    QByteArray bodyTrailer;
    bool paused = false;
    QTimer* throttleTimer = nullptr;
    qint64 throttleBytes = 0;

    mutable QMutex stateMutex;
    QByteArray bytes;
    // When each received chunk came, by the offset it starts at.
    QList<QPair<int, qint64>> arrivals;
    QElapsedTimer clock;
    int connections = 0;
    int disconnections = 0;
    bool connectedNow = false;
};
