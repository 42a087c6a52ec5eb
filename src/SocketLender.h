#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "SendQueue.h"

class QMutex;
class QTcpSocket;
class Thread;

// Lends a node's socket to one worker at a time for one long exchange (an item
// list, a file body) and knows whether it is back; keeps every worker the
// node started, so that they can all be stopped.
class SocketLender : public QObject
{
    Q_OBJECT

public:
    enum State {
        Home,     // the node reads and writes the socket
        Lent,     // a worker has it
        BodyLent  // a worker has it, moving a file body
    };

    explicit SocketLender(QObject* parent = nullptr);

    State state() const { return current; }
    bool isLent() const { return current != Home; }
    bool bodyMoving() const { return current == BodyLent; }

    // Moves socket to worker and starts it once the current notification is
    // over: we may be inside the socket's own readyRead, which Qt is still
    // delivering. after is the pace the line needs once the socket is back.
    void lend(QTcpSocket* socket, Thread* worker, bool body, SendQueue::Pace after);
    // The worker moved the socket back; returns the pace the line needs now.
    SendQueue::Pace back();
    // The pace the line needs after the last lending.
    SendQueue::Pace pace() const { return paceAfter; }
    // A worker that does not take the socket (a checksum), stopped with the rest.
    void track(Thread* worker);
    // Asks every worker to stop and waits for those that run. A lent worker
    // not started yet still runs if it writes an item list (the peer gets it
    // whole); one that would move a body cuts the connection instead (the peer
    // must not wait for it) and is freed.
    void stopAll(QTcpSocket* socket, QMutex* mutex);
    // Asks the worker moving the body of item (a download, or an upload) to
    // give it up; false when none moves it.
    bool cancel(const QString& item, bool download);

    // The request timed out while the socket was lent: the connection drops once it is back.
    bool abortWhenBack = false;

private:
    State current = Home;
    SendQueue::Pace paceAfter = SendQueue::Next;
    QList<QPointer<Thread>> workers;
};
