/*
 * Keeps the started worker in current and the rest in a first-in, first-out queue. add() starts a
 * worker only while current is null, so done() must follow each finish.
 */
#include "ChecksumRunner.h"

bool ChecksumRunner::isFull() const
{
    return current && queue.size() >= MaxWaiting;
}

void ChecksumRunner::add(Thread* worker)
{
    if (current) {
        queue.append(worker);
        return;
    }
    current = worker;
    worker->start(QThread::InheritPriority);
}

void ChecksumRunner::done()
{
    current = nullptr;
    // A waiting worker deleted meanwhile leaves a null QPointer; such entries are dropped until a
    // live one starts or the queue empties.
    while (!queue.isEmpty()) {
        const QPointer<Thread> next = queue.takeFirst();
        if (next) {
            current = next;
            next->start(QThread::InheritPriority);
            return;
        }
    }
}

void ChecksumRunner::stop()
{
    for (const QPointer<Thread>& worker : qAsConst(queue)) {
        if (worker)
            worker->deleteLater();
    }
    queue.clear();
    current = nullptr;
}

QStringList ChecksumRunner::comparison(const QString& name, const QString& sum, const QString& remSum)
{
    const bool equal = sum.compare(remSum, Qt::CaseSensitive) == 0;
    return {"File: " + name, remSum + " (Remote)", sum + " (Local) ", equal ? " Files are equal." : " Files NOT equal!"};
}
