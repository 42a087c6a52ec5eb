#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class MQFileInfo;

// The files a user asked a peer for. One request is out at a time: the peer's
// answer carries no name, so a second request may go out only once the
// first one's body has been received or has failed.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // A peer that has not begun the body by then is not going to.
    static constexpr int AnswerTimeoutMs = 30000;

    explicit DownloadQueue(QObject* parent = nullptr);

    // The request that is out, or null.
    MQFileInfo* current() const { return active; }
    bool refersTo(const MQFileInfo* record) const;
    int waitingCount() const { return waiting.size(); }

    // Asks for record: at once when no request is out (requestReady), else after the others.
    void request(MQFileInfo* record);
    // The current request has been written to the peer: its answer is awaited from now.
    void sent();
    // The body of the current request has begun: no more answer timeout.
    void answered();
    // While a worker has the socket the answer cannot be read: its clock
    // stops, and goes on with the time that was left.
    void pauseAnswerClock();
    void resumeAnswerClock();
    // The current request is over (received or failed); the next one goes out.
    void finished();
    void clear();

signals:
    // The NAME for record is to be sent now.
    void requestReady(MQFileInfo* record);
    // The peer left the current request unanswered; it is over.
    void unanswered(MQFileInfo* record);

private:
    void startNext();

    MQFileInfo* active = nullptr;
    QList<MQFileInfo*> waiting;
    QTimer answerTimer;
    // What was left of the answer time when its clock stopped; -1 when it runs or is off.
    int pausedLeftMs = -1;
};
