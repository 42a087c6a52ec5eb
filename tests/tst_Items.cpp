// ctest-labels: unit;net
// ctest-lock: ports
//
// The two catalogues and the item list that carries the shared one to the
// peer: its exact bytes, what a received list leaves in the catalogue, and
// the workers that move it (queued commands, a list too long, a peer that
// leaves or goes quiet, a node removed under a running worker).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "ConfigWriter.h"
#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "OfferBudget.h"
#include "PrivateNetwork.h"
#include "SendQueue.h"
#include "WindowFixture.h"

namespace {
const QHostAddress Peer("127.0.0.2");
// The receiver waits a second, then polls every second until a poll finds nothing.
constexpr int ListReadMs = 6000;

using Entries = QList<QPair<QString, QString>>;

QByteArray listOf(const Entries& entries)
{
    QByteArray list;
    for (const auto& entry : entries)
        list += (entry.first + "/:/" + entry.second + "/;/").toUtf8();
    return list;
}

// The lines of a catalogue filled entry by entry, in its order: the valid
// ones, a later entry of a name replacing the earlier.
QStringList inCatalogueOrder(const Entries& entries)
{
    QHash<QString, qint64> catalogue;
    for (const auto& entry : entries) {
        bool ok = false;
        const qint64 size = entry.second.toLongLong(&ok);
        if (ok && size >= 0)
            catalogue.insert(entry.first, size);
    }
    QStringList lines;
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it)
        lines << it.key() + "/:/" + QString::number(it.value());
    return lines;
}
}

class tst_Items : public PeerFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listOfThreeFiles();
    void emptyCatalogue();
    void threeGiBAnnounced();
    void missingPathSkipped();
    void sameBareNameLaterWins();
    void commandsWaitWhileSending();
    void commandsWaitWhileReceiving();
    void receivedList_data();
    void receivedList();
    void listTooLong();
    void newListReplacesOld();
    void listedInCatalogueOrder();
    void catalogueBounded();
    void listPastBudgetRefused();
    void peerClosesMidList();
    void removedWhileReceiving();

private:
    QString name() const { return node->getName(); }
    QString makeFile(const QString& relative, qint64 size) const { return makeSparseFile(*files, relative, size); }
    QStringList shared() const;
    QStringList available() const;

    std::unique_ptr<QTemporaryDir> files;
};

void tst_Items::init()
{
    files = std::make_unique<QTemporaryDir>();
    QVERIFY2(files->isValid(), qPrintable(files->errorString()));
    QVERIFY(addPeerNode(Peer));
}

void tst_Items::cleanup()
{
    dropPeer();
    files.reset();
    // No test shares what an earlier one remembered.
    ConfigWriter::waitForDone();
    QDir(Node::configDir()).removeRecursively();
}

QStringList tst_Items::shared() const
{
    QStringList infos, sharedFiles, availableFiles;
    node->getInformation(infos, sharedFiles, availableFiles);
    return sharedFiles;
}

QStringList tst_Items::available() const
{
    QStringList infos, sharedFiles, availableFiles;
    node->getInformation(infos, sharedFiles, availableFiles);
    return availableFiles;
}

void tst_Items::listOfThreeFiles()
{
    const QStringList paths{makeFile("a.txt", 3), makeFile("empty.bin", 0), makeFile("with space.doc", 1000)};
    const int mark = logs->mark();
    node->shareFiles(paths);
    // The files are read off the window's thread first.
    QTRY_COMPARE_WITH_TIMEOUT(shared().size(), 3, 3000);

    // The order is the catalogue's; whatever it is, the wire follows it.
    QStringList entries;
    node->prepareItems(entries);
    QCOMPARE(toSet(entries), QSet<QString>({"a.txt/:/3/;/", "empty.bin/:/0/;/", "with space.doc/:/1000/;/"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), "1" + entries.join(QString()).toUtf8(), 3000);
    QCOMPARE(logs->count("\t Sending ITEMS.", mark), 1);
    for (const QString& entry : entries)
        QVERIFY2(logs->has("Sending " + entry, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(toSet(shared()), QSet<QString>({"a.txt/:/3", "empty.bin/:/0", "with space.doc/:/1000"}));
}

void tst_Items::emptyCatalogue()
{
    node->shareFiles({});
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1"), 3000);
    // A ping right behind shows that nothing came between.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("12"), 3000);
    QVERIFY(shared().isEmpty());
}

void tst_Items::threeGiBAnnounced()
{
    // Sparse: takes no room on disk.
    const QString path = makeFile("disk.img", 3221225472LL);
    QCOMPARE(QFileInfo(path).size(), 3221225472LL);
    node->shareFiles({path});
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1disk.img/:/3221225472/;/"), 3000);
    QCOMPARE(shared(), QStringList{"disk.img/:/3221225472"});
}

void tst_Items::missingPathSkipped()
{
    const QString a = makeFile("a.txt", 1);
    const QString b = makeFile("b.txt", 2);
    const QString missing = files->filePath("gone.txt");
    const int mark = logs->mark();
    node->shareFiles({a, missing, b});
    QVERIFY2(logs->waitFor("File " + missing + " doesnt exist, skipping.", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY(logs->messagesFrom(name(), mark).contains("File " + missing + " doesnt exist, skipping."));
    QStringList entries;
    node->prepareItems(entries);
    QCOMPARE(toSet(entries), QSet<QString>({"a.txt/:/1/;/", "b.txt/:/2/;/"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), "1" + entries.join(QString()).toUtf8(), 3000);

    // Nothing but a missing path: the whole catalogue goes again.
    peer->clearReceived();
    node->shareFiles({missing});
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), "1" + entries.join(QString()).toUtf8(), 3000 + SendQueue::ListGapMs);
    QCOMPARE(logs->count("File " + missing + " doesnt exist, skipping.", mark), 2);
}

void tst_Items::sameBareNameLaterWins()
{
    const QString first = makeFile("one/same.txt", 1);
    const QString second = makeFile("two/same.txt", 5);
    node->shareFiles({first, second});
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1same.txt/:/5/;/"), 3000);
    QCOMPARE(shared(), QStringList{"same.txt/:/5"});
}

void tst_Items::commandsWaitWhileSending()
{
    const QString path = makeFile("a.txt", 3);
    QVERIFY(connectNode());
    // The list goes once the file has been read; right then the socket is
    // with the sender, and these wait for it, in order.
    bool lentMeanwhile = false;
    PeerActivity* activity = manager()->activity();
    QSignalSpy changed(activity, &PeerActivity::filesChanged);
    QObject thisTest;
    connect(activity, &PeerActivity::filesChanged, &thisTest, [&] {
        lentMeanwhile = node->isLent();
        node->sendPing();
        node->sendWord("hello");
        node->sendPing();
    });
    node->shareFiles({path});
    QTRY_VERIFY_WITH_TIMEOUT(lentMeanwhile, 3000);
    // Once, for this node.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), Peer.toString());
    // Paced: a pause after the list and another after the word.
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1a.txt/:/3/;/2hello2"), 8000);
    QTRY_VERIFY(!node->isLent());
}

void tst_Items::commandsWaitWhileReceiving()
{
    QVERIFY(connectNode());
    int mark = logs->mark();
    peer->send("1a/:/1/;/");
    QVERIFY2(logs->waitFor("Received ITEMS.", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY(node->isLent());
    node->sendPing();
    QVERIFY2(LogCapture::waitUntil([&] { return !peer->received().isEmpty(); }, ListReadMs),
             qPrintable(logs->dump(mark)));
    // The ping went out only once the list was in.
    QVERIFY2(logs->messagesFrom(name(), mark).contains("Received items: 1"), qPrintable(logs->dump(mark)));
    QCOMPARE(peer->received(), QByteArray("2"));
    QCOMPARE(available(), QStringList{"a/:/1"});
}

void tst_Items::receivedList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("descriptions");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("skipped");

    QTest::newRow("three") << QByteArray("a.txt/:/1/;/b.txt/:/22/;/c.txt/:/333/;/") << 3
                           << QStringList({"a.txt/:/1", "b.txt/:/22", "c.txt/:/333"}) << QStringList();
    QTest::newRow("none") << QByteArray() << 0 << QStringList() << QStringList();
    QTest::newRow("last entry without separator") << QByteArray("a/:/1/;/b/:/2") << 2
                                                  << QStringList({"a/:/1", "b/:/2"}) << QStringList();
    // The peer stops in the middle of an entry and stays silent.
    QTest::newRow("without a size") << QByteArray("a/:/1/;/nosize/;/b/:/2/;/c/:/") << 4
                                    << QStringList({"a/:/1", "b/:/2"}) << QStringList({"nosize", "c/:/"});
    QTest::newRow("negative size") << QByteArray("a/:/-5/;/b/:/2/;/") << 2 << QStringList{"b/:/2"}
                                   << QStringList{"a/:/-5"};
    QTest::newRow("sizes are 64-bit decimals") << QByteArray("big/:/3221225472/;/odd/:/12ab/;/") << 2
                                               << QStringList({"big/:/3221225472"}) << QStringList{"odd/:/12ab"};
    QTest::newRow("size past 64 bits") << QByteArray("huge/:/12345678901234567890/;/ok/:/4294967296/;/") << 2
                                       << QStringList{"ok/:/4294967296"} << QStringList{"huge/:/12345678901234567890"};
    QTest::newRow("same name twice: later wins") << QByteArray("a/:/1/;/a/:/2/;/") << 2 << QStringList{"a/:/2"}
                                                 << QStringList();
    // Said once for the whole list, however many there are.
    QByteArray malformed;
    QStringList malformedSkipped;
    for (int i = 0; i < 2000; ++i) {
        malformed += "x" + QByteArray::number(i) + "/;/";
        malformedSkipped << "x" + QString::number(i);
    }
    QTest::newRow("2000 without a size") << malformed + "ok/:/1/;/" << 2001 << QStringList{"ok/:/1"}
                                         << malformedSkipped;
}

void tst_Items::receivedList()
{
    QFETCH(QByteArray, list);
    QFETCH(int, descriptions);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, skipped);

    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("1" + list);
    const QString received = "Received items: " + QString::number(descriptions);
    QVERIFY2(LogCapture::waitUntil([&] { return logs->messagesFrom(name(), mark).contains(received); }, ListReadMs),
             qPrintable(logs->dump(mark)));
    // The worker reports the same count before its node.
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Received ITEMS.", "Waiting for mutex", received, received}),
             qPrintable(logs->dump(mark)));
    QCOMPARE(toSet(available()), toSet(stored));

    // One line for all that was skipped: how many, and the first of them.
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), skipped.isEmpty() ? 0 : 1);
    if (!skipped.isEmpty()) {
        QVERIFY2(errors.first().contains(QString::number(skipped.size()) + " item(s)")
                     && errors.first().endsWith(": " + skipped.first()),
                 qPrintable(errors.first()));
    }

    // The socket is back: commands are read again.
    const int after = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 2000, after), qPrintable(logs->dump(mark)));
}

void tst_Items::listTooLong()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("1" + QByteArray(16 * 1024 * 1024 + 1, 'z'));
    QVERIFY2(logs->waitForContaining("ERROR", 15000, mark), qPrintable(logs->dump(mark)));
    QTRY_VERIFY2_WITH_TIMEOUT(peer->disconnectCount() == 1, "the connection was not closed", 3000);
    QTRY_VERIFY2_WITH_TIMEOUT(!node->isLent(), "the socket did not come back", 3000);
    QVERIFY(available().isEmpty());
    // The next send connects again.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
    QCOMPARE(peer->connectionCount(), 2);
}

void tst_Items::newListReplacesOld()
{
    QVERIFY(connectNode());
    int mark = logs->mark();
    peer->send("1a/:/1/;/b/:/2/;/c/:/3/;/");
    QVERIFY2(logs->waitFor("Received items: 3", ListReadMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(toSet(available()), toSet({"a/:/1", "b/:/2", "c/:/3"}));

    // The peer offers now what its new list says, no more: b as it was, c
    // with a new size, d new; a is gone.
    QTest::qWait(SendQueue::ListGapMs);
    mark = logs->mark();
    peer->send("1b/:/2/;/c/:/30/;/d/:/4/;/");
    QVERIFY2(logs->waitFor("Received items: 3", ListReadMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(toSet(available()), toSet({"b/:/2", "c/:/30", "d/:/4"}));
    QVERIFY(logs->containing("ERROR", mark).isEmpty());
}

// The window lists what the peer offers in the order of the catalogue, with
// each record's name and size, after a first list and after one that keeps,
// resizes, drops and adds files.
void tst_Items::listedInCatalogueOrder()
{
    Entries first;
    for (int i = 0; i < 3000; ++i)
        first << qMakePair(QString("p%1.jpg").arg(i), QString::number(1000 + i));
    first << qMakePair(QString("p7.jpg"), QString("5")) << qMakePair(QString("bad"), QString("12ab"))
          << qMakePair(QString("p9.jpg"), QString("009"));
    Entries second;
    for (int i = 1500; i < 4500; ++i)
        second << qMakePair(QString("p%1.jpg").arg(i), QString::number(i % 3 == 0 ? 1000 + i : i));

    QVERIFY(connectNode());
    int mark = logs->mark();
    peer->send("1" + listOf(first));
    QVERIFY2(logs->waitFor("Received items: " + QString::number(first.size()), ListReadMs, mark),
             qPrintable(logs->dump(mark)));
    QCOMPARE(available(), inCatalogueOrder(first));

    QTest::qWait(SendQueue::ListGapMs);
    mark = logs->mark();
    peer->send("1" + listOf(second));
    QVERIFY2(logs->waitFor("Received items: " + QString::number(second.size()), ListReadMs, mark),
             qPrintable(logs->dump(mark)));
    QCOMPARE(available(), inCatalogueOrder(second));
}

void tst_Items::catalogueBounded()
{
    constexpr int Bound = 100000;
    QByteArray list;
    for (int i = 0; i < Bound + 5; ++i)
        list += "f" + QByteArray::number(i) + "/:/1/;/";
    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("1" + list);
    QVERIFY2(logs->waitFor("Received items: " + QString::number(Bound + 5), 4 * ListReadMs, mark),
             qPrintable(logs->dump(mark)));
    QCOMPARE(available().size(), Bound);
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("more than 100000 files; 5 more skipped"), qPrintable(errors.first()));
}

// All peers' offered files share one budget: a list past it is refused whole,
// with one line that names the peer, and what the peer offered before stays.
void tst_Items::listPastBudgetRefused()
{
    constexpr int Budget = 4;
    OfferBudget::setLimit(Budget);
    const auto restore = qScopeGuard([] { OfferBudget::setLimit(OfferBudget::DefaultLimit); });
    const auto listOf = [](int count) {
        QByteArray list = "1";
        for (int i = 0; i < count; ++i)
            list += "f" + QByteArray::number(i) + "/:/" + QByteArray::number(i + 10) + "/;/";
        return list;
    };
    QVERIFY(connectNode());
    int mark = logs->mark();
    peer->send(listOf(2));
    QVERIFY2(logs->waitFor("Received items: 2", ListReadMs, mark), qPrintable(logs->dump(mark)));
    // Its own list makes room for the next: the budget is used up, not passed.
    QTest::qWait(SendQueue::ListGapMs);
    mark = logs->mark();
    peer->send(listOf(Budget));
    QVERIFY2(logs->waitFor("Received items: " + QString::number(Budget), ListReadMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(available().size(), Budget);
    QVERIFY(logs->containing("ERROR", mark).isEmpty());

    QTest::qWait(SendQueue::ListGapMs);
    mark = logs->mark();
    peer->send(listOf(Budget + 1));
    QVERIFY2(logs->waitFor("Received items: " + QString::number(Budget + 1), ListReadMs, mark),
             qPrintable(logs->dump(mark)));
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("The list of " + name() + " (" + Peer.toString() + ") is refused"),
             qPrintable(errors.first()));
    QCOMPARE(toSet(available()), toSet({"f0/:/10", "f1/:/11", "f2/:/12", "f3/:/13"}));
    QCOMPARE(OfferBudget::used(), qint64(Budget));
}

void tst_Items::peerClosesMidList()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("1a/:/1/;/b/:/2");
    peer->closeConnection();
    QVERIFY2(LogCapture::waitUntil([&] { return !logs->containing("Received items: ", mark).isEmpty(); }, ListReadMs),
             qPrintable(logs->dump(mark)));
    QTRY_VERIFY2_WITH_TIMEOUT(!node->isLent(), "the socket did not come back", 3000);
    // What the peer finished is kept; the cut entry (its size may be cut too) is not.
    QCOMPARE(available(), QStringList{"a/:/1"});
    QCOMPARE(logs->containing("ERROR", mark).size(), 1);

    // The node talks again on a new connection and reads it.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), 3000);
    QCOMPARE(peer->connectionCount(), 2);
    const int after = logs->mark();
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", 2000, after), qPrintable(logs->dump(mark)));
}

void tst_Items::removedWhileReceiving()
{
    QVERIFY(connectNode());
    const int mark = logs->mark();
    peer->send("1x");
    // Never a quiet second: the receiver would read on for ever.
    peer->trickle(QByteArray(200, 'y'), 300);
    QVERIFY2(LogCapture::waitUntil([&] { return logs->count("reading socket", mark) >= 2; }, ListReadMs),
             qPrintable(logs->dump(mark)));
    QVERIFY(node->isLent());

    QElapsedTimer elapsed;
    elapsed.start();
    manager()->removeNode(Peer);
    QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString("removal took %1 ms").arg(elapsed.elapsed())));
    node = nullptr;
    QVERIFY(!manager()->findNode(Peer));
    QVERIFY2(logs->has("127.0.0.2 removed.", mark), qPrintable(logs->dump(mark)));
    peer->stopTrickle();
    // Its goodbye still goes out on the connection it had lent.
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("7"), 3000);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Items, false)
#include "tst_Items.moc"
