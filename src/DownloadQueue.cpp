/*
 * Lets one request out at a time: startNext() moves the oldest waiting name into active and emits
 * requestReady(). sent() then starts the answer clock, answered() stops it, and finished() frees
 * active for the next name.
 */
#include "DownloadQueue.h"

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
{
    answerTimer.setSingleShot(true);
    connect(&answerTimer, &QTimer::timeout, this, [this] {
        // Copied first, as clear() empties both; a slot that calls request() then finds the queue
        // idle.
        const QString name = active;
        const QStringList dropped = waiting;
        clear();
        emit unanswered(name, dropped);
    });
}

bool DownloadQueue::request(const QString& name)
{
    if (name.isEmpty() || contains(name))
        return false;
    waiting.append(name);
    if (active.isEmpty())
        startNext();
    return true;
}

void DownloadQueue::sent()
{
    activeSent = !active.isEmpty();
    pausedLeftMs = -1;
    if (!active.isEmpty())
        answerTimer.start(AnswerTimeoutMs);
}

void DownloadQueue::answered()
{
    answerTimer.stop();
    pausedLeftMs = -1;
}

void DownloadQueue::pauseAnswerClock()
{
    if (!answerTimer.isActive())
        return;
    // Never below 0, since a negative value means no stopped clock; 12000 ms left resumes as
    // 12000, not 30000.
    pausedLeftMs = qMax(answerTimer.remainingTime(), 0);
    answerTimer.stop();
}

void DownloadQueue::resumeAnswerClock()
{
    if (pausedLeftMs < 0)
        return;
    answerTimer.start(pausedLeftMs);
    pausedLeftMs = -1;
}

void DownloadQueue::finished()
{
    answerTimer.stop();
    pausedLeftMs = -1;
    active.clear();
    activeSent = false;
    startNext();
}

void DownloadQueue::writesDropped()
{
    if (!active.isEmpty() && !activeSent)
        finished();
}

void DownloadQueue::clear()
{
    answerTimer.stop();
    pausedLeftMs = -1;
    active.clear();
    activeSent = false;
    waiting.clear();
}

void DownloadQueue::startNext()
{
    if (!active.isEmpty() || waiting.isEmpty())
        return;
    active = waiting.takeFirst();
    activeSent = false;
    // Emitted last: a directly connected slot may call sent(), which needs active set.
    emit requestReady(active);
}
