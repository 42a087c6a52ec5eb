#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QMutex;
class QTcpSocket;
class Thread;

// Starts the worker a node's socket is lent to for one long exchange (an item
// list, a file body), and keeps every worker the node started, so that they
// can all be stopped. Whether the socket is lent is the connection's to know.
class SocketLender : public QObject
{
    Q_OBJECT

public:
    explicit SocketLender(QObject* parent = nullptr);

    // Moves socket to worker and starts it once the current notification is
    // over: we may be inside the socket's own readyRead, which Qt is still
    // delivering.
    void lend(QTcpSocket* socket, Thread* worker);
    // A worker that does not take the socket (a checksum), stopped with the rest.
    void track(Thread* worker);
    // Asks every worker to stop and waits for those that run. A lent worker
    // not started yet still runs if it writes an item list (the peer gets it
    // whole); one that would move a body cuts the connection instead (the peer
    // must not wait for it) and is freed.
    void stopAll(QTcpSocket* socket, QMutex* mutex);
    // The same without waiting: true when a worker still runs, and stopped()
    // follows once the last of them has finished.
    bool stopAllLater(QTcpSocket* socket, QMutex* mutex);
    // Since stopAllLater, a worker it asked has not finished yet.
    bool isStopping() const { return !stopping.isEmpty(); }
    // Asks the worker moving the body of item (a download, or an upload) to
    // give it up; false when none moves it.
    bool cancel(const QString& item, bool download);
    // The worker the socket was lent to last, since stopAll, has not finished:
    // it holds the socket, or will once it starts.
    bool lendingRuns() const;

signals:
    void stopped();

private:
    // Asks every worker to stop and deals with those not started yet; the
    // ones that still run stay tracked.
    void askToStop(QTcpSocket* socket, QMutex* mutex);
    void noteFinished(Thread* worker);

    QList<QPointer<Thread>> workers;
    QPointer<Thread> borrower;
    // Those stopAllLater waits for.
    QList<QPointer<Thread>> stopping;
};
