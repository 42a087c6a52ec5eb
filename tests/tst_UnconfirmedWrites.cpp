// ctest-labels: unit
//
// What went out on an unconfirmed connection, on its own: kept while the
// owner says it records, sent again first on the connection that replaces it
// (and kept again while it still records), filtered where a write must never
// reach the peer twice, and dropped with the queue.
#include <QTest>

#include "SendQueue.h"
#include "UnconfirmedWrites.h"

class tst_UnconfirmedWrites : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ran.clear();
        recording = false;
    }
    void replayRunsRecordedWritesFirst();
    void replayWhileRecordingKeepsAgain();
    void replayLeavesOutWhatMustNotGoTwice();
    void clearedQueueForgets();

private:
    SendQueue::Write recorder(const QString& name, SendQueue::Pace pace)
    {
        return [this, name, pace] {
            ran << name;
            return pace;
        };
    }

    QStringList ran;
    // The owner's state: whether the peer has yet to confirm the connection.
    bool recording = false;
};

void tst_UnconfirmedWrites::replayRunsRecordedWritesFirst()
{
    // As a node whose new connection the peer never reads, replaced by the peer's own.
    SendQueue queue;
    UnconfirmedWrites kept(&queue, [this] { return recording; });
    bool connected = true;
    queue.setReady([&] { return connected; });
    queue.post("before", recorder("before", SendQueue::Next));
    recording = true;
    kept.record();
    queue.post("ping", recorder("ping", SendQueue::Next));
    queue.post("items", recorder("items", SendQueue::Next));
    connected = false;
    queue.post("waiting", recorder("waiting", SendQueue::Next));
    QCOMPARE(ran, QStringList({"before", "ping", "items"}));

    connected = true;
    // The replacing connection is confirmed: nothing that runs now is kept.
    recording = false;
    kept.replay();
    QCOMPARE(ran, QStringList({"before", "ping", "items", "ping", "items", "waiting"}));
    QVERIFY(kept.forget().isEmpty());

    // Once the peer has been heard on the line, nothing is kept to replay.
    recording = true;
    kept.record();
    queue.post("word", recorder("word", SendQueue::Next));
    kept.forget();
    kept.replay();
    QCOMPARE(ran.size(), 7);
}

void tst_UnconfirmedWrites::replayWhileRecordingKeepsAgain()
{
    // The peer refused ours and kept its own, which is unconfirmed too: what
    // goes again on it is kept again, for a refusal of that one.
    SendQueue queue;
    UnconfirmedWrites kept(&queue, [this] { return recording; });
    recording = true;
    kept.record();
    queue.post("PING", recorder("ping", SendQueue::Next));
    queue.post("ITEMS", recorder("items", SendQueue::Next));
    QVERIFY(kept.replay().isEmpty());
    QCOMPARE(ran, QStringList({"ping", "items", "ping", "items"}));
    QCOMPARE(kept.forget(), QStringList({"PING", "ITEMS"}));
    // Starting afresh forgets what was kept before.
    queue.post("BYE", recorder("bye", SendQueue::Next));
    kept.record();
    QVERIFY(kept.forget().isEmpty());
}

void tst_UnconfirmedWrites::replayLeavesOutWhatMustNotGoTwice()
{
    SendQueue queue;
    UnconfirmedWrites kept(&queue, [this] { return recording; });
    recording = true;
    kept.record();
    queue.post("PING", recorder("ping", SendQueue::Next));
    queue.post("NAME 'a'", recorder("name", SendQueue::Next));
    queue.post("FILE", recorder("file", SendQueue::Next));
    const QStringList notAgain = kept.replay([](const QString& what) { return what == "PING"; });
    QCOMPARE(notAgain, QStringList({"NAME 'a'", "FILE"}));
    QCOMPARE(ran, QStringList({"ping", "name", "file", "ping"}));
}

void tst_UnconfirmedWrites::clearedQueueForgets()
{
    SendQueue queue;
    UnconfirmedWrites kept(&queue, [this] { return recording; });
    recording = true;
    kept.record();
    queue.post("PING", recorder("ping", SendQueue::Next));
    queue.clear();
    QVERIFY(kept.forget().isEmpty());
    // Nothing is left to go again either.
    kept.replay();
    QCOMPARE(ran, QStringList({"ping"}));
}

QTEST_GUILESS_MAIN(tst_UnconfirmedWrites)
#include "tst_UnconfirmedWrites.moc"
