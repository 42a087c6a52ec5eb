#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "Inbox.h"
#include "Messages.h"
#include "SendQueue.h"
#include "UnconfirmedWrites.h"

class QMutex;
class QTcpSocket;
class SocketLender;
class Thread;

// A node's one connection to its peer: the socket, opening ours on demand, the
// window in which the peer has not confirmed ours yet (what went out meanwhile
// goes again if it refuses it), asking again after a refusal, keepalive,
// taking the peer's own connection in place of ours, lending the socket to a
// worker and taking it back, and closing. While the socket is lent a
// connection that replaces it waits, parked.
// Other connections of the peer's (one it closed with bytes still unread, one
// it opened beside ours) are read beside the socket until the peer closes them:
// nothing the peer wrote is thrown away unread.
class PeerConnection : public QObject
{
    Q_OBJECT

public:
    // How far our own connection has got; the socket's state says whether a
    // connection is up at all.
    enum State {
        Idle,        // nothing under way: the socket, if any, is confirmed, the peer's, or closed
        Connecting,  // ours is being opened; connectTimer bounds it
        Unconfirmed, // ours is up, the peer has said nothing on it yet: what goes out is kept
        Refused      // the peer closed ours unread; retryTimer asks again
    };
    // Who has the socket.
    enum class Lending {
        Home,    // this object reads and writes it
        Lent,    // a worker has it
        BodyLent // a worker has it, moving a file body
    };

    // mutex guards the socket against the workers; lender starts the workers
    // the socket is lent to; queue is what waits to be written. All three must
    // outlive this.
    PeerConnection(QMutex* mutex, SocketLender* lender, SendQueue* queue);
    ~PeerConnection() override;

    void setPeerAddress(const QHostAddress& address) { peer = address; }
    State state() const { return current; }
    Lending lending() const { return lent; }
    bool isLent() const { return lent != Lending::Home; }
    bool bodyMoving() const { return lent == Lending::BodyLent; }
    QTcpSocket* socket() const { return sock; }
    // True while the socket is lent or still connecting or connected, and
    // the peer has not closed its end (its end of file may wait unread).
    bool isLive() const;
    // Connected now, as far as this thread can tell without the lock.
    bool isUp() const;
    // Connected, asked under the lock; a lent socket counts as connected.
    bool isConnected();
    // True when the socket can be written now; otherwise opens the connection.
    bool readyToWrite();
    // Written bytes the peer has not acknowledged yet, in Qt's buffer or the
    // system's (none while the socket is lent).
    qint64 unsentBytes() const;
    // Goes up each time a connection is lost (closed, reset or cut); one that
    // gives way to the peer's own is not lost.
    int lostCount() const { return losses; }

    // Writes go on the socket; reads come from the connection the current
    // command is read from (see pickSource). On this thread, under the lock.
    // What the peer sent on the socket while it was busy sending (inbox())
    // is read before the socket's own bytes, a word or a list at a time:
    // read() and readAll() stop at a quiet second (atQuiet()).
    void write(const QByteArray& bytes);
    QByteArray read(qint64 maxBytes);
    QByteArray readAll();
    qint64 bytesAvailable() const;
    // The line went quiet here; passQuiet() reads on past it.
    bool atQuiet() const;
    void passQuiet();
    // Bytes, or a quiet second, to read from the current connection (none while the socket is lent).
    bool hasIncoming() const { return bytesAvailable() > 0 || atQuiet(); }
    // Kept for the socket's readers while it is lent to a worker; the workers use it under the lock.
    Inbox& inbox() { return incoming; }
    // Between two commands: the next one is read from the oldest connection
    // that holds unread bytes (the socket's last). False when none does, or
    // the socket is lent.
    bool pickSource();
    // The connection the current command came on: a worker that reads what
    // follows it is lent this one.
    QTcpSocket* readingSocket() const { return from(); }
    // Connections of the peer's read beside the socket; a copy of this
    // program opens one at a time, so more than MaxOtherConnections at once
    // is a peer misbehaving, and the next is not held.
    static constexpr int MaxOtherConnections = 4;
    int otherCount() const { return others.size(); }

    // Opens our connection to the peer's port; writes wait until it is up.
    void open();
    // The socket's connected(): ours is up, unconfirmed.
    void connected();
    // Attaches value in place of the socket; peerKeptItsOwn says the peer
    // refused ours unread, so what went out on ours goes again.
    void attach(QTcpSocket* value, bool peerKeptItsOwn);
    // The peer's own connection, which replaces ours; parked while ours is lent.
    void adopt(QTcpSocket* value);
    // The peer's connection while ours is being made or unconfirmed: kept
    // open and read beside ours; if the peer refuses ours, it takes its
    // place. False when ours is confirmed already.
    bool holdPeers(QTcpSocket* value);
    // Bytes came on ours: the peer reads it, nothing written on it goes again.
    void noteIncoming();
    // The node is saying goodbye: no more asking again, no peer's socket
    // held, and a connection is opened only if there was none: once that
    // one is lost, what waits is dropped with a line, and failed() says so.
    void leave();

    // Lends socket (ours when null; else the connection the current command
    // came on) to worker, which starts once the current notification is over:
    // the socket is not read here, the kernel waits longer for a slow peer,
    // and writes wait in the queue. after is the pace the line needs once
    // the socket is back.
    void lend(Thread* worker, SendQueue::Pace after, QTcpSocket* socket = nullptr);
    // The worker gave the socket back. In this order: it is read here again,
    // take (when given) deals with what the worker ended, a cut asked for
    // meanwhile (cutWhenBack) is made, a connection of the peer's that came
    // meanwhile replaces it, and the queue writes again. False when it was not lent.
    bool handBack(const std::function<void()>& take = nullptr);
    // The socket is back but not read again (the node goes): only the queue writes again.
    void endLending();
    // The connection goes as soon as the socket is back from its worker.
    void cutWhenBack();

    // Ends the connection, and the one being read if another; the next write opens a new one.
    void cut();
    // Flushes, closes and frees every socket. The workers must be stopped first.
    void close();

signals:
    // Bytes arrived on the socket (not while it is lent).
    void readyRead();
    // A line for the node's log.
    void said(const QString& message, MTYPE type);
    // The socket was replaced, or cut once back from a worker: what was read on it is void.
    void replaced();
    // A socket was attached and may hold bytes already.
    void attached();
    // Our connection could not be made, or was lost while leaving; what waited was dropped.
    void failed();
    // The socket went to a worker, and came back from it: an answer awaited
    // on it cannot come meanwhile.
    void lentOut();
    void cameBack();

private:
    // What becomes of the socket that a new one replaces.
    enum class Replaced {
        Dead,    // the peer closed it: what it still holds is read first
        GivenUp, // the peer's connection wins over ours: ours is closed, read to its end
        Refused  // the peer closed ours unread: everything on it goes again
    };
    void replace(QTcpSocket* value, Replaced old);
    // What goes out is kept until the peer is heard on our connection.
    bool awaitingConfirmation() const { return current == Unconfirmed || current == Refused; }
    // A connection of the peer's that came while the socket was lent replaces it now.
    void attachParked();
    QTcpSocket* from() const { return source ? source : sock; }
    // value is read beside the socket until the peer closes it.
    void readBeside(QTcpSocket* value);
    // Frees the connections read beside the socket that are closed and read out.
    void dropFinished();
    void afterRefusal();
    void wire();
    void connectFailed(const QString& reason);
    void lostWhileLeaving();
    void confirmed();
    void refused();
    void retry();
    void resendUncertain();
    void adoptPeers();

    QMutex* mutex;
    SocketLender* lender;
    SendQueue* queue;
    QHostAddress peer;
    State current = Idle;
    Lending lent = Lending::Home;
    SendQueue::Pace paceAfter = SendQueue::Next;
    // A request timed out while the socket was lent: the connection goes once it is back.
    bool cutOnReturn = false;
    bool leaving = false;
    // Leaving without a connection: one may be opened for the goodbye.
    bool goodbyeMayConnect = false;
    QTcpSocket* sock = nullptr;
    // The peer's connection, adopted once the worker gives ours back.
    QTcpSocket* parked = nullptr;
    // The peer's connection while ours is unconfirmed (see holdPeers); also one of others.
    QTcpSocket* peersPending = nullptr;
    Replaced parkedReplaces = Replaced::GivenUp;
    // The peer's connections read beside the socket, oldest first.
    QList<QTcpSocket*> others;
    // The connection the current command is read from; null for the socket.
    QTcpSocket* source = nullptr;
    QMetaObject::Connection reading;
    // What the peer sent on the socket while it was lent; void with the connection.
    Inbox incoming;
    UnconfirmedWrites unconfirmed;
    QTimer connectTimer;
    QTimer unconfirmedTimer;
    QTimer retryTimer;
    int refusedRetries = 0;
    int losses = 0;
};
