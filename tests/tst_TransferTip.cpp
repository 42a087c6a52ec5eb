// The tooltip of a moving bar: how far, how fast, how long, for sizes and
// rates from nothing to past 4 GiB. The texts of reported transfers are
// checked with the record that keeps them (tst_PeerActivity).
#include <QtTest>

#include "TransferTip.h"

namespace {
// Held in 64 bits, so that 5 * GiB below does not overflow an int.
constexpr qint64 GiB = qint64(1) << 30;
}

class tst_TransferTip : public QObject
{
    Q_OBJECT

private slots:
    void moving_data();
    void moving();
};

void tst_TransferTip::moving_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("total");
    // Bytes per second; the first row passes -1 and still expects "no rate yet".
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 bytes") << qint64(0) << qint64(0) << -1.0 << "f: 0 bytes of 0 bytes, no rate yet";
    QTest::newRow("stalled, no rate yet") << qint64(0) << qint64(1048576) << 0.0
                                         << "f: 0 bytes of 1.0 MiB, no rate yet";
    // The same zero rate as the row above, but bytes have come in, so the text says stalled.
    QTest::newRow("stalled midway") << qint64(524288) << qint64(1048576) << 0.0 << "f: 512.0 KiB of 1.0 MiB, stalled";
    // 1073741824 bytes left at 412e6 a second take 2.6 s, shown as 3. Sizes count in 1024s, rates
    // in 1000s.
    QTest::newRow("past 4 GiB") << 5 * GiB << 6 * GiB << 412e6 << "f: 5.0 GiB of 6.0 GiB, 412 MB/s, 3 s left";
    // 1000000 bytes left take 0.02 s, which must not read as 0 s.
    QTest::newRow("under a second left") << qint64(99000000) << qint64(100000000) << 50e6
                                         << "f: 94.4 MiB of 95.4 MiB, 50 MB/s, 1 s left";
    QTest::newRow("a decimal below 10 MB/s") << qint64(0) + 1 << qint64(10000001) << 2.5e6
                                             << "f: 1 bytes of 9.5 MiB, 2.5 MB/s, 4 s left";
    // 1000000 / 412e3 is 2.43 s: the expected 3 shows rounding up, not to the nearest.
    QTest::newRow("slow peer in kB/s") << qint64(100000) << qint64(1100000) << 412e3
                                       << "f: 97.7 KiB of 1.0 MiB, 412 kB/s, 3 s left";
    QTest::newRow("minutes") << qint64(0) + 1 << qint64(200000001) << 1e6
                             << "f: 1 bytes of 190.7 MiB, 1.0 MB/s, 3 min 20 s left";
    // 4294967296 bytes at 1e6 a second take about 4295 s, or 71.6 minutes: here the part minute is
    // dropped, not rounded up.
    QTest::newRow("hours, past 4 GiB") << qint64(1) << 4 * GiB + 1 << 1e6
                                       << "f: 1 bytes of 4.0 GiB, 1.0 MB/s, 1 h 11 min left";
}

void tst_TransferTip::moving()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(TransferTip::moving("f", bytes, total, rate), text);
}

QTEST_APPLESS_MAIN(tst_TransferTip)
#include "tst_TransferTip.moc"
