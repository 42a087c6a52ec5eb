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
    // Watches queue's writes, which must outlive it; what the queue drops is forgotten too.
    explicit UnconfirmedWrites(SendQueue* queue);

    // From now on, each write that runs is kept, until forget().
    void record();
    // Returns the names of the writes that were kept.
    QStringList forget();
    // Queues the kept writes again, in front of what waits. again, when
    // given, picks those that may go again; the names of the others are
    // returned. With keep, recording starts afresh before they go, so they
    // are kept again.
    QStringList replay(const std::function<bool(const QString& what)>& again = nullptr, bool keep = false);
    bool isRecording() const { return recording; }

private:
    SendQueue* queue;
    QList<SendQueue::Entry> kept;
    bool recording = false;
};
