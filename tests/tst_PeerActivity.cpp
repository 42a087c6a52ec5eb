// The record of what moves between us and each peer: the rate of each
// transfer from its worker's reports, the text of its tooltip, what moves
// now per peer, and the signals that tell views of each change.
#include <QSignalSpy>
#include <QtTest>

#include "PeerActivity.h"
#include "Thread.h"
#include "TransferTip.h"

namespace {
// One call to PeerActivity::report without the peer, direction and item. The tables fill it by
// position, as in {0, 0, M}, so the order of the fields matters; leaving out the fourth gives an
// empty reason.
struct Report
{
    // Running total since the transfer began, not the step since the last report.
    qint64 bytes;
    // Time since the transfer began, also a running total. The tests supply it themselves, so the
    // rates they expect don't depend on how fast they run.
    qint64 ms;
    int phase;
    // What stopped it, for the final report of a stopped one.
    QString why = QString();
};
using Reports = QList<Report>;
// The cast comes before the shift so that products such as 6 * GiB (6442450944) are worked out in
// 64 bits; they don't fit in 32.
constexpr qint64 GiB = qint64(1) << 30;
const QString Peer = "10.0.0.2";
const QString OtherPeer = "10.0.0.3";
using Direction = PeerActivity::Direction;
}
// Lets QTest carry the list through addColumn and QFETCH. It has to stand at global scope, outside
// the unnamed namespace, and before the first use of the type in a column.
Q_DECLARE_METATYPE(Reports)

class tst_PeerActivity : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with its _data slot by name: the _data slot fills the table, then the
    // test runs once per row.
    void reports_data();
    void reports();
    void directionsAndPeersApart();
    void movingNow_data();
    void movingNow();
    void forgetAndClear();
    void filesChanged();
};

void tst_PeerActivity::reports_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("moving");
    // -1.0 means there is no rate, as before any time has passed or after the transfer ended; 0.0
    // is a measured rate with nothing moving.
    QTest::addColumn<double>("rate");

    const int M = Thread::Moving;
    QTest::newRow("nothing reported") << "a.txt/:/5" << Reports{} << QString() << false << -1.0;
    // No time has passed at the first report, so there is nothing to divide by and the rate stays
    // unknown.
    QTest::newRow("started") << "a.txt/:/5" << Reports{{0, 0, M}} << "a.txt: 0 bytes of 5 bytes, no rate yet" << true << -1.0;
    // Neither the size of 0 nor the time of 0 ms may be divided by; the text falls back to 0.0
    // MB/s.
    QTest::newRow("0 bytes, done at once") << "empty.txt/:/0" << Reports{{0, 0, M}, {0, 0, Thread::Done}}
                                           << "empty.txt: 0 bytes in 0 ms, 0.0 MB/s" << false << -1.0;
    // 10485760 bytes in 0.35 s is 29.96 million bytes a second, shown as 30 MB/s: sizes are in
    // units of 1024, rates in units of 1000.
    QTest::newRow("done under a second")
        << "small.bin/:/10485760" << Reports{{0, 0, M}, {10485760, 350, Thread::Done}}
        << "small.bin: 10.0 MiB in 350 ms, 30 MB/s" << false << -1.0;
    // The rate is that of the last stretch: 618 MB in the last 1.5 s.
    QTest::newRow("past 4 GiB, moving")
        << "big.iso/:/6442450944" << Reports{{0, 0, M}, {GiB, 1500, M}, {GiB + 618000000, 3000, M}}
        << "big.iso: 1.6 GiB of 6.0 GiB, 412 MB/s, 12 s left" << true << 412e6;
    // 618000000 bytes in 1.5 s is 412 MB/s. The 5824450944 bytes left need 14.1 s at that rate,
    // shown as 15: the time left is rounded up.
    QTest::newRow("first stretch from the start")
        << "big.iso/:/6442450944" << Reports{{0, 0, M}, {618000000, 1500, M}}
        << "big.iso: 589.4 MiB of 6.0 GiB, 412 MB/s, 15 s left" << true << 412e6;
    // Once done, the text gives the average of the whole transfer: 6442450944 bytes in 15.6 s is
    // 413 MB/s. The last stretch alone would give about 381.
    QTest::newRow("past 4 GiB, done") << "big.iso/:/6442450944"
                                      << Reports{{0, 0, M}, {GiB, 1500, M}, {6 * GiB, 15600, Thread::Done}}
                                      << "big.iso: 6.0 GiB in 15.6 s, 413 MB/s" << false << -1.0;
    // Time has passed without a byte, so the rate is 0.0, yet the text says "no rate yet";
    // "stalled" is for a transfer that has moved something, as in the next row.
    QTest::newRow("stalled with no rate yet")
        << "slow.bin/:/1048576" << Reports{{0, 0, M}, {0, 1500, M}} << "slow.bin: 0 bytes of 1.0 MiB, no rate yet"
        << true << 0.0;
    // The last stretch carries 0 bytes in 1.5 s. An average since the start would still show
    // movement and hide the stall.
    QTest::newRow("stalls after moving")
        << "slow.bin/:/1048576" << Reports{{0, 0, M}, {524288, 1500, M}, {524288, 3000, M}}
        << "slow.bin: 512.0 KiB of 1.0 MiB, stalled" << true << 0.0;
    // The last stretch did carry 75712 bytes in 500 ms, but an ended transfer has no present rate,
    // hence -1.0.
    QTest::newRow("cut off") << "slow.bin/:/1048576"
                             << Reports{{0, 0, M}, {524288, 1500, M}, {600000, 2000, Thread::Stopped}}
                             << "slow.bin: 585.9 KiB of 1.0 MiB, stopped" << false << -1.0;
    QTest::newRow("cancelled") << "slow.bin/:/1048576" << Reports{{0, 0, M}, {524288, 1500, Thread::Cancelled}}
                               << "slow.bin: 512.0 KiB of 1.0 MiB, cancelled" << false << -1.0;
    // The worker's reason comes after the state.
    QTest::newRow("cut off, with why")
        << "slow.bin/:/1048576"
        << Reports{{0, 0, M}, {524288, 1500, M},
                   {600000, 2000, Thread::Stopped, "Download of slow.bin cut off after 600000 of 1048576 bytes (connection lost)."}}
        << "slow.bin: 585.9 KiB of 1.0 MiB, stopped: Download of slow.bin cut off after 600000 of 1048576 bytes (connection lost)."
        << false << -1.0;
    // A read-only target takes the whole body and stores none of it.
    QTest::newRow("not stored")
        << "a.bin/:/1048576"
        << Reports{{0, 0, M}, {1048576, 900, Thread::Stopped, "Cannot write /ro/a.bin: Permission denied; its body is dropped."}}
        << "a.bin: 1.0 MiB of 1.0 MiB, stopped: Cannot write /ro/a.bin: Permission denied; its body is dropped." << false << -1.0;
    // The reason goes with the transfer it belongs to.
    QTest::newRow("again after a stop")
        << "a.bin/:/3000000" << Reports{{0, 0, M}, {10, 100, Thread::Stopped, "gone"}, {0, 0, M}}
        << "a.bin: 0 bytes of 2.9 MiB, no rate yet" << true << -1.0;
    // A second transfer of the same file starts afresh.
    QTest::newRow("again after the end")
        << "a.bin/:/3000000" << Reports{{0, 0, M}, {3000000, 1000, Thread::Done}, {0, 0, M}, {1000000, 2000, M}}
        << "a.bin: 976.6 KiB of 2.9 MiB, 500 kB/s, 4 s left" << true << 500e3;
}

// Replays a row's reports into a fresh PeerActivity, checking the end signal on the way and the
// record, its tooltip text and the change signals afterwards.
void tst_PeerActivity::reports()
{
    QFETCH(QString, item);
    QFETCH(Reports, reports);
    QFETCH(QString, text);
    QFETCH(bool, moving);
    QFETCH(double, rate);

    PeerActivity activity;
    // Both spies are in place before the first report, so the counts below cover every signal.
    QSignalSpy changed(&activity, &PeerActivity::transferChanged);
    QSignalSpy done(&activity, &PeerActivity::transferDone);
    int ends = 0;
    for (const Report& report : reports) {
        activity.report(Peer, Direction::Download, item, report.bytes, report.ms, report.phase, report.why);
        // Any phase but Moving ends the transfer. Checking inside the loop shows that transferDone
        // has been emitted by the time report() returns, with the phase that ended it.
        if (report.phase != Thread::Moving) {
            ++ends;
            QCOMPARE(done.count(), ends);
            QCOMPARE(done.last(), QVariantList({Peer, QVariant::fromValue(Direction::Download), item, report.phase}));
        }
    }
    const PeerActivity::Transfer transfer = activity.transfer(Peer, Direction::Download, item);
    QCOMPARE(TransferTip::text(transfer), text);
    QCOMPARE(transfer.isMoving(), moving);
    // QCOMPARE compares doubles with a small relative tolerance, so a rate that comes from a
    // division need not match to the last bit.
    QCOMPARE(transfer.bytesPerSecond(), rate);
    // One change per report, each naming the transfer.
    QCOMPARE(changed.count(), reports.size());
    for (const QList<QVariant>& signal : qAsConst(changed))
        QCOMPARE(signal, QVariantList({Peer, QVariant::fromValue(Direction::Download), item}));
    // Catches a transferDone sent by a Moving report after the last end, as in the rows that start
    // again, where the check in the loop doesn't run.
    QCOMPARE(done.count(), ends);
}

// Uses three of the four pairings of peer and direction and leaves uploads to OtherPeer untouched,
// to see what an unknown transfer looks like.
void tst_PeerActivity::directionsAndPeersApart()
{
    PeerActivity activity;
    const QString item = "a.bin/:/3000000";
    activity.report(Peer, Direction::Download, item, 0, 0, Thread::Moving);
    activity.report(Peer, Direction::Download, item, 1000000, 1000, Thread::Moving);
    // The same file going the other way, and to another peer, is another transfer.
    activity.report(Peer, Direction::Upload, item, 0, 0, Thread::Moving);
    activity.report(OtherPeer, Direction::Download, item, 3000000, 2000, Thread::Done);

    const PeerActivity::Transfer down = activity.transfer(Peer, Direction::Download, item);
    QCOMPARE(down.item, item);
    QCOMPARE(down.bytes, qint64(1000000));
    // No report passes a total; it comes from the size at the end of the item string.
    QCOMPARE(down.total, qint64(3000000));
    QCOMPARE(down.elapsedMs, qint64(1000));
    QCOMPARE(down.rate, 1e6);
    QCOMPARE(activity.transfer(Peer, Direction::Upload, item).bytes, qint64(0));
    QCOMPARE(activity.transfer(Peer, Direction::Upload, item).bytesPerSecond(), -1.0);
    QCOMPARE(activity.transfer(OtherPeer, Direction::Download, item).phase, int(Thread::Done));
    // Asking for an unknown transfer gives an empty record with phase -1.
    QVERIFY(activity.transfer(OtherPeer, Direction::Upload, item).item.isEmpty());
    QCOMPARE(activity.transfer(OtherPeer, Direction::Upload, item).phase, -1);
    // Two reports of the same transfer update one record rather than adding a second.
    QCOMPARE(activity.transfers(Peer, Direction::Download).size(), 1);
    QCOMPARE(activity.transfers(Peer, Direction::Upload).size(), 1);
    // Still none after the two lookups above: asking for a transfer doesn't create it.
    QCOMPARE(activity.transfers(OtherPeer, Direction::Upload).size(), 0);
}

namespace {
// One transfer with its reports in order, filled by position like Report.
struct Move
{
    QString peer;
    Direction direction;
    QString item;
    Reports reports;
};
using Moves = QList<Move>;
}
Q_DECLARE_METATYPE(Moves)

void tst_PeerActivity::movingNow_data()
{
    QTest::addColumn<Moves>("moves");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<double>("rate");

    const int M = Thread::Moving;
    const Direction down = Direction::Download;
    const Direction up = Direction::Upload;
    QTest::newRow("nothing") << Moves{} << 0 << 0 << -1.0;
    // A transfer counts as moving from its first report, before it has a rate.
    QTest::newRow("one download, no rate yet") << Moves{{Peer, down, "a/:/9", {{0, 0, M}}}} << 1 << 0 << -1.0;
    QTest::newRow("one download, 412 MB/s")
        << Moves{{Peer, down, "big.iso/:/6442450944", {{0, 0, M}, {GiB, 1500, M}, {GiB + 618000000, 3000, M}}}} << 1
        << 0 << 412e6;
    // 4000000 bytes in 1 s and 1000000 in 2 s add up to 4.5e6. The third has no rate yet and adds
    // nothing; its -1.0 must not go into the sum.
    QTest::newRow("rates add up")
        << Moves{{Peer, down, "a/:/90000000", {{0, 0, M}, {4000000, 1000, M}}},
                 {Peer, up, "b/:/90000000", {{0, 0, M}, {1000000, 2000, M}}},
                 {Peer, up, "c/:/90000000", {{0, 0, M}}}}
        << 1 << 2 << 4.5e6;
    // A known rate of nothing gives 0.0, unlike the -1.0 of a peer whose transfers have no rate at
    // all.
    QTest::newRow("stalled") << Moves{{Peer, up, "a/:/9", {{0, 0, M}, {0, 1500, M}}}} << 0 << 1 << 0.0;
    // One row for each way to end. With nothing left moving the sum is "no rate" again, not 0.0.
    QTest::newRow("ended ones do not count")
        << Moves{{Peer, down, "a/:/9", {{0, 0, M}, {9, 100, Thread::Done}}},
                 {Peer, up, "b/:/9", {{0, 0, M}, {3, 100, Thread::Stopped, "gone"}}},
                 {Peer, up, "c/:/9", {{0, 0, M}, {3, 100, Thread::Cancelled}}}}
        << 0 << 0 << -1.0;
    // The same item at both peers: OtherPeer's 4 MB/s must stay out of Peer's 1 MB/s.
    QTest::newRow("only this peer's")
        << Moves{{OtherPeer, down, "a/:/90000000", {{0, 0, M}, {4000000, 1000, M}}},
                 {Peer, down, "a/:/90000000", {{0, 0, M}, {1000000, 1000, M}}}}
        << 1 << 0 << 1e6;
}

void tst_PeerActivity::movingNow()
{
    QFETCH(Moves, moves);
    QFETCH(int, downloads);
    QFETCH(int, uploads);
    QFETCH(double, rate);

    PeerActivity activity;
    // The transfers are replayed one after another but still count as moving together, since each
    // stays in progress until a report ends it.
    for (const Move& move : moves) {
        for (const Report& report : move.reports)
            activity.report(move.peer, move.direction, move.item, report.bytes, report.ms, report.phase, report.why);
    }
    const PeerActivity::Moving now = activity.moving(Peer);
    QCOMPARE(now.downloads, downloads);
    QCOMPARE(now.uploads, uploads);
    QCOMPARE(now.bytesPerSecond, rate);
}

void tst_PeerActivity::forgetAndClear()
{
    PeerActivity activity;
    activity.report(Peer, Direction::Download, "a/:/9", 0, 0, Thread::Moving);
    activity.report(OtherPeer, Direction::Upload, "b/:/9", 0, 0, Thread::Moving);
    // Made after the two reports above, so it counts only what follows: the one report after
    // forget().
    QSignalSpy changed(&activity, &PeerActivity::transferChanged);

    activity.forget(Peer);
    QCOMPARE(activity.moving(Peer).downloads, 0);
    QVERIFY(activity.transfers(Peer, Direction::Download).isEmpty());
    // Forgetting one peer leaves the other's transfers in place.
    QCOMPARE(activity.moving(OtherPeer).uploads, 1);
    // A transfer of a peer seen again starts afresh, with no rate from before.
    activity.report(Peer, Direction::Download, "a/:/9", 5, 1000, Thread::Moving);
    // 5 bytes in 1000 ms, counted from zero: a first report that already has time on it gives a
    // rate at once.
    QCOMPARE(activity.transfer(Peer, Direction::Download, "a/:/9").bytesPerSecond(), 5.0);

    activity.clear();
    QCOMPARE(activity.moving(Peer).downloads, 0);
    QCOMPARE(activity.moving(OtherPeer).uploads, 0);
    // Forgetting says nothing: the views forget with the node.
    QCOMPARE(changed.count(), 1);
}

// News of a peer's files has its own signal, which carries the peer alone and leaves
// transferChanged silent.
void tst_PeerActivity::filesChanged()
{
    PeerActivity activity;
    QSignalSpy files(&activity, &PeerActivity::filesChanged);
    QSignalSpy changed(&activity, &PeerActivity::transferChanged);
    activity.reportFiles(Peer);
    activity.reportFiles(OtherPeer);
    QCOMPARE(files.count(), 2);
    QCOMPARE(files.at(0).at(0).toString(), Peer);
    QCOMPARE(files.at(1).at(0).toString(), OtherPeer);
    QCOMPARE(changed.count(), 0);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_PeerActivity)
#include "tst_PeerActivity.moc"
