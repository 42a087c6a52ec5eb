#pragma once

#include <QString>

// The tooltip of a file's bar: while the body moves, how far it is, how fast
// it goes and how long it has left; after the end, the line the worker logs
// for it. Fed with the worker's reports (Thread::moved) in their order.
class TransferTip
{
public:
    // item: "name/:/size", the text of the file's row.
    explicit TransferTip(const QString& item = QString());

    // bytes and elapsedMs count from the start of the body; phase is a
    // Thread::Phase, and why what stopped it (empty for the other phases).
    void report(qint64 bytes, qint64 elapsedMs, int phase, const QString& why = QString());
    QString text() const;
    bool isMoving() const;
    // The Thread::Phase of the last report, or -1 before the first.
    int lastPhase() const { return phase; }
    // While it moves, the rate of its last stretch; negative when none is known.
    double bytesPerSecond() const { return isMoving() ? rate : -1; }

    // "big.iso: 1.2 GiB of 4.0 GiB, 412 MB/s, 7 s left". bytesPerSecond is
    // negative while no rate is known.
    static QString moving(const QString& name, qint64 bytes, qint64 total, double bytesPerSecond);
    // "big.iso: 1.2 GiB of 4.0 GiB, stopped" (or "cancelled"), and why when known:
    // "big.iso: 4.0 GiB of 4.0 GiB, stopped: Cannot write /data/big.iso: ...".
    static QString ended(const QString& name, qint64 bytes, qint64 total, bool cancelled,
                         const QString& why = QString());
    // "1.2 GiB", "512 bytes".
    static QString sizeText(qint64 bytes);
    // "412 MB/s", "412 kB/s", "2.5 MB/s"; bytesPerSecond at least 0.
    static QString rateText(double bytesPerSecond);
    // "7 s", "3 min 20 s", "2 h 5 min": whole seconds, rounded up.
    static QString duration(double seconds);

private:
    QString name;
    qint64 total = 0;
    qint64 bytes = 0;
    qint64 elapsedMs = 0;
    // Bytes per second over the time between the last two reports; negative until there are two.
    double rate = -1;
    int phase = -1;
    QString why;
};
