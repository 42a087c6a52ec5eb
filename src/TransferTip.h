#pragma once

#include <QString>

#include "PeerActivity.h"

// The tooltip of a file's bar: while the body moves, how far it is, how fast
// it goes and how long it has left; after the end, the line the worker logs
// for it. The transfer itself is kept by PeerActivity.
class TransferTip
{
public:
    // The text for transfer as last reported; empty before the first report.
    static QString text(const PeerActivity::Transfer& transfer);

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
};
