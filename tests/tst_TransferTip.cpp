// The tooltip of a moving bar: how far, how fast, how long, for sizes and
// rates from nothing to past 4 GiB, and the line it ends with.
#include <QtTest>

#include "Thread.h"
#include "TransferTip.h"

namespace {
struct Report
{
    qint64 bytes;
    qint64 ms;
    int phase;
    // What stopped it, for the final report of a stopped one.
    QString why = QString();
};
using Reports = QList<Report>;
constexpr qint64 GiB = qint64(1) << 30;
}
Q_DECLARE_METATYPE(Reports)

class tst_TransferTip : public QObject
{
    Q_OBJECT

private slots:
    void moving_data();
    void moving();
    void reports_data();
    void reports();
};

void tst_TransferTip::moving_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 bytes") << qint64(0) << qint64(0) << -1.0 << "f: 0 bytes of 0 bytes, no rate yet";
    QTest::newRow("stalled, no rate yet") << qint64(0) << qint64(1048576) << 0.0
                                         << "f: 0 bytes of 1.0 MiB, no rate yet";
    QTest::newRow("stalled midway") << qint64(524288) << qint64(1048576) << 0.0 << "f: 512.0 KiB of 1.0 MiB, stalled";
    QTest::newRow("past 4 GiB") << 5 * GiB << 6 * GiB << 412e6 << "f: 5.0 GiB of 6.0 GiB, 412 MB/s, 3 s left";
    QTest::newRow("under a second left") << qint64(99000000) << qint64(100000000) << 50e6
                                         << "f: 94.4 MiB of 95.4 MiB, 50 MB/s, 1 s left";
    QTest::newRow("a decimal below 10 MB/s") << qint64(0) + 1 << qint64(10000001) << 2.5e6
                                             << "f: 1 bytes of 9.5 MiB, 2.5 MB/s, 4 s left";
    QTest::newRow("slow peer in kB/s") << qint64(100000) << qint64(1100000) << 412e3
                                       << "f: 97.7 KiB of 1.0 MiB, 412 kB/s, 3 s left";
    QTest::newRow("minutes") << qint64(0) + 1 << qint64(200000001) << 1e6
                             << "f: 1 bytes of 190.7 MiB, 1.0 MB/s, 3 min 20 s left";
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

void tst_TransferTip::reports_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("moving");

    const int M = Thread::Moving;
    QTest::newRow("nothing reported") << "a.txt/:/5" << Reports{} << QString() << false;
    QTest::newRow("started") << "a.txt/:/5" << Reports{{0, 0, M}} << "a.txt: 0 bytes of 5 bytes, no rate yet" << true;
    QTest::newRow("0 bytes, done at once") << "empty.txt/:/0" << Reports{{0, 0, M}, {0, 0, Thread::Done}}
                                           << "empty.txt: 0 bytes in 0 ms, 0.0 MB/s" << false;
    QTest::newRow("done under a second")
        << "small.bin/:/10485760" << Reports{{0, 0, M}, {10485760, 350, Thread::Done}}
        << "small.bin: 10.0 MiB in 350 ms, 30 MB/s" << false;
    // The rate is that of the last stretch: 618 MB in the last 1.5 s.
    QTest::newRow("past 4 GiB, moving")
        << "big.iso/:/6442450944" << Reports{{0, 0, M}, {GiB, 1500, M}, {GiB + 618000000, 3000, M}}
        << "big.iso: 1.6 GiB of 6.0 GiB, 412 MB/s, 12 s left" << true;
    QTest::newRow("first stretch from the start")
        << "big.iso/:/6442450944" << Reports{{0, 0, M}, {618000000, 1500, M}}
        << "big.iso: 589.4 MiB of 6.0 GiB, 412 MB/s, 15 s left" << true;
    QTest::newRow("past 4 GiB, done") << "big.iso/:/6442450944"
                                      << Reports{{0, 0, M}, {GiB, 1500, M}, {6 * GiB, 15600, Thread::Done}}
                                      << "big.iso: 6.0 GiB in 15.6 s, 413 MB/s" << false;
    QTest::newRow("stalled with no rate yet")
        << "slow.bin/:/1048576" << Reports{{0, 0, M}, {0, 1500, M}} << "slow.bin: 0 bytes of 1.0 MiB, no rate yet"
        << true;
    QTest::newRow("stalls after moving")
        << "slow.bin/:/1048576" << Reports{{0, 0, M}, {524288, 1500, M}, {524288, 3000, M}}
        << "slow.bin: 512.0 KiB of 1.0 MiB, stalled" << true;
    QTest::newRow("cut off") << "slow.bin/:/1048576"
                             << Reports{{0, 0, M}, {524288, 1500, M}, {600000, 2000, Thread::Stopped}}
                             << "slow.bin: 585.9 KiB of 1.0 MiB, stopped" << false;
    QTest::newRow("cancelled") << "slow.bin/:/1048576" << Reports{{0, 0, M}, {524288, 1500, Thread::Cancelled}}
                               << "slow.bin: 512.0 KiB of 1.0 MiB, cancelled" << false;
    // The worker's reason comes after the state.
    QTest::newRow("cut off, with why")
        << "slow.bin/:/1048576"
        << Reports{{0, 0, M}, {524288, 1500, M},
                   {600000, 2000, Thread::Stopped, "Download of slow.bin cut off after 600000 of 1048576 bytes (connection lost)."}}
        << "slow.bin: 585.9 KiB of 1.0 MiB, stopped: Download of slow.bin cut off after 600000 of 1048576 bytes (connection lost)."
        << false;
    // A read-only target takes the whole body and stores none of it.
    QTest::newRow("not stored")
        << "a.bin/:/1048576"
        << Reports{{0, 0, M}, {1048576, 900, Thread::Stopped, "Cannot write /ro/a.bin: Permission denied; its body is dropped."}}
        << "a.bin: 1.0 MiB of 1.0 MiB, stopped: Cannot write /ro/a.bin: Permission denied; its body is dropped." << false;
    // The reason goes with the transfer it belongs to.
    QTest::newRow("again after a stop")
        << "a.bin/:/3000000" << Reports{{0, 0, M}, {10, 100, Thread::Stopped, "gone"}, {0, 0, M}}
        << "a.bin: 0 bytes of 2.9 MiB, no rate yet" << true;
    // A second transfer of the same file starts afresh.
    QTest::newRow("again after the end")
        << "a.bin/:/3000000" << Reports{{0, 0, M}, {3000000, 1000, Thread::Done}, {0, 0, M}, {1000000, 2000, M}}
        << "a.bin: 976.6 KiB of 2.9 MiB, 500 kB/s, 4 s left" << true;
}

void tst_TransferTip::reports()
{
    QFETCH(QString, item);
    QFETCH(Reports, reports);
    QFETCH(QString, text);
    QFETCH(bool, moving);

    TransferTip tip(item);
    for (const Report& report : reports)
        tip.report(report.bytes, report.ms, report.phase, report.why);
    QCOMPARE(tip.text(), text);
    QCOMPARE(tip.isMoving(), moving);
}

QTEST_APPLESS_MAIN(tst_TransferTip)
#include "tst_TransferTip.moc"
