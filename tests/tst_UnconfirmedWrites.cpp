// ctest-labels: unit
//
// What went out on an unconfirmed connection, on its own: kept while
// recording, sent again first on the connection that replaces it, filtered
// where a write must never reach the peer twice, and dropped with the queue.
#include <QTest>

#include "SendQueue.h"
#include "UnconfirmedWrites.h"

class tst_UnconfirmedWrites : public QObject
{
    Q_OBJECT

private slots:
    void init() { ran.clear(); }
    void replayRunsRecordedWritesFirst();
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
};

void tst_UnconfirmedWrites::replayRunsRecordedWritesFirst()
{
    // As a node whose new connection the peer never reads, replaced by the peer's own.
    SendQueue queue;
    UnconfirmedWrites kept(&queue);
    bool connected = true;
    queue.setReady([&] { return connected; });
    queue.post("before", recorder("before", SendQueue::Next));
    kept.record();
    queue.post("ping", recorder("ping", SendQueue::Next));
    queue.post("items", recorder("items", SendQueue::Next));
    connected = false;
    queue.post("waiting", recorder("waiting", SendQueue::Next));
    QCOMPARE(ran, QStringList({"before", "ping", "items"}));

    connected = true;
    kept.replay();
    QCOMPARE(ran, QStringList({"before", "ping", "items", "ping", "items", "waiting"}));
    QVERIFY(!kept.isRecording());

    // Once the peer has been heard on the line, nothing is kept to replay.
    kept.record();
    queue.post("word", recorder("word", SendQueue::Next));
    kept.forget();
    kept.replay();
    QCOMPARE(ran.size(), 7);
}

void tst_UnconfirmedWrites::replayLeavesOutWhatMustNotGoTwice()
{
    SendQueue queue;
    UnconfirmedWrites kept(&queue);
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
    UnconfirmedWrites kept(&queue);
    kept.record();
    queue.post("PING", recorder("ping", SendQueue::Next));
    queue.clear();
    QVERIFY(!kept.isRecording());
    QVERIFY(kept.forget().isEmpty());
}

QTEST_GUILESS_MAIN(tst_UnconfirmedWrites)
#include "tst_UnconfirmedWrites.moc"
