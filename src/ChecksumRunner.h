#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>

#include "Thread.h"

// Runs a node's checksum workers one at a time; the others wait, made but not
// started, and past MaxWaiting no more are taken.
class ChecksumRunner
{
public:
    // A peer asking faster than checksums finish is refused past this many.
    static constexpr int MaxWaiting = 8;

    bool isFull() const;
    // Starts worker, or keeps it waiting behind the one that runs.
    void add(Thread* worker);
    // The running one has finished: the next that still exists starts.
    void done();
    // The waiting ones are freed unstarted; the running one is the caller's to stop.
    void stop();
    Thread* running() const { return current; }

    // The log lines that compare our sum of a file with the peer's.
    static QStringList comparison(const QString& name, const QString& sum, const QString& remSum);
    int waiting() const { return queue.size(); }

private:
    QList<QPointer<Thread>> queue;
    QPointer<Thread> current;
};
