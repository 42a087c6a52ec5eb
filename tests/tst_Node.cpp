// ctest-labels: unit;net
// ctest-lock: ports
//
// A peer node against a fake peer on 127.0.0.2: connecting, the command
// bytes and words it reads, its liveness slots, its log relay and the
// address it connects to.
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <memory>

#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"
#include "WindowFixture.h"

Q_DECLARE_METATYPE(QHostAddress)

namespace {
const QHostAddress Peer("127.0.0.2");
// A word ends after a quiet second; one read takes about two.
constexpr int WordReadMs = 5000;
}

class tst_Node : public PeerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstSendConnects();
    void refusedConnectionTriedAgain();
    void closedConnectionReconnects();
    void uncertainCloseSendsNoRequestAgain();
    void failedConnectionDropsWhatWaited_data();
    void failedConnectionDropsWhatWaited();
    void receivedCommand_data();
    void receivedCommand();
    void byeWithBytesBehindIt();
    void floodHandledInSlices();
    void unrequestedBodyDropped();
    void word_data();
    void word();
    void wordBound_data();
    void wordBound();
    void wordThatNeverEnds();
    void resetAndHold();
    void holdStraightFromNew();
    void removeIsDeferred();
    void progressRelayAddsAddress();
    void otherTypesRelayedUnchanged_data();
    void otherTypesRelayedUnchanged();
    void getAddr_data();
    void getAddr();

private:
    QString name() const { return node->getName(); }
    QStringList nodeMessages(int from) const { return logs->messagesFrom(name(), from); }

    QTemporaryDir files;
};

void tst_Node::initTestCase()
{
    QVERIFY2(files.isValid(), qPrintable(files.errorString()));
    WindowFixture::initTestCase();
}

void tst_Node::init()
{
    QVERIFY(addPeerNode(Peer));
}

void tst_Node::cleanup()
{
    dropPeer();
}

void tst_Node::firstSendConnects()
{
    int mark = logs->mark();
    node->sendPing();
    // The window does not wait for the connection: the ping goes once it is made.
    QCOMPARE(nodeMessages(mark), QStringList{"Conecting to 127.0.0.2"});
    const QStringList expected{"Conecting to 127.0.0.2", "Socket should be connected.", "Socket is connected.",
                               "Connected!", "\t Sending PING."};
    QVERIFY2(logs->waitFor("\t Sending PING.", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(nodeMessages(mark) == expected, qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
    QVERIFY(node->isConnected());

    // Connected now: the next send just writes.
    mark = logs->mark();
    node->sendPing();
    QVERIFY2(nodeMessages(mark) == QStringList{"\t Sending PING."}, qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("22"), 3000);
    QCOMPARE(peer->connectionCount(), 1);
}

void tst_Node::closedConnectionReconnects()
{
    QVERIFY(connectNode());
    peer->closeConnection();
    QTRY_VERIFY2_WITH_TIMEOUT(!node->isConnected(), "the node did not notice the peer close", 3000);

    const int mark = logs->mark();
    node->sendPing();
    // The peer closed ours before it said anything on it, as a peer that
    // refuses it does: the first ping goes again, after a pause, and the new
    // one behind it.
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("22"), 8000);
    QCOMPARE(peer->connectionCount(), 2);
    QVERIFY2(logs->has("Conecting to 127.0.0.2", mark), qPrintable(logs->dump(mark)));
}

void tst_Node::uncertainCloseSendsNoRequestAgain()
{
    QVERIFY(connectNode());
    const int listed = logs->mark();
    peer->send("1x.bin/:/10/;/");
    QVERIFY2(logs->waitFor("Received items: 1", 5000, listed), qPrintable(logs->dump(listed)));
    peer->closeConnection();
    QTRY_VERIFY2_WITH_TIMEOUT(!node->isConnected(), "the node did not notice the peer close", 3000);

    // The request goes on a new connection, which the peer closes without a
    // word: it may have read the request (say its own answer timer cut the
    // line), so it must not get it twice; the ping may go again.
    const int mark = logs->mark();
    peer->clearReceived();
    node->sendPing();
    node->downloadFile("x.bin");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("23x.bin"), 3000);
    QCOMPARE(peer->connectionCount(), 2);
    peer->abortConnection();
    QVERIFY2(logs->waitFor("The connection closed before the peer answered on it; not sent again: NAME 'x.bin'.",
                           8000, mark),
             qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("23x.bin2"), 5000);
    QCOMPARE(peer->connectionCount(), 3);
    // The request still waits for its answer.
    QVERIFY(node->requestedFile());
}

void tst_Node::failedConnectionDropsWhatWaited_data()
{
    QTest::addColumn<QString>("address");

    // Nothing listens there.
    QTest::newRow("refused") << "127.0.0.5";
    // No route in this test's own network: only its loopback exists.
    QTest::newRow("unreachable") << "10.99.0.2";
}

void tst_Node::failedConnectionDropsWhatWaited()
{
    QFETCH(QString, address);
    if (address.startsWith("10.") && !PrivateNetwork::wasEntered())
        QSKIP("needs the test's own network namespace (root)");

    Node* lonely = hello(QHostAddress(address));
    QVERIFY(lonely);
    const int mark = logs->mark();
    lonely->sendPing();
    lonely->sendWord("x");
    QVERIFY2(logs->waitForContaining("ERROR: Cannot connect to " + address, 12000, mark),
             qPrintable(logs->dump(mark)));
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().endsWith("; not sent: PING, 'x'."), qPrintable(errors.first()));
    // A command is either written or reported: never logged as sent.
    QVERIFY(!logs->has("\t Sending PING.", mark));
    QVERIFY(!lonely->isConnected());
}

void tst_Node::refusedConnectionTriedAgain()
{
    // The peer closes our first connection unread, as a peer does that still
    // holds one of its own, and takes the next.
    peer->stopListening();
    QTcpServer refuser;
    QVERIFY2(refuser.listen(Peer, PeerPort), qPrintable(refuser.errorString()));
    int accepted = 0;
    std::unique_ptr<QTcpSocket> taken;
    QByteArray received;
    connect(&refuser, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = refuser.nextPendingConnection()) {
            if (++accepted == 1) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setParent(nullptr);
            taken.reset(socket);
            connect(socket, &QTcpSocket::readyRead, this, [&received, socket] { received += socket->readAll(); });
        }
    });

    const int mark = logs->mark();
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("2"), 8000);
    QCOMPARE(accepted, 2);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    // Once the peer has the line, further commands go on it as usual.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("22"), 3000);
    QCOMPARE(accepted, 2);
}

void tst_Node::receivedCommand_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");

    const QString unknown = "Unknown msg ! ";
    QTest::newRow("PING") << QByteArray("2") << QStringList{"Received PING."};
    QTest::newRow("HELLO is not a peer command") << QByteArray("0") << QStringList{unknown};
    QTest::newRow("ACK is never sent") << QByteArray("8") << QStringList{unknown};
    QTest::newRow("9") << QByteArray("9") << QStringList{unknown};
    QTest::newRow("letter") << QByteArray("x") << QStringList{unknown};
    QTest::newRow("zero byte") << QByteArray(1, '\0') << QStringList{unknown};
    QTest::newRow("FILE without a request") << QByteArray("4")
                                            << QStringList({"Received FILE.", "Requested file not set!"});
    // Every buffered byte is read, not just the one that raised the notification.
    QTest::newRow("two PINGs in one segment") << QByteArray("22") << QStringList({"Received PING.", "Received PING."});
    QTest::newRow("PING, unknown, PING") << QByteArray("2x2")
                                         << QStringList({"Received PING.", unknown, "Received PING."});
}

void tst_Node::receivedCommand()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);

    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send(bytes);
    QVERIFY2(LogCapture::waitUntil([&] { return nodeMessages(mark).size() >= messages.size(); }, 2000),
             qPrintable(logs->dump(mark)));
    QVERIFY2(nodeMessages(mark) == messages, qPrintable(logs->dump(mark)));
    // Nothing is answered.
    QCOMPARE(peer->received(), QByteArray());
}

void tst_Node::byeWithBytesBehindIt()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    // The node goes on BYE; what follows it must not be read by a node on its way out.
    peer->send("722");
    QVERIFY2(logs->waitFor("127.0.0.2 removed.", 5000, mark), qPrintable(logs->dump(mark)));
    QVERIFY(!manager()->findNode(Peer));
    node = nullptr;
    QCOMPARE(logs->count("Received BYE .", mark), 1);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("7"), 3000);
}

void tst_Node::floodHandledInSlices()
{
    QVERIFY(connectNode());
    // Each command logs a line; between two turns of the event loop only a
    // slice of the flood may be handled, or the window freezes while it lasts.
    constexpr int Flood = 50000;
    constexpr int MostPerTurn = 5000;
    QListWidget* lines = logs->list();
    const int start = lines->count();
    int last = start;
    int largest = 0;
    qint64 longestTurnMs = 0;
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    QTimer turn;
    turn.setInterval(0);
    connect(&turn, &QTimer::timeout, this, [&] {
        largest = qMax(largest, lines->count() - last);
        last = lines->count();
        longestTurnMs = qMax(longestTurnMs, sinceTurn.restart());
    });
    turn.start();
    peer->send(QByteArray(Flood, '2'));
    const bool all = LogCapture::waitUntil([&] { return lines->count() - start >= Flood; }, 60000);
    turn.stop();
    // A figure, not a bound: the bound is on the work per turn above.
    qInfo("%d commands; at most %d per turn; longest turn %lld ms", Flood, largest, longestTurnMs);
    QVERIFY2(all, qPrintable(QString("%1 of %2 commands logged").arg(lines->count() - start).arg(Flood)));
    QVERIFY2(largest <= MostPerTurn, qPrintable(QString("%1 commands handled in one turn").arg(largest)));
    QCOMPARE(logs->count("Received PING.", start), Flood);
}

void tst_Node::unrequestedBodyDropped()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    // Without a pending request nobody wants the body, and nothing tells
    // where it ends: its bytes, which look like a BYE and a PING here, must
    // not be read as commands, so the connection goes at once.
    peer->send("4" + QByteArray("2727"));
    QVERIFY2(logs->waitFor("Requested file not set!", 3000, mark), qPrintable(logs->dump(mark)));
    QTRY_VERIFY2_WITH_TIMEOUT(peer->disconnectCount() == 1, "the connection was not dropped", 3000);
    QCOMPARE(logs->count("Requested file not set!", mark), 1);
    QVERIFY2(!logs->has("Received PING.", mark) && !logs->has("Received BYE .", mark), qPrintable(logs->dump(mark)));
    QVERIFY(manager()->findNode(Peer));

    // The next command goes out on a new connection.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
    QCOMPARE(peer->connectionCount(), 2);
}

void tst_Node::word_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<QString>("word");

    QTest::newRow("NAME word in two segments") << QByteArray("3abc") << QByteArray("def") << 400 << "abcdef";
    // A sender must keep quiet for a second after a word; a command sent sooner joins it.
    QTest::newRow("command within the quiet second joins") << QByteArray("3abc") << QByteArray("2") << 500 << "abc2";
    QTest::newRow("word after its command byte") << QByteArray("3") << QByteArray("late.txt") << 600 << "late.txt";
    QTest::newRow("empty word") << QByteArray("3") << QByteArray() << 0 << "";
    QTest::newRow("zero byte cuts the word") << QByteArray("3ab\0cd", 6) << QByteArray() << 0 << "ab";
    QTest::newRow("utf-8 word") << QByteArray("3") + QString::fromUtf8("Grüße.txt").toUtf8() << QByteArray() << 0
                                << QString::fromUtf8("Grüße.txt");
    QTest::newRow("CRC word") << QByteArray("5report.pdf") << QByteArray() << 0 << "report.pdf";
}

void tst_Node::word()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, later);
    QFETCH(int, laterMs);
    QFETCH(QString, word);

    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send(first);
    if (!later.isEmpty())
        peer->sendLater(later, laterMs);
    // However the request is answered, its line names the word it read in quotes.
    const QString quoted = "'" + word + "'";
    QVERIFY2(logs->waitForContaining(quoted, WordReadMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing(quoted, mark).size(), 1);
    QVERIFY2(!logs->has("Received PING.", mark), qPrintable(logs->dump(mark)));

    // The word is over: the next byte is a command again.
    const int after = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 2000, after), qPrintable(logs->dump(mark)));
}

void tst_Node::wordBound_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("64 KiB is a word") << 64 * 1024 << false;
    QTest::newRow("one byte more is not") << 64 * 1024 + 1 << true;
}

void tst_Node::wordBound()
{
    QFETCH(int, length);
    QFETCH(bool, dropped);

    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("3" + QByteArray(length, 'w'));
    QVERIFY2(LogCapture::waitUntil([&] { return !logs->containing("'", mark).isEmpty()
                                                 || !logs->containing("ERROR", mark).isEmpty(); },
                                   WordReadMs),
             qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("ERROR", mark).size(), dropped ? 1 : 0);
    if (dropped) {
        QTRY_VERIFY2_WITH_TIMEOUT(peer->disconnectCount() == 1, "the connection was not dropped", 3000);
        // The next send connects again.
        node->sendPing();
        QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
        QCOMPARE(peer->connectionCount(), 2);
    } else {
        QCOMPARE(peer->disconnectCount(), 0);
        peer->send("2");
        QVERIFY2(logs->waitFor("Received PING.", 2000, mark), qPrintable(logs->dump(mark)));
    }
}

void tst_Node::wordThatNeverEnds()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    QElapsedTimer elapsed;
    elapsed.start();
    peer->send("3");
    // A byte every half second never leaves the line quiet for a second.
    peer->trickle(QByteArray(40, 't'), 500);
    QVERIFY2(logs->waitForContaining("ERROR", 15000, mark), qPrintable(logs->dump(mark)));
    peer->stopTrickle();
    QVERIFY2(elapsed.elapsed() >= 9500, qPrintable(QString("gave up after %1 ms").arg(elapsed.elapsed())));
    QTRY_VERIFY2_WITH_TIMEOUT(peer->disconnectCount() == 1, "the connection was not dropped", 3000);
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
}

void tst_Node::resetAndHold()
{
    QCOMPARE(node->getState(), NEW);

    int mark = logs->mark();
    node->reset();
    QStringList seen = nodeMessages(mark);
    QCOMPARE(seen.size(), 1);
    const QString prefix = "\t Resetting timer at value ";
    QVERIFY2(seen.first().startsWith(prefix), qPrintable(logs->dump(mark)));
    bool ok = false;
    const double remaining = seen.first().mid(prefix.size()).toDouble(&ok);
    QVERIFY2(ok && remaining > 10 && remaining <= 15, qPrintable(logs->dump(mark)));
    QCOMPARE(node->getState(), ACTIVE);
    QVERIFY(node->holdTime() > 10 && node->holdTime() <= 15);

    mark = logs->mark();
    node->hold();
    QVERIFY2(nodeMessages(mark) == QStringList{":\t Hold timer timedout. Putting on HOLD."}, qPrintable(logs->dump(mark)));
    QCOMPARE(node->getState(), HOLD);

    // A HELLO while on HOLD brings it back.
    mark = logs->mark();
    manager()->checkNode(Peer);
    QVERIFY2(!logs->containing(prefix, mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(node->getState(), ACTIVE);
    QCOMPARE(manager()->findNode(Peer), node);
}

void tst_Node::holdStraightFromNew()
{
    QCOMPARE(node->getState(), NEW);
    node->hold();
    QCOMPARE(node->getState(), HOLD);
}

void tst_Node::removeIsDeferred()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    node->remove();
    QVERIFY2(nodeMessages(mark) == QStringList{":\t Death timer timedout, asking for remove."},
             qPrintable(logs->dump(mark)));
    // Called from the timer's own notification: the node must outlive the call.
    QCOMPARE(manager()->findNode(Peer), node);
    QVERIFY2(logs->waitFor("127.0.0.2 removed.", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY(!manager()->findNode(Peer));
    node = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("7"), 3000);
}

void tst_Node::progressRelayAddsAddress()
{
    // A shared file, shown in the window's "Shared by me" list with a bar.
    const QString path = files.filePath("movie.avi");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(10, 'm'));
    file.close();
    node->shareFiles({path});
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1movie.avi/:/10/;/"), 3000);
    auto* nodes = nodeList();
    QCOMPARE(nodes->count(), 1);
    nodes->setCurrentRow(0);
    emit nodes->itemClicked(nodes->item(0));
    auto* local = window->findChild<QListWidget*>("localList");
    QCOMPARE(local->count(), 1);
    auto* bar = qobject_cast<QProgressBar*>(local->itemWidget(local->item(0)));
    QVERIFY(bar);
    QCOMPARE(bar->value(), 0);

    const int mark = logs->mark();
    node->log("TUploader", "movie.avi/:/10", PROGRESS, 42);
    QVERIFY2(logs->messagesFrom("TUploader", mark) == QStringList{"127.0.0.2/;/movie.avi/:/10"},
             qPrintable(logs->dump(mark)));
    // The fourth value is the percentage and reaches the bar unchanged.
    QCOMPARE(bar->value(), 42);
}

void tst_Node::otherTypesRelayedUnchanged_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("sender");

    QTest::newRow("INFO") << int(INFO) << int(THREAD);
    QTest::newRow("ERROR") << int(ERROR) << int(NONE);
    QTest::newRow("UPDATE") << int(UPDATE) << int(NODE);
}

void tst_Node::otherTypesRelayedUnchanged()
{
    QFETCH(int, type);
    QFETCH(int, sender);

    const int mark = logs->mark();
    node->log("TRec", "movie.avi/:/10", type, sender);
    QVERIFY2(logs->messagesFrom("TRec", mark) == QStringList{"movie.avi/:/10"}, qPrintable(logs->dump(mark)));
}

void tst_Node::getAddr_data()
{
    QTest::addColumn<QList<QHostAddress>>("addresses");
    QTest::addColumn<QHostAddress>("expected");

    // Left as it was when nothing qualifies.
    const QHostAddress unchanged("192.0.2.99");
    QTest::newRow("the only address") << QList<QHostAddress>{QHostAddress("127.0.0.2")} << QHostAddress("127.0.0.2");
    QTest::newRow("first of several") << QList<QHostAddress>{QHostAddress("127.0.0.7"), QHostAddress("127.0.0.8")}
                                      << QHostAddress("127.0.0.7");
    QTest::newRow("skips 127.0.0.1") << QList<QHostAddress>{QHostAddress::LocalHost, QHostAddress("127.0.0.5")}
                                     << QHostAddress("127.0.0.5");
    QTest::newRow("skips ::1 and broadcast")
        << QList<QHostAddress>{QHostAddress::LocalHostIPv6, QHostAddress::Broadcast, QHostAddress("127.0.0.6")}
        << QHostAddress("127.0.0.6");
    QTest::newRow("only 127.0.0.1") << QList<QHostAddress>{QHostAddress::LocalHost} << unchanged;
    QTest::newRow("no address") << QList<QHostAddress>{} << unchanged;
}

void tst_Node::getAddr()
{
    QFETCH(QList<QHostAddress>, addresses);
    QFETCH(QHostAddress, expected);

    QHostInfo info;
    info.setHostName("getaddr-host");
    info.setAddresses(addresses);
    // Not in the registry; it still says goodbye (to nobody, or to the fake peer) when it goes.
    Node other(info, manager());
    QHostAddress addr("192.0.2.99");
    other.getAddr(addr);
    QCOMPARE(addr, expected);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Node, false)
#include "tst_Node.moc"
