// ctest-labels: unit;slow
// ctest-timeout: 200
//
// The download request queue on its own: one request out at a time, in the
// order asked, the end of a request the peer never answers, and of one that
// was dropped before it was written.
#include <QSignalSpy>
#include <QTest>

#include "DownloadQueue.h"

class tst_DownloadQueue : public QObject
{
    Q_OBJECT

private slots:
    void oneAtATimeInOrder();
    void answeredRequestDoesNotTimeOut();
    void unansweredRequestEnds();
    void clearDropsWaitingAndCurrent();
    void droppedWrites_data();
    void droppedWrites();
    void sameNameAskedOnce_data();
    void sameNameAskedOnce();
};

void tst_DownloadQueue::oneAtATimeInOrder()
{
    DownloadQueue queue;
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request("a");
    queue.request("b");
    QCOMPARE(ready.count(), 1);
    QCOMPARE(queue.current(), QString("a"));
    QCOMPARE(queue.waitingCount(), 1);
    queue.finished();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(0).toString(), QString("b"));
    queue.finished();
    QVERIFY(queue.current().isEmpty());
    queue.request(QString());
    QCOMPARE(ready.count(), 2);
}

void tst_DownloadQueue::answeredRequestDoesNotTimeOut()
{
    DownloadQueue queue;
    QSignalSpy unanswered(&queue, &DownloadQueue::unanswered);
    queue.request("a");
    queue.sent();
    queue.answered();
    QVERIFY(!unanswered.wait(DownloadQueue::AnswerTimeoutMs + 1000));
    QCOMPARE(queue.current(), QString("a"));
}

void tst_DownloadQueue::unansweredRequestEnds()
{
    DownloadQueue queue;
    QSignalSpy unanswered(&queue, &DownloadQueue::unanswered);
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request("a");
    queue.request("b");
    // Not sent yet (the line was busy): no clock runs.
    QVERIFY(!unanswered.wait(DownloadQueue::AnswerTimeoutMs + 1000));
    queue.sent();
    QVERIFY(unanswered.wait(DownloadQueue::AnswerTimeoutMs + 2000));
    QCOMPARE(unanswered.at(0).at(0).toString(), QString("a"));
    // Its answer may still come: no later request goes out to be paired with it.
    QCOMPARE(unanswered.at(0).at(1).toStringList(), QStringList{"b"});
    QCOMPARE(ready.count(), 1);
    QVERIFY(queue.current().isEmpty());
    QCOMPARE(queue.waitingCount(), 0);
}

void tst_DownloadQueue::clearDropsWaitingAndCurrent()
{
    DownloadQueue queue;
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request("a");
    queue.request("b");
    queue.clear();
    QVERIFY(queue.current().isEmpty());
    QCOMPARE(queue.waitingCount(), 0);
    queue.finished();
    QCOMPARE(ready.count(), 1);
}

void tst_DownloadQueue::sameNameAskedOnce_data()
{
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("again");
    QTest::addColumn<bool>("taken");
    QTest::newRow("out") << QStringList{"a"} << "a" << false;
    QTest::newRow("waiting") << QStringList{"a", "b"} << "b" << false;
    QTest::newRow("another") << QStringList{"a", "b"} << "c" << true;
    QTest::newRow("empty") << QStringList{"a"} << "" << false;
}

void tst_DownloadQueue::droppedWrites_data()
{
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("requests");

    // Never written, so never answered: the next one goes out.
    QTest::newRow("dropped before it was written") << false << "b" << 2;
    // Its answer may still come: it is awaited, and the next one waits.
    QTest::newRow("written before the drop") << true << "a" << 1;
}

void tst_DownloadQueue::droppedWrites()
{
    QFETCH(bool, written);
    QFETCH(QString, current);
    QFETCH(int, requests);
    DownloadQueue queue;
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request("a");
    queue.request("b");
    if (written)
        queue.sent();
    queue.writesDropped();
    QCOMPARE(queue.current(), current);
    QCOMPARE(ready.count(), requests);
    QCOMPARE(ready.last().at(0).toString(), current);
}

void tst_DownloadQueue::sameNameAskedOnce()
{
    QFETCH(QStringList, asked);
    QFETCH(QString, again);
    QFETCH(bool, taken);
    DownloadQueue queue;
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    for (const QString& name : asked)
        QVERIFY(queue.request(name));
    QCOMPARE(queue.request(again), taken);
    QCOMPARE(queue.waitingCount(), asked.size() - 1 + (taken ? 1 : 0));
    // Each name goes out once, in the order asked.
    QStringList sent;
    while (!queue.current().isEmpty()) {
        sent << queue.current();
        queue.finished();
    }
    QCOMPARE(sent, taken ? asked + QStringList{again} : asked);
    QCOMPARE(ready.count(), sent.size());
    // Over: it may be asked for again.
    QVERIFY(queue.request(asked.first()));
}

QTEST_GUILESS_MAIN(tst_DownloadQueue)
#include "tst_DownloadQueue.moc"
