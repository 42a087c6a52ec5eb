// ctest-labels: slow;net
// ctest-lock: ports
// ctest-timeout: 120
//
// The liveness timers in real time: a peer that stops announcing itself goes
// on HOLD after 15 s and is removed 15 s later, unless a HELLO comes first.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"

namespace {
const QString HoldLine = ":\t Hold timer timedout. Putting on HOLD.";
const QString DeathLine = ":\t Death timer timedout, asking for remove.";
constexpr int PeriodMs = 15000;
// Coarse timers may fire up to 5 % early.
constexpr int EarliestMs = PeriodMs * 95 / 100;
}

class tst_NodeTimers : public QObject
{
    Q_OBJECT

private slots:
    void silentPeerHeldThenRemoved();
};

void tst_NodeTimers::silentPeerHeldThenRemoved()
{
    QTemporaryDir home;
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    MainWindow window(nullptr);
    LogCapture logs(&window);
    Manager* manager = window.manager();

    // Two silent peers: one is rescued by a HELLO while on HOLD, the other is not.
    const QHostAddress rescuedAddr("127.0.0.2");
    const QHostAddress silentAddr("127.0.0.3");
    FakePeer silentPeer(silentAddr);
    QVERIFY(silentPeer.listen());
    FakePeer rescuedPeer(rescuedAddr);
    QVERIFY(rescuedPeer.listen());

    QElapsedTimer clock;
    clock.start();
    announce(manager, rescuedAddr);
    announce(manager, silentAddr);
    Node* rescued = manager->findNode(rescuedAddr);
    Node* silent = manager->findNode(silentAddr);
    QVERIFY(rescued && silent);
    const QString rescuedName = rescued->getName();
    const QString silentName = silent->getName();

    // t = 15 s: both on HOLD, straight from NEW.
    QVERIFY2(LogCapture::waitUntil([&] { return logs.messagesFrom(silentName).contains(HoldLine)
                                                && logs.messagesFrom(rescuedName).contains(HoldLine); },
                                   PeriodMs + 3000),
             qPrintable(logs.dump()));
    const qint64 heldAt = clock.elapsed();
    QVERIFY2(heldAt >= EarliestMs, qPrintable(QString("on HOLD after %1 ms").arg(heldAt)));
    QCOMPARE(rescued->getState(), HOLD);
    QCOMPARE(silent->getState(), HOLD);

    // t = 18 s: a HELLO for one of them. Its hold timer has run out, so the
    // remaining time reads -0.001. The delay puts its stale death time (t = 30 s)
    // well before its next HOLD (t = 33 s).
    QTest::qWait(3000);
    int mark = logs.mark();
    manager->checkNode(rescuedAddr);
    QVERIFY2(logs.messagesFrom(rescuedName, mark).contains("\t Resetting timer at value -0.001"),
             qPrintable(logs.dump(mark)));
    QCOMPARE(rescued->getState(), ACTIVE);

    // t = 30 s: the other is removed, and says goodbye.
    QVERIFY2(logs.waitFor(silentAddr.toString() + " removed.", PeriodMs + 3000), qPrintable(logs.dump()));
    QVERIFY2(clock.elapsed() - heldAt >= EarliestMs,
             qPrintable(QString("removed %1 ms after HOLD").arg(clock.elapsed() - heldAt)));
    QVERIFY(LogCapture::inOrder(logs.messagesFrom(silentName), {HoldLine, DeathLine}));
    QVERIFY(!manager->findNode(silentAddr));
    QTRY_COMPARE_WITH_TIMEOUT(silentPeer.received(), QByteArray("7"), 3000);

    // t = 33 s: the rescued one goes on HOLD again; its old death timer never fired.
    mark = logs.mark();
    QVERIFY2(logs.waitFor(HoldLine, 6000, mark), qPrintable(logs.dump(mark)));
    QCOMPARE(manager->findNode(rescuedAddr), rescued);
    QVERIFY2(!logs.messagesFrom(rescuedName).contains(DeathLine), qPrintable(logs.dump()));
    QVERIFY2(rescuedPeer.received().isEmpty(), qPrintable(logs.dump()));

    manager->clearNodes();
}

QTEST_MAIN_PRIVATE_NETWORK(tst_NodeTimers, false)
#include "tst_NodeTimers.moc"
