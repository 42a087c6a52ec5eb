#include "SendQueue.h"

SendQueue::SendQueue(QObject* parent)
    : QObject(parent)
{
    wakeUp.setSingleShot(true);
    connect(&wakeUp, &QTimer::timeout, this, &SendQueue::drain);
}

void SendQueue::setUnsentBytes(std::function<qint64()> unsent)
{
    unsentBytes = std::move(unsent);
}

void SendQueue::setReady(std::function<bool()> ready)
{
    isReady = std::move(ready);
}

bool SendQueue::post(const QString& what, Write write)
{
    if (writes.size() >= MaxWaiting)
        return false;
    writes.append({what, std::move(write)});
    drain();
    return true;
}

void SendQueue::postLast(const QString& what, Write write)
{
    if (writes.size() >= MaxWaiting)
        clear();
    post(what, std::move(write));
}

void SendQueue::release(Pace after)
{
    held = false;
    if (unsentWhenHeld && quietGapMs > 0)
        quietClock.start();
    unsentWhenHeld = false;
    startQuiet(after);
    drain();
}

void SendQueue::hold()
{
    unsentWhenHeld = quietGapMs > 0 && stillSending();
    held = true;
}

QStringList SendQueue::clear()
{
    QStringList dropped;
    for (const Entry& write : qAsConst(writes))
        dropped << write.first;
    writes.clear();
    emit cleared();
    wakeUp.stop();
    return dropped;
}

void SendQueue::setRan(std::function<void(const Entry& write)> ran)
{
    onRan = std::move(ran);
}

void SendQueue::putFirst(const QList<Entry>& again)
{
    writes = again + writes;
    drain();
}

void SendQueue::startQuiet(Pace pace)
{
    if (pace == Word)
        quietGapMs = WordGapMs;
    else if (pace == List)
        quietGapMs = ListGapMs;
    else
        return;
    quietClock.start();
}

bool SendQueue::stillSending() const
{
    return unsentBytes && unsentBytes() > 0;
}

int SendQueue::quietLeftMs()
{
    if (quietGapMs == 0)
        return 0;
    // The line is quiet only from the moment the peer has the last byte.
    if (stillSending()) {
        quietClock.start();
        return quietGapMs;
    }
    const qint64 left = quietGapMs - quietClock.elapsed();
    if (left <= 0) {
        quietGapMs = 0;
        return 0;
    }
    return int(left);
}

void SendQueue::drain()
{
    // A write may post further writes; they run from the loop below.
    if (draining)
        return;
    draining = true;
    while (!held && !writes.isEmpty()) {
        const int left = quietLeftMs();
        if (left > 0) {
            wakeUp.start(stillSending() ? UnsentPollMs : left);
            break;
        }
        if (isReady && !isReady())
            break;
        const Entry next = writes.takeFirst();
        if (onRan)
            onRan(next);
        const Pace pace = next.second();
        if (pace == Lent)
            held = true;
        else
            startQuiet(pace);
    }
    // With nothing waiting the bytes on their way are watched all the same,
    // so that a command posted later keeps its quiet from when they
    // arrived, not from when they were written: a link that is down holds
    // them for seconds, and then delivers them together with the next.
    if (!held && writes.isEmpty() && quietGapMs > 0 && stillSending()) {
        quietClock.start();
        wakeUp.start(UnsentPollMs);
    }
    draining = false;
}
