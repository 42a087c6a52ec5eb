/*
 * Keeps the queue entries that ran while recording() held, in the order they ran, until they are
 * forgotten or replay() hands them back to the queue.
 */
#include "UnconfirmedWrites.h"

UnconfirmedWrites::UnconfirmedWrites(SendQueue* queue, std::function<bool()> recording)
    : queue(queue)
    , recording(std::move(recording))
{
    queue->setRan([this](const SendQueue::Entry& write) {
        if (this->recording())
            kept.append(write);
    });
    connect(queue, &SendQueue::cleared, this, &UnconfirmedWrites::forget);
}

QStringList UnconfirmedWrites::forget()
{
    QStringList names;
    for (const SendQueue::Entry& write : qAsConst(kept))
        names << write.first;
    kept.clear();
    return names;
}

QStringList UnconfirmedWrites::replay(const std::function<bool(const QString& what)>& again)
{
    QStringList dropped;
    QList<SendQueue::Entry> resend;
    for (const SendQueue::Entry& write : qAsConst(kept)) {
        if (!again || again(write.first))
            resend.append(write);
        else
            dropped.append(write.first);
    }
    // Emptied before putFirst(), so that a write run during that call would be kept anew and not
    // wiped.
    kept.clear();
    queue->putFirst(resend);
    return dropped;
}
