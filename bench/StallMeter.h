#pragma once

#include <QTimer>

#include <limits>
#include <vector>

// The steady clock, in nanoseconds, that the stall figures are taken on.
qint64 nowNs();
double msBetween(qint64 fromNs, qint64 toNs);

// Ticks on a repeating precise timer and keeps when each tick came: how late a
// tick comes is how long the event loop could not answer the user.
class StallMeter
{
public:
    StallMeter();

    void start();
    void stop();

    struct Stall
    {
        double ms = 0;
        // The loop was still stuck at the cut-off: the stall is at least ms.
        bool cut = false;
    };

    // The latest tick among the gaps centred from fromNs to toNs, counting time only up to cutNs.
    // A gap goes by its middle: a block that begins just as a phase starts belongs to that phase.
    Stall worst(qint64 fromNs = 0, qint64 toNs = std::numeric_limits<qint64>::max(),
                qint64 cutNs = std::numeric_limits<qint64>::max()) const;

private:
    QTimer timer;
    std::vector<qint64> ticks;
};
