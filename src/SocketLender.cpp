#include "SocketLender.h"

#include <QTcpSocket>

#include <algorithm>

#include "Thread.h"

SocketLender::SocketLender(QObject* parent)
    : QObject(parent)
{
}

void SocketLender::lend(QTcpSocket* socket, Thread* worker)
{
    track(worker);
    borrower = worker;
    QPointer<Thread> lentTo(worker);
    QMetaObject::invokeMethod(
        this, [this, socket, lentTo] {
            if (!lentTo || !workers.contains(lentTo))
                return;
            socket->moveToThread(lentTo);
            lentTo->start(QThread::InheritPriority);
        },
        Qt::QueuedConnection);
}

void SocketLender::track(Thread* worker)
{
    workers.removeAll(QPointer<Thread>());
    workers.append(worker);
}

bool SocketLender::lendingRuns() const
{
    return borrower && !borrower->isFinished();
}

bool SocketLender::cancel(const QString& item, bool download)
{
    // One body moves on the one connection at a time; it is the only one to stop.
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        const Thread::Work kind = download ? Thread::Work::Download : Thread::Work::Upload;
        const bool right = worker && worker->work() == kind;
        if (right && !worker->isFinished() && worker->bodyItem() == item) {
            // The worker ends the body and says so; the connection it cuts is made again by the next command.
            worker->cancel();
            return true;
        }
    }
    return false;
}

void SocketLender::stopAll(QTcpSocket* socket, QMutex* mutex)
{
    askToStop(socket, mutex);
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        if (worker)
            worker->wait();
    }
    workers.clear();
    borrower = nullptr;
    stopping.clear();
}

bool SocketLender::stopAllLater(QTcpSocket* socket, QMutex* mutex)
{
    askToStop(socket, mutex);
    stopping.clear();
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        Thread* const finishing = worker;
        connect(finishing, &QThread::finished, this, [this, finishing] { noteFinished(finishing); });
        // Connected first: one that finished meanwhile may have said so before.
        if (!finishing->isFinished())
            stopping.append(worker);
    }
    return !stopping.isEmpty();
}

void SocketLender::askToStop(QTcpSocket* socket, QMutex* mutex)
{
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        // An item list is written at once and never waits on the peer: it is
        // let finish, so the peer gets it whole.
        if (worker && worker->work() != Thread::Work::ListWriting)
            worker->requestInterruption();
    }
    QList<QPointer<Thread>> running;
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        if (!worker || worker->isFinished())
            continue;
        if (worker->isRunning()) {
            running.append(worker);
            continue;
        }
        // Lent, but its start is still on its way.
        if (worker->work() == Thread::Work::ListWriting) {
            socket->moveToThread(worker);
            worker->start(QThread::InheritPriority);
            running.append(worker);
            continue;
        }
        if (worker->movesBody())
            Thread::cut(mutex, socket);
        if (borrower == worker)
            borrower = nullptr;
        worker->deleteLater();
    }
    workers = running;
}

void SocketLender::noteFinished(Thread* worker)
{
    if (stopping.isEmpty())
        return;
    // worker is only compared: it may have been freed since.
    const auto done = [worker](const QPointer<Thread>& entry) { return !entry || entry.data() == worker; };
    stopping.erase(std::remove_if(stopping.begin(), stopping.end(), done), stopping.end());
    if (stopping.isEmpty())
        emit stopped();
}
