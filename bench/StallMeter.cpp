/*
 * Stores a steady-clock time at start, at each timer tick and at stop, and later finds which gap
 * between neighbouring times overran the tick interval most.
 */
#include "StallMeter.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int TickIntervalMs = 5;

}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

StallMeter::StallMeter()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TickIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { ticks.push_back(nowNs()); });
}

void StallMeter::start()
{
    ticks.clear();
    ticks.push_back(nowNs());
    timer.start();
}

void StallMeter::stop()
{
    timer.stop();
    // Closes the last gap; without it, time since the final tick would go uncounted.
    ticks.push_back(nowNs());
}

StallMeter::Stall StallMeter::worst(qint64 fromNs, qint64 toNs, qint64 cutNs) const
{
    Stall result;
    const qint64 intervalNs = qint64(TickIntervalMs) * 1000000;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const qint64 before = ticks[i - 1];
        // Times are stored in ascending order, so every later gap also begins past the cut.
        if (before >= cutNs)
            break;
        const qint64 after = std::min(ticks[i], cutNs);
        const qint64 middle = before + (after - before) / 2;
        if (middle < fromNs || middle >= toNs)
            continue;
        // Ticks at 100 ms and 130 ms give 25, as the second was due at 105; a punctual tick gives
        // about 0.
        const double lateMs = msBetween(before + intervalNs, after);
        if (lateMs > result.ms) {
            result.ms = lateMs;
            result.cut = ticks[i] > cutNs;
        }
    }
    return result;
}
