// The checksum runner on its own: one worker at a time, the others started in
// order as each finishes, a bound on how many wait, and waiting ones freed on stop.
#include <QSignalSpy>
#include <QTest>

#include "ChecksumRunner.h"

namespace {
// A worker that does nothing but finish; run() tells whether it ran.
class Idle : public Thread
{
public:
    explicit Idle(QStringList* ran, const QString& name)
        : Thread(nullptr, nullptr, nullptr)
        , ran(ran)
        , name(name)
    {
    }
    void run() override { ran->append(name); }

private:
    QStringList* ran;
    QString name;
};
}

class tst_ChecksumRunner : public QObject
{
    Q_OBJECT

private slots:
    void oneAtATimeInOrder();
    void boundOnWaiting();
    void skipsFreedAndStops();
};

void tst_ChecksumRunner::oneAtATimeInOrder()
{
    QStringList ran;
    Idle a(&ran, "a"), b(&ran, "b"), c(&ran, "c");
    ChecksumRunner runner;
    runner.add(&a);
    runner.add(&b);
    runner.add(&c);
    QVERIFY(a.wait(5000));
    // b and c were made but not started.
    QCOMPARE(ran, QStringList{"a"});
    QVERIFY(!b.isRunning() && !b.isFinished());
    QCOMPARE(runner.waiting(), 2);
    runner.done();
    QVERIFY(b.wait(5000));
    QCOMPARE(ran, QStringList({"a", "b"}));
    runner.done();
    QVERIFY(c.wait(5000));
    QCOMPARE(ran, QStringList({"a", "b", "c"}));
    runner.done();
    QCOMPARE(runner.running(), nullptr);
}

void tst_ChecksumRunner::boundOnWaiting()
{
    QStringList ran;
    QList<Idle*> workers;
    ChecksumRunner runner;
    QVERIFY(!runner.isFull());
    for (int i = 0; i <= ChecksumRunner::MaxWaiting; ++i) {
        QVERIFY(!runner.isFull());
        workers << new Idle(&ran, QString::number(i));
        runner.add(workers.last());
    }
    // One runs, MaxWaiting wait: the next is refused.
    QVERIFY(runner.isFull());
    runner.done();
    QVERIFY(!runner.isFull());
    for (Idle* worker : workers)
        worker->wait(5000);
    qDeleteAll(workers);
    runner.stop();
}

void tst_ChecksumRunner::skipsFreedAndStops()
{
    QStringList ran;
    Idle a(&ran, "a"), c(&ran, "c");
    auto* b = new Idle(&ran, "b");
    ChecksumRunner runner;
    runner.add(&a);
    runner.add(b);
    runner.add(&c);
    QVERIFY(a.wait(5000));
    // A waiting worker its node freed meanwhile is passed over.
    delete b;
    runner.done();
    QVERIFY(c.wait(5000));
    QCOMPARE(ran, QStringList({"a", "c"}));
    runner.done();

    // Stop frees what still waits, unstarted.
    auto* d = new Idle(&ran, "d");
    auto* e = new Idle(&ran, "e");
    runner.add(d);
    runner.add(e);
    QPointer<Thread> waiting(e);
    runner.stop();
    QCOMPARE(runner.running(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!waiting);
    QVERIFY(d->wait(5000));
    delete d;
    QCOMPARE(ran, QStringList({"a", "c", "d"}));
}

QTEST_GUILESS_MAIN(tst_ChecksumRunner)
#include "tst_ChecksumRunner.moc"
