/*
 * Turns one transfer's state into a single line of text and keeps nothing between calls. text()
 * picks the form by phase: moving() while the body moves, ended() after a stop or cancel, and
 * Thread's rate line once done. Sizes go through sizeText() in binary units, while rateText()
 * counts in decimal ones.
 */
#include "TransferTip.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

#include "Messages.h"
#include "Thread.h"

namespace {
constexpr double BytesPerKB = 1e3;
constexpr double BytesPerMB = 1e6;
// Below this the rate gets a decimal, as in the worker's own rate line.
constexpr double OneDecimalBelow = 10;
constexpr qint64 SecondsPerMinute = 60;
constexpr qint64 SecondsPerHour = 3600;
}

QString TransferTip::sizeText(qint64 bytes)
{
    // The C locale keeps the decimal point the same for every user: 1536 gives "1.5 KiB".
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

QString TransferTip::text(const PeerActivity::Transfer& transfer)
{
    // value(0) yields an empty name, not an out-of-range access, when there are no fields.
    const QString name = itemFields(transfer.item).value(0);
    switch (transfer.phase) {
    case Thread::Moving:
        return moving(name, transfer.bytes, transfer.total, transfer.rate);
    case Thread::Done:
        return Thread::rateLine(name, transfer.total, transfer.elapsedMs);
    case Thread::Stopped:
    case Thread::Cancelled:
        return ended(name, transfer.bytes, transfer.total, transfer.phase == Thread::Cancelled, transfer.why);
    default:
        return QString();
    }
}

QString TransferTip::moving(const QString& name, qint64 bytes, qint64 total, double bytesPerSecond)
{
    QString text = name + ": " + sizeText(bytes) + " of " + sizeText(total) + ", ";
    // Nothing has moved yet: there is nothing to measure a rate by.
    if (bytesPerSecond < 0 || bytes == 0)
        return text + "no rate yet";
    // A zero rate must leave here, since the time left is a division by it.
    if (bytesPerSecond == 0)
        return text + "stalled";
    text += rateText(bytesPerSecond);
    // A count past the total is held at 0, which duration() then shows as "1 s".
    const qint64 left = qMax<qint64>(0, total - bytes);
    return text + ", " + duration(left / bytesPerSecond) + " left";
}

QString TransferTip::rateText(double bytesPerSecond)
{
    // A slow peer reads in kB/s: "0.0 MB/s" would look like a stall.
    const bool slow = bytesPerSecond < BytesPerMB;
    // 2500000 gives 2.5 and "2.5 MB/s"; 412300 gives 412.3 and, without a decimal, "412 kB/s".
    const double units = bytesPerSecond / (slow ? BytesPerKB : BytesPerMB);
    return QString::number(units, 'f', units < OneDecimalBelow ? 1 : 0) + (slow ? " kB/s" : " MB/s");
}

QString TransferTip::ended(const QString& name, qint64 bytes, qint64 total, bool cancelled, const QString& why)
{
    const QString text =
        name + ": " + sizeText(bytes) + " of " + sizeText(total) + ", " + (cancelled ? "cancelled" : "stopped");
    return why.isEmpty() ? text : text + ": " + why;
}

QString TransferTip::duration(double seconds)
{
    // Rounded up: "0 s left" would read as done.
    const qint64 whole = qMax<qint64>(1, qint64(std::ceil(seconds)));
    if (whole < SecondsPerMinute)
        return QString::number(whole) + " s";
    if (whole < SecondsPerHour)
        return QString("%1 min %2 s").arg(whole / SecondsPerMinute).arg(whole % SecondsPerMinute);
    // Leftover seconds are dropped here: 7559 s is 2 h and 359 s, shown as "2 h 5 min".
    return QString("%1 h %2 min").arg(whole / SecondsPerHour).arg(whole % SecondsPerHour / SecondsPerMinute);
}
