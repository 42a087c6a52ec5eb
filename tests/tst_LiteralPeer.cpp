// ctest-labels: unit;net
// ctest-lock: ports
// ctest-timeout: 300
//
// A node against a peer that reads exactly as the protocol is written, with
// its blocking word reader and its refusal of a second connection: the pause
// after every word and list, both sides connecting at once, and both
// downloading from each other at once while the peer reads nothing as it sends.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "Fixtures.h"
#include "LiteralPeer.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"
#include "WindowFixture.h"

namespace {
const QHostAddress Peer("127.0.0.2");

// Bytes that show a block out of place: no period in any block size used.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}
// The literal reader takes two seconds for a word, the pause after it more.
constexpr int ReadMs = 8000;
}

class tst_LiteralPeer : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pacing_data();
    void pacing();
    void bothConnectAtOnce();
    void mutualDownload();
    void peerKeepsBothConnections();

private:
    // The node connects to the peer (with a PING) and takes its list of two files.
    bool connectAndOffer();
    // Runs one step of a script: "crc:a.bin", "get:a.bin", "ping", "share:x.txt".
    void step(const QString& action);

    std::unique_ptr<LiteralPeer> peer;
    Node* node = nullptr;
    QTemporaryDir files;
};

void tst_LiteralPeer::initTestCase()
{
    QVERIFY(files.isValid());
    WindowFixture::initTestCase();
}

void tst_LiteralPeer::init()
{
    peer = std::make_unique<LiteralPeer>(Peer);
    QVERIFY(peer->listen());
    node = hello(Peer);
    QVERIFY(node);
}

void tst_LiteralPeer::cleanup()
{
    clearNodes();
    node = nullptr;
    peer.reset();
}

bool tst_LiteralPeer::connectAndOffer()
{
    node->sendPing();
    if (!LogCapture::waitUntil([&] { return peer->commands() == QStringList{"2"}; }, 3000))
        return false;
    const int mark = logs->mark();
    peer->send("1a.bin/:/100/;/b.bin/:/100/;/");
    return logs->waitFor("Received items: 2", 5000, mark);
}

void tst_LiteralPeer::step(const QString& action)
{
    const QString arg = action.section(':', 1);
    if (action.startsWith("crc:")) {
        node->getCRCheck(arg);
    } else if (action.startsWith("get:")) {
        node->downloadFile(arg);
    } else if (action == "ping") {
        node->sendPing();
    } else if (action.startsWith("share:")) {
        const QString path = files.filePath(arg);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        node->shareFiles({path});
    } else if (action.startsWith("peer:")) {
        peer->send(arg.toUtf8());
    } else if (action.startsWith("wait:")) {
        QTest::qWait(arg.toInt());
    } else {
        QFAIL(qPrintable("unknown step " + action));
    }
}

void tst_LiteralPeer::pacing_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("expected");

    // Two Checksum presses a moment apart: two words, never one.
    QTest::newRow("word, word") << QStringList{"crc:a.bin", "crc:b.bin"}
                                << QStringList{"2", "5a.bin", "5b.bin"};
    QTest::newRow("request, then checksum") << QStringList{"get:a.bin", "crc:b.bin"}
                                            << QStringList{"2", "3a.bin", "5b.bin"};
    QTest::newRow("word, then ping") << QStringList{"crc:a.bin", "ping"} << QStringList{"2", "5a.bin", "2"};
    QTest::newRow("word, then list") << QStringList{"crc:a.bin", "share:x.txt"}
                                     << QStringList{"2", "5a.bin", "1x.txt/:/3/;/"};
    QTest::newRow("list, then word") << QStringList{"share:x.txt", "crc:a.bin"}
                                     << QStringList{"2", "1x.txt/:/3/;/", "5a.bin"};
    // As a user presses Checksum twice.
    QTest::newRow("word, 1.2 s, word") << QStringList{"crc:a.bin", "wait:1210", "crc:b.bin"}
                                       << QStringList{"2", "5a.bin", "5b.bin"};
}

void tst_LiteralPeer::pacing()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);

    QVERIFY2(connectAndOffer(), qPrintable(logs->dump()));
    for (const QString& action : qAsConst(script))
        step(action);
    const bool complete = LogCapture::waitUntil([&] { return peer->commands().size() >= expected.size(); },
                                                ReadMs * expected.size());
    // A little longer: a command that joined a word would show as one entry too few, not more.
    QTest::qWait(500);
    QVERIFY2(complete && peer->commands() == expected, qPrintable(peer->commands().join(" | ")));
}

void tst_LiteralPeer::bothConnectAtOnce()
{
    // Our connection reaches the peer, which has not decided on it yet...
    peer->holdIncoming(true);
    const int mark = logs->mark();
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->heldCount(), 1, 3000);
    QVERIFY2(logs->waitFor("\t Sending PING.", 3000, mark), qPrintable(logs->dump(mark)));
    peer->stopListening();
    QVERIFY(manager()->listen(PeerPort));

    // ...because its user pinged us at the same moment: it keeps its own
    // connection, which comes from the higher address (127.0.0.2 to our
    // 127.0.0.1), and refuses ours unread.
    QVERIFY(peer->connectTo(QHostAddress::LocalHost));
    peer->send("2");
    QTest::qWait(300);
    peer->refuseHeld();

    // Its ping is read, and ours goes again on its connection, once.
    QVERIFY2(logs->waitFor("Received PING.", 5000, mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->commands(), QStringList{"2"}, 5000);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->containing("Conecting to", mark).size() == 1, qPrintable(logs->dump(mark)));
    // The peer's connection is the node's in both directions now.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->commands(), QStringList({"2", "2"}), 3000);
    const int later = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 3000, later), qPrintable(logs->dump(later)));
    manager()->close();
    node = nullptr;
}

void tst_LiteralPeer::mutualDownload()
{
    // More than the system's buffers of both ends hold in one direction: a
    // side that reads nothing while it sends stops the other's body.
    constexpr int Mine = 32 * 1024 * 1024 + 3;
    constexpr int Theirs = 32 * 1024 * 1024 - 7;
    const QByteArray mine = pattern(Mine, 1);
    const QByteArray theirs = pattern(Theirs, 2);
    const QString path = files.filePath("mine.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(mine) == Mine);
    file.close();

    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->commands(), QStringList{"2"}, 3000);
    int mark = logs->mark();
    peer->serve("theirs.bin", theirs);
    peer->send("1theirs.bin/:/" + QByteArray::number(Theirs) + "/;/");
    QVERIFY2(logs->waitFor("Received items: 1", 5000, mark), qPrintable(logs->dump(mark)));
    node->shareFiles({path});
    const QString myList = "1mine.bin/:/" + QString::number(Mine) + "/;/";
    QTRY_VERIFY_WITH_TIMEOUT(peer->commands().contains(myList), ReadMs);

    // Both users press Download at once. The peer has read our request and
    // holds its answer until ours has begun: the two bodies cross.
    mark = logs->mark();
    peer->holdAnswers(true);
    peer->expectBody(Mine);
    node->downloadFile("theirs.bin");
    peer->send("3mine.bin");
    QTRY_VERIFY_WITH_TIMEOUT(peer->commands().contains("3theirs.bin"), 2 * ReadMs);
    QVERIFY2(logs->waitFor("\t Sending FILE.", ReadMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(!logs->has("Received FILE.", mark), qPrintable(logs->dump(mark)));
    peer->releaseAnswers();

    // Each side's body arrives whole, ours once the peer has sent all of its own.
    constexpr int BodiesMs = 60000;
    QVERIFY2(logs->waitForContaining("theirs.bin: ", BodiesMs, mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->body().size(), Mine, BodiesMs);
    QCOMPARE(peer->bodiesSent(), 1);
    QVERIFY(peer->body() == mine);
    QFile copy(QDir(node->getTargetDir()).filePath("theirs.bin"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == theirs);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    // The connection carries on in both directions.
    node->sendPing();
    QTRY_VERIFY_WITH_TIMEOUT(peer->commands().endsWith("2"), 3000);
    const int later = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 3000, later), qPrintable(logs->dump(later)));
}

void tst_LiteralPeer::peerKeepsBothConnections()
{
    // Our connection reaches the peer, which takes it and reads it, but says
    // nothing on it...
    peer->keepBoth(true);
    const int mark = logs->mark();
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->commands(), QStringList{"2"}, 3000);
    peer->stopListening();
    QVERIFY(manager()->listen(PeerPort));

    // ...and opens its own at the same moment, from the higher address, and
    // pings on it. It keeps both: ours is confirmed by its silence, and its
    // own is read all the same.
    QVERIFY(peer->connectTo(QHostAddress::LocalHost));
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 8000, mark), qPrintable(logs->dump(mark)));
    // Past the time in which ours counts as unconfirmed.
    QTest::qWait(3500);
    const int later = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 3000, later), qPrintable(logs->dump(later)));
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->commands(), QStringList({"2", "2"}), 3000);
    QTest::qWait(500);
    QCOMPARE(logs->containing("Received PING.", mark).size(), 2);
    QCOMPARE(peer->commands(), QStringList({"2", "2"}));
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("Conecting to", mark).size(), 1);
    manager()->close();
    node = nullptr;
}

QTEST_MAIN_PRIVATE_NETWORK(tst_LiteralPeer, false)
#include "tst_LiteralPeer.moc"
