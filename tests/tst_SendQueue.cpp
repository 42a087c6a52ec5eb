// ctest-labels: unit
//
// The paced send queue on its own: order, the pause after a word or a list,
// counted from when the written bytes are at the peer (whether or not a
// command waits, and across a worker's turn with the socket), and holding
// while a worker has the socket.
#include <QElapsedTimer>
#include <QTest>

#include "SendQueue.h"

class tst_SendQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsAtOnceWhenFree();
    void pauseAfter_data();
    void pauseAfter();
    void pauseCountsFromLastByteSent_data();
    void pauseCountsFromLastByteSent();
    void holdsWhileLent();
    void writeThatPostsRunsAfter();
    void clearDropsWaiting();
    void waitsUntilReady();
    void fullQueueRefuses();

private:
    // Records each write's name and when it ran.
    SendQueue::Write recorder(const QString& name, SendQueue::Pace pace)
    {
        return [this, name, pace] {
            ran << name;
            at << clock.elapsed();
            return pace;
        };
    }

    QStringList ran;
    QList<qint64> at;
    QElapsedTimer clock;

private slots:
    void init()
    {
        ran.clear();
        at.clear();
        clock.start();
    }
};

void tst_SendQueue::runsAtOnceWhenFree()
{
    SendQueue queue;
    queue.post("ping", recorder("ping", SendQueue::Next));
    queue.post("bye", recorder("bye", SendQueue::Next));
    QCOMPARE(ran, QStringList({"ping", "bye"}));
    QVERIFY(queue.isEmpty());
}

void tst_SendQueue::pauseAfter_data()
{
    QTest::addColumn<int>("pace");
    QTest::addColumn<int>("gapMs");

    QTest::newRow("word") << int(SendQueue::Word) << SendQueue::WordGapMs;
    QTest::newRow("item list") << int(SendQueue::List) << SendQueue::ListGapMs;
}

void tst_SendQueue::pauseAfter()
{
    QFETCH(int, pace);
    QFETCH(int, gapMs);

    SendQueue queue;
    queue.post("name", recorder("name", SendQueue::Pace(pace)));
    queue.post("crc", recorder("crc", SendQueue::Next));
    queue.post("ping", recorder("ping", SendQueue::Next));
    QCOMPARE(ran, QStringList{"name"});
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList({"name", "crc", "ping"}), gapMs + 2000);
    QVERIFY2(at.at(1) - at.at(0) >= gapMs, qPrintable(QString::number(at.at(1) - at.at(0))));
    // What follows a plain command goes at once.
    QVERIFY(at.at(2) - at.at(1) < 100);
}

void tst_SendQueue::pauseCountsFromLastByteSent_data()
{
    QTest::addColumn<bool>("postedLate");
    QTest::addColumn<bool>("lentMeanwhile");

    QTest::newRow("next command waits meanwhile") << false << false;
    // Nothing waits while the bytes are on their way: the queue watches them all the same.
    QTest::newRow("next command posted once they are there") << true << false;
    // A worker has the socket when they arrive: when that was is not known.
    QTest::newRow("they arrive while a worker has the socket") << true << true;
}

void tst_SendQueue::pauseCountsFromLastByteSent()
{
    QFETCH(bool, postedLate);
    QFETCH(bool, lentMeanwhile);

    SendQueue queue;
    qint64 unsent = 1000;
    // The last time the queue saw bytes still unsent: the quiet counts from
    // there (on a loaded machine its polls may come late).
    qint64 sentAt = 0;
    queue.setUnsentBytes([&] {
        if (unsent > 0)
            sentAt = clock.elapsed();
        return unsent;
    });
    queue.post("word", recorder("word", SendQueue::Word));
    if (!postedLate)
        queue.post("next", recorder("next", SendQueue::Next));
    if (lentMeanwhile)
        queue.hold();
    // Longer than the pause, as a link that is down holds the bytes.
    QTest::qWait(SendQueue::WordGapMs + 300);
    QCOMPARE(ran, QStringList{"word"});
    unsent = 0;
    qint64 quietFrom = sentAt;
    if (lentMeanwhile) {
        quietFrom = clock.elapsed();
        queue.release(SendQueue::Next);
    }
    if (postedLate) {
        QTest::qWait(300);
        queue.post("next", recorder("next", SendQueue::Next));
        QCOMPARE(ran, QStringList{"word"});
    }
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList({"word", "next"}), SendQueue::WordGapMs + 2000);
    QVERIFY2(at.at(1) - quietFrom >= SendQueue::WordGapMs - SendQueue::UnsentPollMs,
             qPrintable(QString::number(at.at(1) - quietFrom)));
}

void tst_SendQueue::holdsWhileLent()
{
    SendQueue queue;
    queue.post("items", recorder("items", SendQueue::Lent));
    queue.post("ping", recorder("ping", SendQueue::Next));
    QTest::qWait(200);
    QCOMPARE(ran, QStringList{"items"});
    QVERIFY(queue.isHeld());
    // Back from a plain transfer: at once. A receiving worker holds it too.
    queue.release(SendQueue::Next);
    QCOMPARE(ran, QStringList({"items", "ping"}));
    queue.hold();
    queue.post("pong", recorder("pong", SendQueue::Next));
    QCOMPARE(ran.size(), 2);
    // Back from writing a list: what waited keeps clear of it too.
    queue.release(SendQueue::List);
    queue.post("late", recorder("late", SendQueue::Next));
    QCOMPARE(ran.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList({"items", "ping", "pong", "late"}), SendQueue::ListGapMs + 2000);
}

void tst_SendQueue::writeThatPostsRunsAfter()
{
    SendQueue queue;
    queue.post("first", [&] {
        ran << "first";
        queue.post("posted inside", recorder("posted inside", SendQueue::Next));
        ran << "first done";
        return SendQueue::Next;
    });
    queue.post("second", recorder("second", SendQueue::Next));
    // Never one write inside another.
    QCOMPARE(ran, QStringList({"first", "first done", "posted inside", "second"}));
}

void tst_SendQueue::clearDropsWaiting()
{
    SendQueue queue;
    queue.post("word", recorder("word", SendQueue::Word));
    queue.post("dropped", recorder("dropped", SendQueue::Next));
    queue.post("bye", recorder("bye", SendQueue::Next));
    QCOMPARE(queue.clear(), QStringList({"dropped", "bye"}));
    QTest::qWait(SendQueue::WordGapMs + 300);
    QCOMPARE(ran, QStringList{"word"});
}

void tst_SendQueue::waitsUntilReady()
{
    // As a node whose connection is still being made.
    SendQueue queue;
    bool connected = false;
    int asked = 0;
    queue.setReady([&] {
        ++asked;
        return connected;
    });
    queue.post("ping", recorder("ping", SendQueue::Next));
    queue.post("bye", recorder("bye", SendQueue::Next));
    QVERIFY(ran.isEmpty());
    QVERIFY(asked > 0);
    connected = true;
    queue.drain();
    QCOMPARE(ran, QStringList({"ping", "bye"}));
}

void tst_SendQueue::fullQueueRefuses()
{
    SendQueue queue;
    queue.hold();
    for (int i = 0; i < SendQueue::MaxWaiting; ++i)
        QVERIFY(queue.post("ping", recorder("ping", SendQueue::Next)));
    QVERIFY(!queue.post("refused", recorder("refused", SendQueue::Next)));
    queue.release();
    QCOMPARE(ran.size(), SendQueue::MaxWaiting);
    QVERIFY(!ran.contains("refused"));
    // Room again once what waited has gone out.
    QVERIFY(queue.post("later", recorder("later", SendQueue::Next)));
    QCOMPARE(ran.last(), QString("later"));
}

QTEST_GUILESS_MAIN(tst_SendQueue)
#include "tst_SendQueue.moc"
