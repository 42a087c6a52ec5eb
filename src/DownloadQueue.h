#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The files a user asked a peer for, by the names the peer offers them under.
// One request is out at a time: the peer's answer carries no name, so a
// second request may go out only once the first one's body has been received
// or has failed. Names, not records: a list from the peer may replace the
// records while a request waits. A request the peer leaves unanswered ends
// all of them: its answer may still come, and no later request must be
// paired with it.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // A peer that has not begun the body by then is not going to.
    static constexpr int AnswerTimeoutMs = 30000;

    explicit DownloadQueue(QObject* parent = nullptr);

    // The name of the request that is out, or empty.
    QString current() const { return active; }
    int waitingCount() const { return waiting.size(); }

    // Asks for name: at once when no request is out (requestReady), else
    // after the others. False, and nothing asked, when name is empty or is
    // out or waiting already: the peer would send the same body twice.
    bool request(const QString& name);
    bool contains(const QString& name) const { return active == name || waiting.contains(name); }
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
    // What waited to be written was dropped (the connection could not be
    // made): a current request that never went out is over, and the next one
    // goes out. One that went out keeps waiting for its answer.
    void writesDropped();
    void clear();

signals:
    // The NAME for name is to be sent now.
    void requestReady(const QString& name);
    // The peer left the current request unanswered; it is over, and so are
    // those that waited behind it (dropped).
    void unanswered(const QString& name, const QStringList& dropped);

private:
    void startNext();

    QString active;
    // The current request has been written to the peer.
    bool activeSent = false;
    QStringList waiting;
    QTimer answerTimer;
    // What was left of the answer time when its clock stopped; -1 when it runs or is off.
    int pausedLeftMs = -1;
};
