#include "DownloadQueue.h"

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
{
    answerTimer.setSingleShot(true);
    connect(&answerTimer, &QTimer::timeout, this, [this] {
        MQFileInfo* record = active;
        active = nullptr;
        emit unanswered(record);
        startNext();
    });
}

bool DownloadQueue::refersTo(const MQFileInfo* record) const
{
    return record && (record == active || waiting.contains(const_cast<MQFileInfo*>(record)));
}

void DownloadQueue::request(MQFileInfo* record)
{
    if (!record)
        return;
    waiting.append(record);
    if (!active)
        startNext();
}

void DownloadQueue::sent()
{
    pausedLeftMs = -1;
    if (active)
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
    active = nullptr;
    startNext();
}

void DownloadQueue::clear()
{
    answerTimer.stop();
    pausedLeftMs = -1;
    active = nullptr;
    waiting.clear();
}

void DownloadQueue::startNext()
{
    if (active || waiting.isEmpty())
        return;
    active = waiting.takeFirst();
    emit requestReady(active);
}
