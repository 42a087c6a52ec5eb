// ctest-labels: unit
//
// What becomes of a checksum, on its own: our sum answers the peer that asked,
// or is set beside the peer's with the lines that compare them; a sum that
// could not be made is never sent, and for a file never downloaded the line
// says so; one worker runs at a time, past the bound none is made, and once
// stopped no sum is used.
#include <QSignalSpy>
#include <QTest>

#include "ChecksumExchange.h"
#include "MQFileInfo.h"
#include "Thread.h"

namespace {
constexpr int WorkerTimeoutMs = 5000;

// A worker that reports a fixed sum, as the checksum worker would.
class FixedSum : public Thread
{
public:
    FixedSum(const QString& name, const QString& sum, const QString& remSum)
        : Thread(nullptr, nullptr, nullptr)
        , name(name)
        , sum(sum)
        , remSum(remSum)
    {
    }
    void run() override { emit crc(name, sum, remSum); }

private:
    QString name;
    QString sum;
    QString remSum;
};
}

class tst_ChecksumExchange : public QObject
{
    Q_OBJECT

private slots:
    void sumGoesWhereItBelongs_data();
    void sumGoesWhereItBelongs();
    void oneAtATimeAndBounded();
    void stoppedUsesNoSum();
};

void tst_ChecksumExchange::sumGoesWhereItBelongs_data()
{
    QTest::addColumn<bool>("compare");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("sum");
    QTest::addColumn<QString>("remSum");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("answers the peer") << false << true << "abc" << "" << QStringList{"a.txt abc"} << QStringList();
    // The worker said why already.
    QTest::newRow("unreadable, not answered") << false << true << "" << "" << QStringList() << QStringList();
    QTest::newRow("equal") << true << true << "abc" << "abc" << QStringList()
                           << QStringList({"2:File: a.txt", "2:abc (Remote)", "2:abc (Local) ", "2: Files are equal."});
    QTest::newRow("not equal") << true << true << "abc" << "abd" << QStringList()
                               << QStringList({"2:File: a.txt", "2:abd (Remote)", "2:abc (Local) ", "2: Files NOT equal!"});
    QTest::newRow("never downloaded") << true << false << "" << "abd" << QStringList()
                                      << QStringList{"3:" + ChecksumExchange::notDownloadedText("a.txt")};
    QTest::newRow("downloaded, unreadable") << true << true << "" << "abd" << QStringList() << QStringList();
}

void tst_ChecksumExchange::sumGoesWhereItBelongs()
{
    QFETCH(bool, compare);
    QFETCH(bool, downloaded);
    QFETCH(QString, sum);
    QFETCH(QString, remSum);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, lines);

    MQFileInfo offered(QStringList{"a.txt", "3"});
    MQFileInfo local(QString::fromUtf8(__FILE__));
    ChecksumExchange exchange;
    QStringList gotAnswers;
    QStringList gotLines;
    QList<int> types;
    connect(&exchange, &ChecksumExchange::answer, this,
            [&](const QString& name, const QString& ours) { gotAnswers << name + " " + ours; });
    connect(&exchange, &ChecksumExchange::said, this, [&](const QString& line, MTYPE type, MSNDR sender) {
        gotLines << QString::number(sender) + ":" + line;
        types << type;
    });
    auto* worker = new FixedSum("a.txt", sum, remSum);
    QSignalSpy finished(worker, &QThread::finished);
    QVERIFY(exchange.hasRoom("a.txt"));
    exchange.add(worker, downloaded ? &local : &offered, compare);
    QVERIFY(finished.wait(WorkerTimeoutMs));
    // The result comes by the event loop, from the worker's thread, posted before it finished.
    QCoreApplication::sendPostedEvents(&exchange, QEvent::MetaCall);
    QCOMPARE(gotAnswers, answers);
    QCOMPARE(gotLines, lines);
    for (int type : qAsConst(types))
        QCOMPARE(type, int(lines.first().startsWith("3:") ? ERROR : INFO));
    delete worker;
}

void tst_ChecksumExchange::oneAtATimeAndBounded()
{
    MQFileInfo local(QString::fromUtf8(__FILE__));
    ChecksumExchange exchange;
    QStringList answered;
    connect(&exchange, &ChecksumExchange::answer, this, [&](const QString& name, const QString&) { answered << name; });
    QStringList refused;
    connect(&exchange, &ChecksumExchange::said, this, [&](const QString& line, MTYPE type, MSNDR) {
        if (type == ERROR)
            refused << line;
    });
    QList<QPointer<Thread>> workers;
    // One runs, MaxWaiting wait: the next is not made.
    for (int i = 0; i <= ChecksumRunner::MaxWaiting; ++i) {
        QVERIFY(exchange.hasRoom("f"));
        auto* worker = new FixedSum("f" + QString::number(i), "s", "");
        workers << worker;
        exchange.add(worker, &local, false);
    }
    QVERIFY(!exchange.hasRoom("late.txt"));
    QCOMPARE(refused, QStringList{QString("ERROR: %1 checksums already wait; late.txt not checked.")
                                      .arg(ChecksumRunner::MaxWaiting)});
    // Each answer starts the next, in order.
    QStringList expected;
    for (int i = 0; i <= ChecksumRunner::MaxWaiting; ++i)
        expected << "f" + QString::number(i);
    QTRY_COMPARE_WITH_TIMEOUT(answered, expected, WorkerTimeoutMs);
    QVERIFY(exchange.hasRoom("late.txt"));
    for (const QPointer<Thread>& worker : qAsConst(workers)) {
        QVERIFY(worker->wait(WorkerTimeoutMs));
        delete worker;
    }
}

void tst_ChecksumExchange::stoppedUsesNoSum()
{
    MQFileInfo offered(QStringList{"a.txt", "3"});
    ChecksumExchange exchange;
    QSignalSpy answers(&exchange, &ChecksumExchange::answer);
    QSignalSpy lines(&exchange, &ChecksumExchange::said);
    auto* running = new FixedSum("a.txt", "", "abd");
    QPointer<Thread> waiting(new FixedSum("b.txt", "s", ""));
    QSignalSpy finished(running, &QThread::finished);
    exchange.add(running, &offered, true);
    exchange.add(waiting, &offered, false);
    // The node goes while the first still sums.
    exchange.stop();
    QVERIFY(finished.wait(WorkerTimeoutMs));
    QCoreApplication::sendPostedEvents(&exchange, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Freed unstarted; the running one's sum is not used, nor said to be missing.
    QVERIFY(!waiting);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(lines.count(), 0);
    delete running;
}

QTEST_GUILESS_MAIN(tst_ChecksumExchange)
#include "tst_ChecksumExchange.moc"
