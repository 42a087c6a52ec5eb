#include "DownloadQueue.h"

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
{
    answerTimer.setSingleShot(true);
    connect(&answerTimer, &QTimer::timeout, this, [this] {
        const QString name = active;
        active.clear();
        emit unanswered(name);
        startNext();
    });
}

void DownloadQueue::request(const QString& name)
{
    if (name.isEmpty())
        return;
    waiting.append(name);
    if (active.isEmpty())
        startNext();
}

void DownloadQueue::sent()
{
    if (!active.isEmpty())
        answerTimer.start(AnswerTimeoutMs);
}

void DownloadQueue::answered()
{
    answerTimer.stop();
}

void DownloadQueue::finished()
{
    answerTimer.stop();
    active.clear();
    startNext();
}

void DownloadQueue::clear()
{
    answerTimer.stop();
    active.clear();
    waiting.clear();
}

void DownloadQueue::startNext()
{
    if (!active.isEmpty() || waiting.isEmpty())
        return;
    active = waiting.takeFirst();
    emit requestReady(active);
}
