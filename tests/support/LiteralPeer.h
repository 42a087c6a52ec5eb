#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <atomic>

#include "PeerThread.h"

class QTcpSocket;

// Plays a copy of the program written to the letter of its protocol, with the
// blocking waits such a copy makes in its own (here: this peer's) thread:
//
// - each readyRead takes one command byte; bytes behind it wait for the next
//   notification;
// - a word (after "3", "5", "6") is read by waiting 1000 ms without taking
//   anything, then taking what is buffered and waiting up to 1000 ms for
//   more, again and again until a wait brings nothing;
// - an item list (after "1") is read by waiting 1000 ms, then taking what is
//   buffered every 1000 ms until a poll finds nothing;
// - while it holds a connection of its own, a connection to it is refused:
//   closed at once, unread; or, as another such copy may do, kept and read
//   beside its own (keepBoth).
//
// - a body it serves goes out block by block, each written before the next,
//   and nothing is read until the last has gone;
// - a body it asked for (expectBody) is read after "4" until it has as many
//   bytes as announced, and nothing else is read meanwhile.
//
// So a command sent too soon after a word becomes part of that word, just as
// with such a copy. What it read is kept as one entry per command: the digit
// and, for a word or a list, what it read with it ("3a.bin", "2").
class LiteralPeer : private PeerThread
{
public:
    explicit LiteralPeer(const QHostAddress& address = QHostAddress("127.0.0.2"));
    ~LiteralPeer();

    bool listen(quint16 port = 7001);
    using PeerThread::stopListening;
    // With hold on, connections are accepted but neither read nor refused
    // until refuseHeld(): the moment between a connection reaching the peer
    // and the peer deciding on it, stretched for a test.
    void holdIncoming(bool hold);
    // Closes the held connections unread, as the peer does that holds its own.
    void refuseHeld();
    // With keep on, a connection to it is accepted and read whatever it
    // holds: it then reads both, and writes on its own.
    void keepBoth(bool keep);
    // Opens its own connection, bound to address(), as it does when it has something to send.
    bool connectTo(const QHostAddress& host = QHostAddress::LocalHost, quint16 port = 7001, int timeoutMs = 3000);
    // Writes on its connection (its own, else the one it accepted).
    void send(const QByteArray& bytes);
    // The body it sends when asked by NAME for name.
    void serve(const QString& name, const QByteArray& body);
    // With hold on, a NAME read is answered only once releaseAnswers() is
    // called (the peer's thread waits meanwhile, reading nothing): the
    // moment between reading a request and answering it, stretched so that
    // the node's own answer can start first.
    void holdAnswers(bool hold) { answersHeld.store(hold); }
    void releaseAnswers() { answersHeld.store(false); }
    // The body behind the next "4" is size bytes long; body() holds it once read.
    void expectBody(qint64 size);
    QByteArray body() const;
    // An answer's body went out whole.
    int bodiesSent() const;

    QStringList commands() const;
    int refusedCount() const;
    int acceptedCount() const;
    int heldCount() const;

private:
    void attach(QTcpSocket* socket);
    void readCommand(QTcpSocket* socket);
    QByteArray readWord(QTcpSocket* socket);
    QByteArray readList(QTcpSocket* socket);
    // Writes bytes past Qt's buffer, so that nothing is read meanwhile.
    bool writeWithoutReading(QTcpSocket* socket, const QByteArray& bytes);
    QByteArray readBody(QTcpSocket* socket, qint64 size);
    void record(const QString& entry);

    QTcpSocket* own = nullptr;
    QTcpSocket* accepted = nullptr;
    QList<QTcpSocket*> held;
    bool holding = false;
    bool keeping = false;
    QList<QPair<QString, QByteArray>> served;
    std::atomic<bool> answersHeld{false};
    qint64 expectedBody = -1;

    mutable QMutex stateMutex;
    QStringList read;
    int refused = 0;
    int acceptedConnections = 0;
    int heldConnections = 0;
    QByteArray received;
    int sentBodies = 0;
};
