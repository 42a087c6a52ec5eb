// ctest-labels: unit;net
// ctest-lock: ports
//
// Node registry and connection listener: nodes made and kept alive by HELLO,
// incoming connections attached or refused, removal and Stop, a port another
// program holds, and a host with IPv6 only.
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "FakePeer.h"
#include "ConfigWriter.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"
#include "WindowFixture.h"

namespace {
const char* const Origin = "Manager";
const QHostAddress Peer("127.0.0.2");
const char* const PortTaken7001 = "ERROR: Port 7001 is already in use; another copy may be running.";

// A listener holding port 7001 the way another program would.
std::unique_ptr<QTcpServer> takePort(const QHostAddress& any)
{
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(any, PeerPort))
        return nullptr;
    return server;
}
}

class tst_Manager : public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstHelloCreatesNode();
    void hellosDuringLookup();
    void floodOfHellosDuringLookup();
    void connectionDuringLookup();
    void cancelledLookups_data();
    void cancelledLookups();
    void laterHelloResetsTimer();
    void nodesBounded();
    void refusedConnection_data();
    void refusedConnection();
    void deadSocketGivesWayToIncoming();
    void reconnectAtOnce_data();
    void reconnectAtOnce();
    void bothConnectAtOnce();
    void peersConnectionWaitsWhileOursIsUnconfirmed();
    void removeNodeLogsInOrder();
    void removeUnknownNode();
    void removeUnreachableNode();
    void byeOverTcpRemovesNode();
    void byeDropsWhatWaits_data();
    void byeDropsWhatWaits();
    void leavingConnectsOnceAtMost_data();
    void leavingConnectsOnceAtMost();
    void newNodeWaitsForPreviousGoodbye();
    void stopSaysByeToEveryNode();
    void listenAndClose();
    void listenFails_data();
    void listenFails();
    void listenIPv6Only_data();
    void listenIPv6Only();
    void facadeIgnoresUnknownAddress();

private:
    QStringList nodeListTexts() const { return itemTexts(nodeList()); }
    QStringList ownMessages(int from) const { return logs->messagesFrom(Origin, from); }
    // Has peer listen, and returns its node with a connected socket of its own (to the peer).
    Node* connectedNode(FakePeer& peer);
    // from sends a PING; true once the node has read it, after mark.
    bool pingFrom(FakePeer& from, int mark);
    // node sends a word to peer, and then a ping, which waits for the quiet
    // the word needs; true once the word is there.
    bool pingWaitsBehindWord(Node* node, FakePeer& peer);
};

void tst_Manager::init()
{
    // Every test starts as a first run: no configuration directory.
    ConfigWriter::waitForDone();
    QVERIFY(QDir(Node::configDir()).removeRecursively());
}

void tst_Manager::cleanup()
{
    manager()->disconnect();
    nodeList()->clear();
    // Goodbyes still on their way must not reach the next test's peer.
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, 12000);
}

Node* tst_Manager::connectedNode(FakePeer& peer)
{
    if (!peer.listen())
        return nullptr;
    Node* node = hello(peer.address());
    return node && pingToConnect(node, peer) ? node : nullptr;
}

bool tst_Manager::pingFrom(FakePeer& from, int mark)
{
    from.send("2");
    return logs->waitFor("Received PING.", 3000, mark);
}

bool tst_Manager::pingWaitsBehindWord(Node* node, FakePeer& peer)
{
    node->sendMsg(SUM);
    node->sendWord("a.bin/:/00");
    if (!LogCapture::waitUntil([&] { return peer.received() == "6a.bin/:/00"; }, 3000))
        return false;
    node->sendPing();
    return true;
}

void tst_Manager::firstHelloCreatesNode()
{
    const int mark = logs->mark();
    manager()->checkNode(Peer);
    // The node comes with the answer to the name lookup; the window does not wait for it.
    QVERIFY(!manager()->findNode(Peer));
    QTRY_VERIFY(manager()->findNode(Peer));

    Node* node = manager()->findNode("127.0.0.2");
    QVERIFY2(node, qPrintable(logs->dump(mark)));
    QCOMPARE(manager()->findNode(Peer), node);
    // The address has no reverse name here; whatever it is, the log uses it.
    const QString name = node->getName();
    QVERIFY(!name.isEmpty());
    const QStringList expected{"\t No match found. Running lookup.", "Config dir doesnt exists.",
                               "\t Added new node " + name};
    QVERIFY2(logs->messages(mark) == expected, qPrintable(logs->dump(mark)));
    QCOMPARE(nodeListTexts(), QStringList{"127.0.0.2"});
    QCOMPARE(node->getState(), NEW);
    QVERIFY(!node->socketIsSet());
}

void tst_Manager::hellosDuringLookup()
{
    const int mark = logs->mark();
    manager()->checkNode(Peer);
    manager()->checkNode(Peer);
    manager()->checkNode(Peer);
    QTRY_VERIFY(manager()->findNode(Peer));
    Node* node = manager()->findNode(Peer);
    // One node, and the later HELLOs are answered as if they had come after the lookup.
    QCOMPARE(nodeListTexts(), QStringList{"127.0.0.2"});
    const QString match = "\t Match with " + node->getName() + ". Resetting timer.";
    QVERIFY2(ownMessages(mark)
                 == QStringList({"\t No match found. Running lookup.", "\t Added new node " + node->getName(), match,
                                 match}),
             qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("\t Resetting timer at value ", mark).size(), 2);
    QCOMPARE(node->getState(), ACTIVE);
}

void tst_Manager::floodOfHellosDuringLookup()
{
    // A flood of HELLOs while the name is looked up is answered by a few, not line by line.
    const int mark = logs->mark();
    for (int i = 0; i < 5000; ++i)
        manager()->checkNode(Peer);
    QTRY_VERIFY(manager()->findNode(Peer));
    const int matches = logs->containing("\t Match with ", mark).size();
    QVERIFY2(matches >= 1 && matches <= 10, qPrintable(QString::number(matches)));
}

void tst_Manager::connectionDuringLookup()
{
    FakePeer peer(Peer);
    QVERIFY(manager()->listen(PeerPort));
    const int mark = logs->mark();
    manager()->checkNode(Peer);
    // The peer heard our HELLO and connects before its own name has come back.
    QVERIFY(peer.connectTo(QHostAddress::LocalHost, PeerPort));
    QTRY_VERIFY(manager()->findNode(Peer));
    QTRY_VERIFY2(logs->has("Added socket to 127.0.0.2", mark), qPrintable(logs->dump(mark)));
    QVERIFY(!logs->has("ERROR: Connection from unknown node.", mark));
    Node* node = manager()->findNode(Peer);
    QVERIFY(node->socketIsSet());
    QVERIFY2(pingFrom(peer, mark), qPrintable(logs->dump(mark)));
    manager()->close();
}

void tst_Manager::cancelledLookups_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<bool>("byStop");

    // Addresses of their own: a name Qt has cached is answered without a
    // lookup, and there would be nothing to cancel. Under the sanitizer a
    // cancelled lookup that leaks what it holds fails the whole run.
    QTest::newRow("Stop") << "127.0.0.21" << true;
    QTest::newRow("goodbye before the name") << "127.0.0.22" << false;
}

void tst_Manager::cancelledLookups()
{
    QFETCH(QString, addr);
    QFETCH(bool, byStop);
    const QHostAddress peer(addr);

    const int mark = logs->mark();
    manager()->checkNode(peer);
    QCOMPARE(manager()->lookupCount(), 1);
    if (byStop)
        manager()->close();
    else
        manager()->removeNode(peer);
    QCOMPARE(manager()->lookupCount(), 0);
    QTest::qWait(500);
    QVERIFY(!manager()->findNode(peer));
    QVERIFY(nodeListTexts().isEmpty());
    QVERIFY2(logs->containing("\t Added new node", mark).isEmpty(), qPrintable(logs->dump(mark)));
}

void tst_Manager::laterHelloResetsTimer()
{
    Node* node = hello(Peer);
    QVERIFY(node);

    const int mark = logs->mark();
    manager()->checkNode(Peer);
    QCOMPARE(manager()->findNode(Peer), node);
    QVERIFY2(ownMessages(mark) == QStringList{"\t Match with " + node->getName() + ". Resetting timer."},
             qPrintable(logs->dump(mark)));
    QVERIFY2(!logs->containing("\t Resetting timer at value ", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(nodeListTexts(), QStringList{"127.0.0.2"});
    QCOMPARE(node->getState(), ACTIVE);
}

void tst_Manager::nodesBounded()
{
    // Every address that says HELLO once gets a node, up to the bound.
    QList<QHostAddress> crowd;
    for (int i = 0; i < Manager::MaxNodes; ++i)
        crowd.append(QHostAddress(QString("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250)));
    for (const QHostAddress& addr : qAsConst(crowd))
        manager()->checkNode(addr);
    QTRY_COMPARE_WITH_TIMEOUT(manager()->lookupCount(), 0, 60000);
    QCOMPARE(nodeList()->count(), Manager::MaxNodes);

    // Past it new addresses are refused, with one line for all of them.
    const int mark = logs->mark();
    const QHostAddress late1("127.0.200.1");
    const QHostAddress late2("127.0.200.2");
    manager()->checkNode(late1);
    manager()->checkNode(late2);
    manager()->checkNode(late1);
    QCOMPARE(manager()->lookupCount(), 0);
    QTest::qWait(200);
    QVERIFY(!manager()->findNode(late1));
    QVERIFY(!manager()->findNode(late2));
    QCOMPARE(nodeList()->count(), Manager::MaxNodes);
    const QStringList refused = logs->containing("ERROR", mark);
    QVERIFY2(refused == QStringList{QString("ERROR: %1 nodes known already; HELLOs from new addresses are ignored.")
                                        .arg(Manager::MaxNodes)},
             qPrintable(logs->dump(mark)));
    // Known peers are still heard.
    manager()->checkNode(crowd.first());
    QVERIFY(logs->has("\t Match with " + manager()->findNode(crowd.first())->getName() + ". Resetting timer.", mark));

    // Once one has gone, a new one is taken again.
    manager()->removeNode(crowd.last());
    manager()->checkNode(late2);
    QTRY_VERIFY(manager()->findNode(late2));
}

void tst_Manager::refusedConnection_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("liveNode");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("unknown address") << "127.0.0.3" << false << "ERROR: Connection from unknown node.";
    QTest::newRow("node already connected") << "127.0.0.2" << true << "ERROR: Connection alreadedy exists.";
}

void tst_Manager::refusedConnection()
{
    QFETCH(QString, from);
    QFETCH(bool, liveNode);
    QFETCH(QString, refusal);

    // The node's own connection is made first: the fake peer's port 7001 and
    // the listener's cannot be open at the same time.
    FakePeer own(Peer);
    Node* node = nullptr;
    if (liveNode) {
        node = connectedNode(own);
        QVERIFY2(node, qPrintable(logs->dump()));
        // The peer has spoken on it, so the node knows it is taken: a
        // connection of the peer's own is not kept beside it.
        const int heard = logs->mark();
        QVERIFY2(pingFrom(own, heard), qPrintable(logs->dump(heard)));
        own.stopListening();
    }
    QVERIFY(manager()->listen(PeerPort));

    const int mark = logs->mark();
    FakePeer incoming{QHostAddress(from)};
    QVERIFY(incoming.connectTo());
    QVERIFY2(logs->waitFor(refusal, 3000, mark), qPrintable(logs->dump(mark)));
    const QStringList expected{"Adding new connection.", "Connection from " + from, refusal};
    QVERIFY2(ownMessages(mark) == expected, qPrintable(logs->dump(mark)));
    // Refused means closed: the peer sees its connection end.
    QTRY_VERIFY2_WITH_TIMEOUT(incoming.disconnectCount() == 1, "the refused connection was left open", 3000);

    if (liveNode) {
        // The node keeps its own connection and still reads it.
        QCOMPARE(manager()->findNode(Peer), node);
        const int pingMark = logs->mark();
        QVERIFY2(pingFrom(own, pingMark), qPrintable(logs->dump(pingMark)));
    } else {
        QVERIFY(!manager()->findNode(QHostAddress(from)));
    }
}

void tst_Manager::deadSocketGivesWayToIncoming()
{
    FakePeer own(Peer);
    Node* node = connectedNode(own);
    QVERIFY2(node, qPrintable(logs->dump()));
    // The peer has used the connection, so nothing written on it goes again.
    const int heard = logs->mark();
    QVERIFY2(pingFrom(own, heard), qPrintable(logs->dump(heard)));
    // The peer goes away without a goodbye (say it restarted).
    own.abortConnection();
    QTRY_VERIFY2_WITH_TIMEOUT(!node->hasLiveSocket(), "the node did not notice its connection close", 3000);
    QVERIFY(node->socketIsSet());
    own.stopListening();
    QVERIFY(manager()->listen(PeerPort));

    const int mark = logs->mark();
    FakePeer incoming(Peer);
    QVERIFY(incoming.connectTo());
    QVERIFY2(logs->waitFor("Added socket to 127.0.0.2", 3000, mark), qPrintable(logs->dump(mark)));
    const QStringList expected{"Adding new connection.", "Connection from 127.0.0.2", "Added socket to 127.0.0.2"};
    QVERIFY2(ownMessages(mark) == expected, qPrintable(logs->dump(mark)));

    // The new connection is the node's in both directions.
    QVERIFY2(pingFrom(incoming, mark), qPrintable(logs->dump(mark)));
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(incoming.received(), QByteArray("2"), 3000);
    QVERIFY2(logs->containing("Conecting to", mark).isEmpty(), qPrintable(logs->dump(mark)));
}

void tst_Manager::reconnectAtOnce_data()
{
    QTest::addColumn<bool>("pingOnOld");
    // The old connection's close and the new connection reach us together.
    QTest::newRow("close, connect, ping") << false;
    // And the old one still holds a ping nobody has read.
    QTest::newRow("ping, close, connect, ping") << true;
}

void tst_Manager::reconnectAtOnce()
{
    // A peer closes its connection and opens a new one at once, as this
    // program does after an error, and pings on it: ten times in a row.
    QFETCH(bool, pingOnOld);
    constexpr int Rounds = 10;
    QVERIFY(hello(Peer));
    QVERIFY(manager()->listen(PeerPort));
    FakePeer peer(Peer);
    QVERIFY(peer.connectTo());
    int mark = logs->mark();
    QVERIFY2(pingFrom(peer, mark), qPrintable(logs->dump(mark)));
    mark = logs->mark();
    int pings = 0;
    for (int round = 0; round < Rounds; ++round) {
        // The window's thread is held up meanwhile: it sees all of it at once.
        if (pingOnOld) {
            peer.send("2");
            ++pings;
        }
        peer.closeConnection();
        QVERIFY(peer.connectTo());
        peer.send("2");
        ++pings;
        QVERIFY2(LogCapture::waitUntil([&] { return logs->containing("Received PING.", mark).size() >= pings; }, 3000),
                 qPrintable(QString("round %1:\n").arg(round) + logs->dump(mark)));
    }
    QTest::qWait(300);
    QCOMPARE(logs->containing("Received PING.", mark).size(), pings);
    QVERIFY2(!logs->has("ERROR: Connection alreadedy exists.", mark), qPrintable(logs->dump(mark)));
    // The last connection is the node's in both directions.
    Node* node = manager()->findNode(Peer);
    QVERIFY(node);
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("2"), 3000);
    QVERIFY2(logs->containing("Conecting to", mark).isEmpty(), qPrintable(logs->dump(mark)));
}

void tst_Manager::bothConnectAtOnce()
{
    // The node's connection is made, the peer says nothing on it...
    FakePeer own(Peer);
    Node* node = connectedNode(own);
    QVERIFY2(node, qPrintable(logs->dump()));
    own.stopListening();
    QVERIFY(manager()->listen(PeerPort));

    // ...because it opened its own at the same moment. It comes from the
    // lower address of the two (127.0.0.2 to our 127.0.0.5), so both sides
    // keep it: ours is closed, and since the peer kept it open, it reads
    // ours to its end: nothing on ours is written again on its own.
    const int mark = logs->mark();
    FakePeer incoming(Peer);
    QVERIFY(incoming.connectTo(QHostAddress("127.0.0.5")));
    QVERIFY2(logs->waitFor("Added socket to 127.0.0.2", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(!logs->has("ERROR: Connection alreadedy exists.", mark), qPrintable(logs->dump(mark)));
    QTRY_VERIFY2_WITH_TIMEOUT(own.disconnectCount() == 1, "the node kept its own connection", 3000);

    // The peer's connection is the node's in both directions now.
    QVERIFY2(pingFrom(incoming, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(incoming.received(), QByteArray());
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(incoming.received(), QByteArray("2"), 3000);
    QCOMPARE(own.connectionCount(), 1);
}

void tst_Manager::peersConnectionWaitsWhileOursIsUnconfirmed()
{
    FakePeer own(Peer);
    Node* node = connectedNode(own);
    QVERIFY2(node, qPrintable(logs->dump()));
    own.stopListening();
    QVERIFY(manager()->listen(PeerPort));

    // The peer's connection comes from the higher address (127.0.0.2 to our
    // 127.0.0.1): ours is the one to keep, but the peer has not taken it
    // yet, and may refuse it for its own. Its own stays open meanwhile.
    FakePeer incoming(Peer);
    QVERIFY(incoming.connectTo());
    QTest::qWait(500);
    QCOMPARE(incoming.disconnectCount(), 0);

    // The peer speaks on ours: ours is the node's, and what the peer says on
    // its own is still read until it closes it.
    int mark = logs->mark();
    QVERIFY2(pingFrom(own, mark), qPrintable(logs->dump(mark)));
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(own.received(), QByteArray("2"), 3000);
    QCOMPARE(incoming.received(), QByteArray());
    mark = logs->mark();
    QVERIFY2(pingFrom(incoming, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(incoming.disconnectCount(), 0);
    // Once it does, ours still carries both directions.
    incoming.closeConnection();
    QTRY_COMPARE_WITH_TIMEOUT(node->otherConnections(), 0, 3000);
    mark = logs->mark();
    QVERIFY2(pingFrom(own, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(own.connectionCount(), 1);
}

void tst_Manager::removeNodeLogsInOrder()
{
    FakePeer peer(Peer);
    QVERIFY(peer.listen());
    Node* node = hello(Peer);
    QVERIFY(node);
    const QString name = node->getName();
    // Something to remember, so that the file is written.
    node->setTargetDir(home.path() + "/incoming");

    const int mark = logs->mark();
    manager()->removeNode(Peer);
    // save(), then the node's disconnect, which connects just to say goodbye.
    // The registry lets it go at once; the goodbye follows once connected.
    QVERIFY(!manager()->findNode(Peer));
    QVERIFY(nodeListTexts().isEmpty());
    QVERIFY(logs->waitFor("\t Sending BYE .", 3000, mark));
    const QStringList expected{"Config saved.",
                               "\t Saving list of files.",
                               "Config saved.",
                               "Conecting to 127.0.0.2",
                               "127.0.0.2 removed.",
                               "Socket should be connected.",
                               "Socket is connected.",
                               "Connected!",
                               "\t Sending BYE ."};
    QVERIFY2(logs->messages(mark) == expected, qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("7"), 3000);
    ConfigWriter::waitForDone();
    QVERIFY2(QFile::exists(Node::configDir() + "/" + name), "no configuration file written");
}

void tst_Manager::removeUnreachableNode()
{
    // Nothing listens there: the goodbye's connection fails, and the socket
    // that reports it must outlive its own error notification.
    const QHostAddress lonely("127.0.0.5");
    QVERIFY(hello(lonely));
    const int mark = logs->mark();
    manager()->removeNode(lonely);
    QVERIFY(!manager()->findNode(lonely));
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, 3000);
    QVERIFY2(logs->has("127.0.0.5 removed.", mark), qPrintable(logs->dump(mark)));
    QVERIFY2(!logs->has("\t Sending BYE .", mark), qPrintable(logs->dump(mark)));
    // The registry goes on as before.
    QVERIFY(hello(lonely));
}

void tst_Manager::removeUnknownNode()
{
    QVERIFY(hello(Peer));
    const int mark = logs->mark();
    manager()->removeNode(QHostAddress("127.0.0.9"));
    QVERIFY2(logs->messages(mark) == QStringList{"\t Node not found. Removing nothing."}, qPrintable(logs->dump(mark)));
    QVERIFY(manager()->findNode(Peer));
    QCOMPARE(nodeListTexts(), QStringList{"127.0.0.2"});
}

void tst_Manager::byeOverTcpRemovesNode()
{
    FakePeer peer(Peer);
    Node* node = connectedNode(peer);
    QVERIFY2(node, qPrintable(logs->dump()));
    // Something to remember, so that the file is written.
    node->setTargetDir(home.path() + "/incoming");

    const int mark = logs->mark();
    peer.send("7");
    QVERIFY2(logs->waitFor("127.0.0.2 removed.", 5000, mark), qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::inOrder(logs->messages(mark), {"Received BYE .", "Config saved.", "\t Saving list of files.",
                                                       "Config saved.", "\t Sending BYE .", "127.0.0.2 removed."}));
    QVERIFY(!manager()->findNode(Peer));
    QVERIFY(nodeListTexts().isEmpty());
    // Our goodbye goes back on the same connection.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("7"), 3000);
    QCOMPARE(peer.connectionCount(), 1);
}

void tst_Manager::byeDropsWhatWaits_data()
{
    QTest::addColumn<bool>("peerCloses");
    // Our goodbye goes back on it, and nothing else.
    QTest::newRow("the peer keeps its end open") << false;
    // Nothing goes back, and no new connection is made for it: a peer that
    // starts again at once would take it for a goodbye of its new node's.
    QTest::newRow("the peer closes its end") << true;
}

void tst_Manager::byeDropsWhatWaits()
{
    QFETCH(bool, peerCloses);
    FakePeer peer(Peer);
    Node* node = connectedNode(peer);
    QVERIFY2(node, qPrintable(logs->dump()));
    QVERIFY(pingWaitsBehindWord(node, peer));
    peer.clearReceived();

    const int mark = logs->mark();
    peer.send("7");
    if (peerCloses)
        peer.closeConnection();
    QVERIFY2(logs->waitFor("127.0.0.2 removed.", 3000, mark), qPrintable(logs->dump(mark)));
    // The node goes once its goodbye is settled; the old one waited out the quiet first.
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, 5000);
    QVERIFY2(logs->has("ERROR: 127.0.0.2 said goodbye; not sent: PING.", mark), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->containing("Conecting to", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(peer.connectionCount(), 1);
    if (!peerCloses)
        QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("7"), 3000);
}

void tst_Manager::leavingConnectsOnceAtMost_data()
{
    QTest::addColumn<bool>("lostBefore");
    // A node being removed that has no connection opens one for its goodbye.
    QTest::newRow("lost before the removal") << true;
    // It opens none again: what still waits is dropped with its line. (A
    // new node for the same peer, after a quick Stop and Start, may have
    // taken the peer's connection from it.)
    QTest::newRow("lost while what waited goes out") << false;
}

void tst_Manager::leavingConnectsOnceAtMost()
{
    QFETCH(bool, lostBefore);
    FakePeer peer(Peer);
    Node* node = connectedNode(peer);
    QVERIFY2(node, qPrintable(logs->dump()));
    if (lostBefore) {
        peer.abortConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!node->isConnected(), 3000);
    } else {
        QVERIFY(pingWaitsBehindWord(node, peer));
    }
    peer.clearReceived();

    const int mark = logs->mark();
    manager()->removeNode(Peer);
    if (!lostBefore)
        peer.closeConnection();
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, 5000);
    if (lostBefore) {
        QVERIFY2(peer.connectionCount() == 2, qPrintable(logs->dump(mark)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("7"), 3000);
    } else {
        QVERIFY2(logs->has("ERROR: The connection to 127.0.0.2 closed while leaving; not sent: PING, BYE.", mark),
                 qPrintable(logs->dump(mark)));
        QVERIFY2(logs->containing("Conecting to", mark).isEmpty(), qPrintable(logs->dump(mark)));
        QCOMPARE(peer.connectionCount(), 1);
    }
}

void tst_Manager::newNodeWaitsForPreviousGoodbye()
{
    // A node goes, and the peer announces itself again before the node's
    // goodbye is out (a quick Stop and Start does this). The peer may still
    // answer the old node's requests, on whatever connection is ours: the
    // new node's connection must not come before the old one has closed.
    FakePeer peer(Peer);
    Node* node = connectedNode(peer);
    QVERIFY2(node, qPrintable(logs->dump()));
    QVERIFY(pingWaitsBehindWord(node, peer));
    peer.clearReceived();
    manager()->removeNode(Peer);
    Node* next = hello(Peer);
    QVERIFY(next);
    next->sendPing();

    // The old node's ping and goodbye, on its connection, then the new one's ping.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("272"), 6000);
    QCOMPARE(peer.connectionCount(), 2);
}

void tst_Manager::stopSaysByeToEveryNode()
{
    const QList<QHostAddress> addrs{QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3"), QHostAddress("127.0.0.4")};
    std::vector<std::unique_ptr<FakePeer>> peers;
    for (const QHostAddress& addr : addrs) {
        peers.push_back(std::make_unique<FakePeer>(addr));
        QVERIFY2(peers.back()->listen(), qPrintable(addr.toString()));
        Node* node = hello(addr);
        QVERIFY(node);
        // Something to remember, so that the file is written.
        node->setTargetDir(home.path() + "/incoming");
    }
    // One of them already connected: it says goodbye on that connection.
    manager()->findNode(addrs.first())->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peers.front()->received(), QByteArray("2"), 3000);
    peers.front()->clearReceived();

    const int mark = logs->mark();
    window->findChild<QPushButton*>("btStop")->click();

    QVERIFY2(ownMessages(mark).endsWith("Nodes cleared, Closing."), qPrintable(logs->dump(mark)));
    // The goodbyes of the nodes without a connection follow once connected.
    QTRY_COMPARE_WITH_TIMEOUT(logs->count("\t Sending BYE .", mark), 3, 3000);
    QCOMPARE(logs->count("Config saved.", mark), 3);
    // Stop does not call save(): no list-of-files line.
    QCOMPARE(logs->count("\t Saving list of files.", mark), 0);
    for (size_t i = 0; i < peers.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(peers[i]->received(), QByteArray("7"), 3000);
        QCOMPARE(peers[i]->connectionCount(), 1);
        QVERIFY(!manager()->findNode(addrs[int(i)]));
    }
    QVERIFY(nodeListTexts().isEmpty());
}

void tst_Manager::listenAndClose()
{
    int mark = logs->mark();
    QVERIFY(manager()->listen(PeerPort));
    QVERIFY2(ownMessages(mark) == QStringList({"Listen IPv4 ok", "Server listening on 0.0.0.0:7001"}),
             qPrintable(logs->dump(mark)));

    mark = logs->mark();
    manager()->close();
    QVERIFY2(ownMessages(mark) == QStringList{"Nodes cleared, Closing."}, qPrintable(logs->dump(mark)));
    // Nobody listens any more.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, PeerPort);
    QVERIFY2(!probe.waitForConnected(1000), "the listener still accepts after close()");

    // And listening again after a close works (Start after Stop).
    mark = logs->mark();
    QVERIFY(manager()->listen(PeerPort));
    QVERIFY2(ownMessages(mark).contains("Listen IPv4 ok"), qPrintable(logs->dump(mark)));
}

void tst_Manager::listenFails_data()
{
    QTest::addColumn<bool>("takeIPv6");

    // IPv6 would only hide the copy that holds the port, and no IPv4 peer could connect.
    QTest::newRow("IPv4 taken") << false;
    QTest::newRow("IPv4 and IPv6 taken") << true;
}

void tst_Manager::listenFails()
{
    QFETCH(bool, takeIPv6);

    auto v4 = takePort(QHostAddress::AnyIPv4);
    QVERIFY2(v4, "cannot take TCP 0.0.0.0:7001");
    std::unique_ptr<QTcpServer> v6;
    if (takeIPv6) {
        v6 = takePort(QHostAddress::AnyIPv6);
        QVERIFY2(v6, "cannot take TCP [::]:7001");
    }
    QVERIFY(hello(Peer));

    // Said even with the manager's lines hidden.
    window->findChild<QCheckBox*>("cbNMan")->setChecked(false);
    const int mark = logs->mark();
    const bool listening = manager()->listen(PeerPort);
    window->findChild<QCheckBox*>("cbNMan")->setChecked(true);
    QVERIFY(!listening);
    QVERIFY2(ownMessages(mark) == QStringList{PortTaken7001}, qPrintable(logs->dump(mark)));
    // A failed listen clears the registry.
    QVERIFY(!manager()->findNode(Peer));

    v4.reset();
    v6.reset();
    QVERIFY(manager()->listen(PeerPort));
    manager()->close();
}

void tst_Manager::listenIPv6Only_data()
{
    QTest::addColumn<bool>("takeIPv6");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("port free") << false << QStringList({"Listen IPv6 ok", "Server listening on :::7001"});
    QTest::newRow("port taken") << true << QStringList{PortTaken7001};
}

void tst_Manager::listenIPv6Only()
{
    QFETCH(bool, takeIPv6);
    QFETCH(QStringList, messages);

    // The IPv4 any-address still listens here, but no peer could reach it.
    PrivateNetwork::IPv6Link link("fd77::1", true);
    QVERIFY2(link.error().isEmpty(), qPrintable(link.error()));
    std::unique_ptr<QTcpServer> v6;
    if (takeIPv6) {
        v6 = takePort(QHostAddress::AnyIPv6);
        QVERIFY2(v6, "cannot take TCP [::]:7001");
    }

    const int mark = logs->mark();
    QCOMPARE(manager()->listen(PeerPort), !takeIPv6);
    QVERIFY2(ownMessages(mark) == messages, qPrintable(logs->dump(mark)));
    if (!takeIPv6) {
        QTcpSocket client;
        client.connectToHost(QHostAddress("fd77::1"), PeerPort);
        QVERIFY2(client.waitForConnected(5000), qPrintable(client.errorString()));
    }
    manager()->close();
}

void tst_Manager::facadeIgnoresUnknownAddress()
{
    QVERIFY(hello(Peer));
    const int mark = logs->mark();
    manager()->sendPing("127.0.0.9");
    manager()->shareFiles("127.0.0.9", {home.path()});
    manager()->setTargetDir("not an address", home.path());
    manager()->loadConfig("");
    QStringList infos, shared, available;
    manager()->getInformation("127.0.0.9", infos, shared, available);
    QVERIFY(infos.isEmpty() && shared.isEmpty() && available.isEmpty());
    QVERIFY2(logs->lines(mark).isEmpty(), qPrintable(logs->dump(mark)));
    QVERIFY(!manager()->findNode("not an address"));
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Manager, false)
#include "tst_Manager.moc"
