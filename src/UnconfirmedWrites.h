#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

#include "SendQueue.h"

// What went out on a connection the peer has not confirmed yet. The peer may
// refuse it unread (it keeps its own): then the writes go again, in order, on
// the connection that replaces it.
class UnconfirmedWrites : public QObject
{
    Q_OBJECT

public:
    // Watches queue's writes, which must outlive it; what the queue drops is
    // forgotten too. Each write that runs while recording() says so is kept,
    // until forget(): the owner's state tells whether the peer has confirmed.
    UnconfirmedWrites(SendQueue* queue, std::function<bool()> recording);

    // Starts afresh: what was kept before is forgotten.
    void record() { kept.clear(); }
    // Returns the names of the writes that were kept.
    QStringList forget();
    // Queues the kept writes again, in front of what waits. again, when
    // given, picks those that may go again; the names of the others are
    // returned. Those that run while recording() still holds are kept again.
    QStringList replay(const std::function<bool(const QString& what)>& again = nullptr);

private:
    SendQueue* queue;
    std::function<bool()> recording;
    QList<SendQueue::Entry> kept;
};
