#include "UnconfirmedWrites.h"

UnconfirmedWrites::UnconfirmedWrites(SendQueue* queue)
    : queue(queue)
{
    queue->setRan([this](const SendQueue::Entry& write) {
        if (recording)
            kept.append(write);
    });
    connect(queue, &SendQueue::cleared, this, &UnconfirmedWrites::forget);
}

void UnconfirmedWrites::record()
{
    kept.clear();
    recording = true;
}

QStringList UnconfirmedWrites::forget()
{
    QStringList names;
    for (const SendQueue::Entry& write : qAsConst(kept))
        names << write.first;
    kept.clear();
    recording = false;
    return names;
}

QStringList UnconfirmedWrites::replay(const std::function<bool(const QString& what)>& again, bool keep)
{
    QStringList dropped;
    QList<SendQueue::Entry> resend;
    for (const SendQueue::Entry& write : qAsConst(kept)) {
        if (!again || again(write.first))
            resend.append(write);
        else
            dropped.append(write.first);
    }
    forget();
    if (keep)
        record();
    queue->putFirst(resend);
    return dropped;
}
