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

void SendQueue::release(Pace after)
{
    held = false;
    startQuiet(after);
    drain();
}

void SendQueue::hold()
{
    held = true;
}

namespace {
QStringList namesOf(const QList<QPair<QString, SendQueue::Write>>& writes)
{
    QStringList names;
    for (const auto& write : writes)
        names << write.first;
    return names;
}
}

QStringList SendQueue::clear()
{
    const QStringList dropped = namesOf(writes);
    writes.clear();
    forget();
    wakeUp.stop();
    return dropped;
}

void SendQueue::record()
{
    recorded.clear();
    recording = true;
}

QStringList SendQueue::forget()
{
    const QStringList kept = namesOf(recorded);
    recorded.clear();
    recording = false;
    return kept;
}

QStringList SendQueue::replay(const std::function<bool(const QString& what)>& again)
{
    QStringList dropped;
    QList<QPair<QString, Write>> resend;
    for (const auto& write : qAsConst(recorded)) {
        if (!again || again(write.first))
            resend.append(write);
        else
            dropped.append(write.first);
    }
    writes = resend + writes;
    forget();
    drain();
    return dropped;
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

int SendQueue::quietLeftMs()
{
    if (quietGapMs == 0)
        return 0;
    // The line is quiet only from the moment the last byte has left.
    if (unsentBytes && unsentBytes() > 0) {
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
            const bool stillSending = unsentBytes && unsentBytes() > 0;
            wakeUp.start(stillSending ? UnsentPollMs : left);
            break;
        }
        if (isReady && !isReady())
            break;
        const QPair<QString, Write> next = writes.takeFirst();
        if (recording)
            recorded.append(next);
        const Pace pace = next.second();
        if (pace == Lent)
            held = true;
        else
            startQuiet(pace);
    }
    draining = false;
}
