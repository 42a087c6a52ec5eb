// ctest-labels: unit;slow
// ctest-timeout: 200
//
// The download request queue on its own: one request out at a time, in the
// order asked, and the end of a request the peer never answers.
#include <QSignalSpy>
#include <QTest>

#include "DownloadQueue.h"
#include "MQFileInfo.h"

class tst_DownloadQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<MQFileInfo*>(); }
    void oneAtATimeInOrder();
    void answeredRequestDoesNotTimeOut();
    void unansweredRequestEnds();
    void refersToWaitingAndCurrent();
};

void tst_DownloadQueue::oneAtATimeInOrder()
{
    MQFileInfo a(QStringList{"a", "1"});
    MQFileInfo b(QStringList{"b", "2"});
    DownloadQueue queue;
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request(&a);
    queue.request(&b);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(queue.current(), &a);
    QCOMPARE(queue.waitingCount(), 1);
    queue.finished();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(0).value<MQFileInfo*>(), &b);
    queue.finished();
    QVERIFY(!queue.current());
    queue.request(nullptr);
    QCOMPARE(ready.count(), 2);
}

void tst_DownloadQueue::answeredRequestDoesNotTimeOut()
{
    MQFileInfo a(QStringList{"a", "1"});
    DownloadQueue queue;
    QSignalSpy unanswered(&queue, &DownloadQueue::unanswered);
    queue.request(&a);
    queue.sent();
    queue.answered();
    QVERIFY(!unanswered.wait(DownloadQueue::AnswerTimeoutMs + 1000));
    QCOMPARE(queue.current(), &a);
}

void tst_DownloadQueue::unansweredRequestEnds()
{
    MQFileInfo a(QStringList{"a", "1"});
    MQFileInfo b(QStringList{"b", "2"});
    DownloadQueue queue;
    QSignalSpy unanswered(&queue, &DownloadQueue::unanswered);
    QSignalSpy ready(&queue, &DownloadQueue::requestReady);
    queue.request(&a);
    queue.request(&b);
    // Not sent yet (the line was busy): no clock runs.
    QVERIFY(!unanswered.wait(DownloadQueue::AnswerTimeoutMs + 1000));
    queue.sent();
    QVERIFY(unanswered.wait(DownloadQueue::AnswerTimeoutMs + 2000));
    QCOMPARE(unanswered.at(0).at(0).value<MQFileInfo*>(), &a);
    // The next request goes out.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(queue.current(), &b);
}

void tst_DownloadQueue::refersToWaitingAndCurrent()
{
    MQFileInfo a(QStringList{"a", "1"});
    MQFileInfo b(QStringList{"b", "2"});
    MQFileInfo c(QStringList{"c", "3"});
    DownloadQueue queue;
    queue.request(&a);
    queue.request(&b);
    QVERIFY(queue.refersTo(&a) && queue.refersTo(&b) && !queue.refersTo(&c));
    queue.clear();
    QVERIFY(!queue.refersTo(&a) && !queue.refersTo(&b));
    QVERIFY(!queue.current());
}

QTEST_GUILESS_MAIN(tst_DownloadQueue)
#include "tst_DownloadQueue.moc"
