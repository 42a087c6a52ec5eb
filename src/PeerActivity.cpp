/*
 * Keeps the last reported state of each file body, by peer, direction and item, and turns
 * successive reports into a transfer rate. A report updates its record first and then signals, so
 * a slot that asks back through the const readers finds the new values. Records outlive the end of
 * their transfer and go only when their peer is forgotten or everything is cleared.
 */
#include "PeerActivity.h"

#include <QStringList>

#include "Messages.h"
#include "Thread.h"

namespace {
constexpr double MsPerSecond = 1000;
}

bool PeerActivity::Transfer::isMoving() const
{
    return phase == Thread::Moving;
}

PeerActivity::PeerActivity(QObject* parent)
    : QObject(parent)
{
    // Lets a Direction travel as a signal argument through queued connections.
    qRegisterMetaType<PeerActivity::Direction>();
}

void PeerActivity::report(const QString& peer, Direction direction, const QString& item, qint64 bytes,
                          qint64 elapsedMs, int phase, const QString& why)
{
    QHash<QString, Transfer>& side = peers[peer].of(direction);
    auto transfer = side.find(item);
    if (transfer == side.end()) {
        Transfer fresh;
        fresh.item = item;
        const QStringList parts = itemFields(item);
        // A missing or unreadable size gives 0, and a negative one is raised to 0.
        fresh.total = qMax<qint64>(0, parts.value(1).toLongLong());
        transfer = side.insert(item, fresh);
    }
    update(*transfer, bytes, elapsedMs, phase, why);
    emit transferChanged(peer, direction, item);
    if (phase != Thread::Moving)
        emit transferDone(peer, direction, item, phase);
}

// A report that brings no later elapsedMs, or ends the transfer, leaves the old rate in place.
void PeerActivity::update(Transfer& transfer, qint64 bytes, qint64 elapsedMs, int phase, const QString& why)
{
    transfer.why = why;
    // The rate of the last stretch, not of the whole body: a transfer that
    // speeds up or stalls shows it at once.
    if (phase == Thread::Moving && transfer.phase == Thread::Moving && elapsedMs > transfer.elapsedMs)
        transfer.rate = (bytes - transfer.bytes) * MsPerSecond / double(elapsedMs - transfer.elapsedMs);
    else if (phase == Thread::Moving && transfer.phase != Thread::Moving)
        transfer.rate = elapsedMs > 0 ? bytes * MsPerSecond / double(elapsedMs) : -1;
    // Overwritten only now, since the rate needs the previous report: 1000 bytes at 500 ms, then
    // 4000 at 2000 ms, give 3000 * 1000 / 1500 = 2000 bytes per second.
    transfer.bytes = bytes;
    transfer.elapsedMs = elapsedMs;
    transfer.phase = phase;
}

void PeerActivity::reportFiles(const QString& peer)
{
    emit filesChanged(peer);
}

PeerActivity::Transfer PeerActivity::transfer(const QString& peer, Direction direction, const QString& item) const
{
    const auto side = peers.constFind(peer);
    if (side == peers.cend())
        return Transfer();
    return side->of(direction).value(item);
}

QList<PeerActivity::Transfer> PeerActivity::transfers(const QString& peer, Direction direction) const
{
    return peers.value(peer).of(direction).values();
}

PeerActivity::Moving PeerActivity::moving(const QString& peer) const
{
    Moving now;
    const auto side = peers.constFind(peer);
    if (side == peers.cend())
        return now;
    for (Direction direction : {Direction::Download, Direction::Upload}) {
        for (const Transfer& transfer : side->of(direction)) {
            if (!transfer.isMoving())
                continue;
            ++(direction == Direction::Download ? now.downloads : now.uploads);
            // Unknown rates are left out, and the first known one lifts the sum from -1 to 0:
            // rates of -1, 500 and 300 give 800.
            if (transfer.bytesPerSecond() >= 0)
                now.bytesPerSecond = qMax(0.0, now.bytesPerSecond) + transfer.bytesPerSecond();
        }
    }
    return now;
}

void PeerActivity::forget(const QString& peer)
{
    // No signal is sent; a later report starts a new record.
    peers.remove(peer);
}

void PeerActivity::clear()
{
    peers.clear();
}
