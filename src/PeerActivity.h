#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// What moves between us and each peer: one record per peer, direction and
// item, fed by the workers' reports, with the rate of each transfer. Views
// subscribe to its signals instead of keeping transfers of their own.
class PeerActivity : public QObject
{
    Q_OBJECT

public:
    enum class Direction { Download, Upload };
    Q_ENUM(Direction)

    // One file body, as its worker last reported it.
    struct Transfer
    {
        // "name/:/size", the text of the file's row.
        QString item;
        qint64 bytes = 0;
        // The size the item announces.
        qint64 total = 0;
        // Since the body started, as of the last report.
        qint64 elapsedMs = 0;
        // A Thread::Phase, -1 before the first report.
        int phase = -1;
        // Bytes per second over the last stretch; negative while none is known.
        double rate = -1;
        // What stopped it, for a stopped one.
        QString why;

        bool isMoving() const;
        // While it moves, its rate; negative when none is known.
        double bytesPerSecond() const { return isMoving() ? rate : -1; }
    };

    // The transfers of one peer that move now.
    struct Moving
    {
        int downloads = 0;
        int uploads = 0;
        // The sum of their known rates; negative while none is known.
        double bytesPerSecond = -1;
    };

    explicit PeerActivity(QObject* parent = nullptr);

    // A worker's report on a body (see Thread::moved): bytes and elapsedMs
    // count from the start of the body, phase is a Thread::Phase.
    void report(const QString& peer, Direction direction, const QString& item, qint64 bytes, qint64 elapsedMs,
                int phase, const QString& why = QString());
    // The files shared with peer have been read and its catalogue changed.
    void reportFiles(const QString& peer);

    // The record of item, or one with phase -1 when nothing was reported.
    Transfer transfer(const QString& peer, Direction direction, const QString& item) const;
    // Every transfer of peer in direction seen since it was last forgotten.
    QList<Transfer> transfers(const QString& peer, Direction direction) const;
    Moving moving(const QString& peer) const;

    // The peer has gone: its transfers with it.
    void forget(const QString& peer);
    void clear();

signals:
    // A transfer began or moved on.
    void transferChanged(const QString& peer, PeerActivity::Direction direction, const QString& item);
    // A transfer ended: phase is Thread::Done, Stopped or Cancelled.
    void transferDone(const QString& peer, PeerActivity::Direction direction, const QString& item, int phase);
    void filesChanged(const QString& peer);

private:
    struct Side
    {
        QHash<QString, Transfer> down;
        QHash<QString, Transfer> up;
        QHash<QString, Transfer>& of(Direction direction) { return direction == Direction::Download ? down : up; }
        const QHash<QString, Transfer>& of(Direction direction) const
        {
            return direction == Direction::Download ? down : up;
        }
    };

    static void update(Transfer& transfer, qint64 bytes, qint64 elapsedMs, int phase, const QString& why);

    QHash<QString, Side> peers;
};
