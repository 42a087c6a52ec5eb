// ctest-labels: unit;net
// ctest-lock: ports
// ctest-timeout: 180
//
// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: the
// signal reaches the event loop (TerminationSignals), and a whole copy of the
// program (the test driver) sent SIGTERM while it shares a file with a
// connected peer writes that peer's file, says BYE and exits with 0.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

#include "FakePeer.h"
#include "Messages.h"
#include "PrivateNetwork.h"
#include "TerminationSignals.h"

namespace {
const QHostAddress Peer("127.0.0.2");
constexpr int StepMs = 10000;
// The window waits at most 3 s for its goodbyes.
constexpr int EndMs = 15000;

// The signal's disposition now.
void (*handlerOf(int number))(int)
{
    struct sigaction now;
    sigaction(number, nullptr, &now);
    return now.sa_handler;
}
}

class tst_Signals : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesEventLoop_data();
    void signalReachesEventLoop();
    void handlersGoWithTheirOwner();
    void terminatedProgramSavesAndSaysGoodbye_data();
    void terminatedProgramSavesAndSaysGoodbye();
};

void tst_Signals::signalReachesEventLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_Signals::signalReachesEventLoop()
{
    QFETCH(int, number);
    // Ignored before, so that the second raise below, which acts as before,
    // does not end the test.
    std::signal(number, SIG_IGN);
    {
        TerminationSignals terminations;
        QSignalSpy spy(&terminations, &TerminationSignals::received);
        QVERIFY(handlerOf(number) != SIG_IGN);
        QCOMPARE(std::raise(number), 0);
        // Nothing is done inside the handler: it waits for the event loop.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(spy.at(0).at(0).toInt(), number);
        // After the first, the signal acts as before: a second one ends a
        // program whose orderly end hangs.
        QVERIFY(handlerOf(number) == SIG_IGN);
        QCOMPARE(std::raise(number), 0);
        QTest::qWait(100);
        QCOMPARE(spy.count(), 1);
    }
    std::signal(number, SIG_DFL);
}

void tst_Signals::handlersGoWithTheirOwner()
{
    for (int number : TerminationSignals::Handled)
        std::signal(number, SIG_IGN);
    {
        TerminationSignals outer;
        QSignalSpy outerSpy(&outer, &TerminationSignals::received);
        {
            // The newest is in charge.
            TerminationSignals inner;
            QSignalSpy innerSpy(&inner, &TerminationSignals::received);
            QCOMPARE(std::raise(SIGHUP), 0);
            QTRY_COMPARE_WITH_TIMEOUT(innerSpy.count(), 1, 5000);
            QCOMPARE(outerSpy.count(), 0);
        }
        // Gone: the one before takes over again.
        QCOMPARE(std::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(outerSpy.count(), 1, 5000);
        QCOMPARE(outerSpy.at(0).at(0).toInt(), int(SIGTERM));
    }
    for (int number : TerminationSignals::Handled) {
        QVERIFY(handlerOf(number) == SIG_IGN);
        std::signal(number, SIG_DFL);
    }
}

void tst_Signals::terminatedProgramSavesAndSaysGoodbye_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_Signals::terminatedProgramSavesAndSaysGoodbye()
{
    QFETCH(int, number);
    if (!PrivateNetwork::wasEntered())
        QSKIP("needs a private network (root): the copy binds the fixed ports");
    const QString driver = QCoreApplication::applicationDirPath() + "/driver/kestrelia-driver";
    QVERIFY2(QFileInfo(driver).isExecutable(), qPrintable(driver));

    QTemporaryDir home;
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    const QString shared = home.filePath("a.txt");
    {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("abc"), qint64(3));
    }

    QProcess copy;
    QByteArray output;
    connect(&copy, &QProcess::readyReadStandardOutput, [&] { output += copy.readAllStandardOutput(); });
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    copy.setProcessEnvironment(env);
    copy.start(driver, {"click:btStart", "wait-log:Listen IPv4 ok", "wait-log:Added new node",
                        "wait-log:Connection from " + Peer.toString(), "select-node:" + Peer.toString(),
                        "answer-files:" + shared, "click:btShare", "expect-local-count:1", "exec"});
    QVERIFY2(copy.waitForStarted(), qPrintable(copy.errorString()));
    const auto cleanup = qScopeGuard([&] {
        if (copy.state() != QProcess::NotRunning) {
            copy.kill();
            copy.waitForFinished();
        }
    });
    const auto said = [&](const QByteArray& text) { return output.contains(text); };

    // A HELLO from the peer, as its discovery would send it, then its connection.
    QTRY_VERIFY2_WITH_TIMEOUT(said("Listen IPv4 ok"), output.constData(), StepMs);
    QUdpSocket hello;
    QVERIFY(hello.bind(Peer, 0));
    QCOMPARE(hello.writeDatagram(QByteArray::number(int(HELLO)), QHostAddress::LocalHost, DiscoveryPort), qint64(1));
    QTRY_VERIFY2_WITH_TIMEOUT(said("Added new node"), output.constData(), StepMs);
    FakePeer peer(Peer);
    QVERIFY(peer.connectTo(QHostAddress::LocalHost, PeerPort));

    // The share's list reaches the peer, then the copy runs as the program does.
    QTRY_VERIFY2_WITH_TIMEOUT(peer.received().startsWith("1a.txt/:/3/;/"), output.constData(), StepMs);
    QTRY_VERIFY2_WITH_TIMEOUT(said("step: exec"), output.constData(), StepMs);
    peer.clearReceived();
    QCOMPARE(::kill(pid_t(copy.processId()), number), 0);

    QVERIFY2(copy.waitForFinished(EndMs), output.constData());
    output += copy.readAllStandardOutput();
    QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
    QVERIFY2(copy.exitCode() == 0, output.constData());
    QVERIFY2(said(": MainWindow : Closing on " + TerminationSignals::name(number).toUtf8() + "."), output.constData());
    QVERIFY2(said(": MainWindow : Closing Window."), output.constData());
    QVERIFY2(said("Config saved."), output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray::number(int(BYE)), 3000);

    // The peer's file holds the share.
    const QStringList written = QDir(home.filePath("Kestrelia")).entryList(QDir::Files);
    QCOMPARE(written.size(), 1);
    QSettings settings(home.filePath("Kestrelia/" + written.first()), QSettings::IniFormat);
    QCOMPARE(settings.value("Files/a.txt").toString(), shared);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Signals, false)
#include "tst_Signals.moc"
