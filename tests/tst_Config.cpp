// ctest-labels: unit;net
// ctest-lock: ports
//
// The configuration file of a peer, ~/Kestrelia/<name>: reading it when the
// node is made, writing it when the node goes, sharing the remembered files
// again on Load, and the file name when the host name is no file name. The
// file follows the settings: rewritten or removed on every save, and a save
// that cannot be written says so instead of "Config saved.".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
const QHostAddress Peer("127.0.0.2");
}

class tst_Config : public PeerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunHasNoDirectory();
    void noFileForThisPeer();
    void saveAndLoadBack();
    void loadSharesRememberedFiles();
    void handAddedKeysGone();
    void emptyFile();
    void onlyWhatIsRememberedIsWritten_data();
    void onlyWhatIsRememberedIsWritten();
    void loadWaitsForNoOtherWrite();
    void nothingRememberedLoadsNothing();
    void fileNamedByAddress_data();
    void fileNamedByAddress();
    void fileFollowsSettings_data();
    void fileFollowsSettings();
    void fileOfAnotherNodeOfTheNameStays();
    void lockLikeNameBesideItsPeer();
    void unwritableFileIsOneError_data();
    void unwritableFileIsOneError();
    void failedWriteOnTheDiskIsOneError();

private:
    // A node for addr named hostName, made as the registry makes one.
    std::unique_ptr<Node> makeNode(const QString& hostName, const QHostAddress& addr = Peer)
    {
        QHostInfo info;
        info.setHostName(hostName);
        info.setAddresses({addr});
        return std::make_unique<Node>(info, manager());
    }
    // The names of the files node shares.
    static QSet<QString> sharedNames(Node* node)
    {
        QStringList infos, shared, available;
        node->getInformation(infos, shared, available);
        QSet<QString> names;
        for (const QString& item : shared)
            names.insert(item.section("/:/", 0, 0));
        return names;
    }
    // The registry's node for the fake peer, made as a HELLO would.
    Node* hello() { return PeerFixture::hello(Peer); }
    QString makeFile(const QString& name, qint64 size) const { return makeSparseFile(*files, name, size); }
    QString peerFile(Node* node) const { return Node::configDir() + "/" + node->getName(); }

    std::unique_ptr<QTemporaryDir> files;
};

void tst_Config::initTestCase()
{
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    QCOMPARE(QDir::homePath(), QDir(home.path()).absolutePath());
    QCOMPARE(Node::configDir(), home.path() + "/Kestrelia");
    openWindow();
}

void tst_Config::init()
{
    ConfigWriter::waitForDone();
    QVERIFY(QDir(Node::configDir()).removeRecursively());
    files = std::make_unique<QTemporaryDir>();
    QVERIFY2(files->isValid(), qPrintable(files->errorString()));
    QVERIFY(startPeer(Peer));
}

void tst_Config::cleanup()
{
    dropPeer();
    files.reset();
}

void tst_Config::firstRunHasNoDirectory()
{
    const int mark = logs->mark();
    Node* node = hello();
    QVERIFY(node);
    QVERIFY2(logs->messagesFrom(node->getName(), mark) == QStringList{"Config dir doesnt exists."},
             qPrintable(logs->dump(mark)));
    QCOMPARE(node->getTargetDir(), QDir::homePath());

    // The first save of something to remember makes the directory and the file.
    manager()->setTargetDir("127.0.0.2", files->path());
    const QString path = peerFile(node);
    manager()->removeNode(Peer);
    ConfigWriter::waitForDone();
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
}

void tst_Config::noFileForThisPeer()
{
    QVERIFY(QDir().mkdir(Node::configDir()));
    const int mark = logs->mark();
    Node* node = hello();
    QVERIFY(node);
    QVERIFY2(logs->messagesFrom(node->getName(), mark)
                 == QStringList{"Config file " + node->getName() + " doesnt exists."},
             qPrintable(logs->dump(mark)));
}

void tst_Config::saveAndLoadBack()
{
    const QString a = makeFile("a.txt", 1);
    const QString b = makeFile("b.txt", 2);
    const QString target = files->filePath("incoming");
    Node* node = hello();
    QVERIFY(node);
    const QString name = node->getName();
    manager()->setTargetDir("127.0.0.2", target);
    manager()->shareFiles("127.0.0.2", {a, b});
    // The files are read off the window's thread first.
    QTRY_VERIFY_WITH_TIMEOUT(peer->received().startsWith("1"), 3000);
    QStringList entries;
    node->prepareItems(entries);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), "1" + entries.join(QString()).toUtf8(), 3000);
    manager()->removeNode(Peer);

    {
        ConfigWriter::waitForDone();
        QSettings settings(Node::configDir() + "/" + name, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(toSet(settings.childGroups()), QSet<QString>({"Node", "Files"}));
        QCOMPARE(settings.value("Node/hostname").toString(), name);
        QCOMPARE(settings.value("Node/targetdir").toString(), target);
        QCOMPARE(settings.value("Node/hostaddr").toString(), QString("127.0.0.2"));
        settings.beginGroup("Files");
        QCOMPARE(toSet(settings.childKeys()), QSet<QString>({"a.txt", "b.txt"}));
        QCOMPARE(settings.value("a.txt").toString(), QFileInfo(a).absoluteFilePath());
        QCOMPARE(settings.value("b.txt").toString(), QFileInfo(b).absoluteFilePath());
    }

    // The next HELLO brings the target directory back, and sends nothing.
    const int connections = peer->connectionCount();
    const int mark = logs->mark();
    node = hello();
    QVERIFY(node);
    QVERIFY2(logs->messagesFrom(name, mark) == QStringList{"Found config for this node."}, qPrintable(logs->dump(mark)));
    QCOMPARE(node->getTargetDir(), target);
    // The files only come back with Load.
    QStringList infos, shared, available;
    node->getInformation(infos, shared, available);
    QVERIFY(shared.isEmpty());
    QCOMPARE(peer->connectionCount(), connections);
}

void tst_Config::loadSharesRememberedFiles()
{
    const QString a = makeFile("a.txt", 1);
    const QString b = makeFile("b.txt", 2);
    const QString gone = makeFile("gone.txt", 3);
    {
        QDir().mkdir(Node::configDir());
        ConfigWriter::waitForDone();
        QSettings settings(Node::configDir() + "/127.0.0.2", QSettings::IniFormat);
        settings.setValue("Node/targetdir", files->path());
        settings.setValue("Files/a.txt", a);
        settings.setValue("Files/b.txt", b);
        settings.setValue("Files/gone.txt", gone);
    }
    QVERIFY(QFile::remove(gone));
    Node* node = hello();
    QVERIFY(node);
    QCOMPARE(node->getName(), QString("127.0.0.2"));
    QCOMPARE(peer->connectionCount(), 0);

    int mark = logs->mark();
    manager()->loadConfig("127.0.0.2");
    QVERIFY2(logs->has("Sharing 3 previously shared files.", mark), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->waitFor("File " + gone + " doesnt exist, skipping.", 3000, mark), qPrintable(logs->dump(mark)));
    QStringList entries;
    node->prepareItems(entries);
    QCOMPARE(toSet(entries), QSet<QString>({"a.txt/:/1/;/", "b.txt/:/2/;/"}));
    const QByteArray list = "1" + entries.join(QString()).toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), list, 3000);

    // The remembered list stays: a second Load sends it again.
    mark = logs->mark();
    manager()->loadConfig("127.0.0.2");
    QVERIFY2(logs->has("Sharing 3 previously shared files.", mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), list + list, 3000);
}

void tst_Config::handAddedKeysGone()
{
    Node* node = hello();
    QVERIFY(node);
    manager()->setTargetDir("127.0.0.2", files->path());
    const QString path = peerFile(node);
    manager()->removeNode(Peer);
    {
        ConfigWriter::waitForDone();
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Node/colour", "blue");
        settings.setValue("Extra/key", "value");
    }

    QVERIFY(hello());
    manager()->removeNode(Peer);
    ConfigWriter::waitForDone();
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(toSet(settings.allKeys()), QSet<QString>({"Node/hostname", "Node/targetdir", "Node/hostaddr"}));
}

void tst_Config::emptyFile()
{
    QVERIFY(QDir().mkdir(Node::configDir()));
    QFile file(Node::configDir() + "/127.0.0.2");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const int mark = logs->mark();
    Node* node = hello();
    QVERIFY(node);
    QVERIFY2(logs->has("Found config for this node.", mark), qPrintable(logs->dump(mark)));
    // No key: the files still go home, never to "/".
    QCOMPARE(node->getTargetDir(), QDir::homePath());
}

void tst_Config::onlyWhatIsRememberedIsWritten_data()
{
    QTest::addColumn<bool>("setDir");
    QTest::addColumn<bool>("share");
    QTest::addColumn<bool>("written");

    // Anyone can announce any number of addresses: a peer only seen leaves nothing.
    QTest::newRow("only seen") << false << false << false;
    QTest::newRow("target directory set") << true << false << true;
    QTest::newRow("files shared") << false << true << true;
}

void tst_Config::onlyWhatIsRememberedIsWritten()
{
    QFETCH(bool, setDir);
    QFETCH(bool, share);
    QFETCH(bool, written);

    Node* node = hello();
    QVERIFY(node);
    const QString path = peerFile(node);
    if (setDir)
        manager()->setTargetDir("127.0.0.2", files->path());
    if (share)
        manager()->shareFiles("127.0.0.2", {makeFile("a.txt", 1)});
    const int mark = logs->mark();
    manager()->removeNode(Peer);
    ConfigWriter::waitForDone();
    QCOMPARE(QFileInfo(path).isFile(), written);
    if (!written)
        QVERIFY(!QDir(Node::configDir()).exists());
    // "Config saved." says that a file was written, by save() and again by the node's disconnect.
    QCOMPARE(logs->count("Config saved.", mark), written ? 2 : 0);
}

void tst_Config::loadWaitsForNoOtherWrite()
{
    // Another peer's file is being written and its write cannot finish (its
    // lock is held); this peer's own file was saved but may not be on the disk yet.
    QVERIFY(QDir().mkdir(Node::configDir()));
    const QString other = Node::configDir() + "/other-peer";
    QLockFile held(other + ".lock");
    QVERIFY(held.lock());
    std::atomic<bool> released {false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool done = false;
    // The window would wait for it: the lock goes after a while, so such a test ends.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(wakeMutex);
        if (!wake.wait_for(lock, std::chrono::seconds(5), [&] { return done; }))
            released = true;
        held.unlock();
    });
    ConfigWriter::write(other, {{"Node/targetdir", "/nowhere"}});
    ConfigWriter::write(Node::configDir() + "/127.0.0.2", {{"Node/hostname", "127.0.0.2"},
                                                         {"Node/targetdir", files->path()},
                                                         {"Files/a.txt", files->filePath("a.txt")}});

    QHostInfo info;
    info.setHostName("127.0.0.2");
    info.setAddresses({Peer});
    auto node = std::make_unique<Node>(info, manager());
    const bool waited = released;
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        done = true;
    }
    wake.notify_all();
    watchdog.join();
    QVERIFY2(!waited, "the node waited for another peer's file to be written");
    // What was saved last is what is read.
    QCOMPARE(node->getTargetDir(), files->path());
    node.reset();
    ConfigWriter::waitForDone();
}

void tst_Config::nothingRememberedLoadsNothing()
{
    Node* node = hello();
    QVERIFY(node);
    manager()->removeNode(Peer);
    QVERIFY(hello());
    peer->clearReceived();
    const int connections = peer->connectionCount();

    const int mark = logs->mark();
    manager()->loadConfig("127.0.0.2");
    QVERIFY2(logs->lines(mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(peer->connectionCount(), connections);
    QCOMPARE(peer->received(), QByteArray());
}

void tst_Config::fileNamedByAddress_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("plain name") << "peer-host" << "peer-host";
    // A reverse lookup answers whatever the network's resolver says.
    QTest::newRow("empty") << "" << "127.0.0.2";
    QTest::newRow("dot") << "." << "127.0.0.2";
    QTest::newRow("dot dot") << ".." << "127.0.0.2";
    QTest::newRow("slash") << "a/b" << "127.0.0.2";
    QTest::newRow("climbs out") << "../evil" << "127.0.0.2";
    QTest::newRow("absolute") << "/tmp/evil" << "127.0.0.2";
    QTest::newRow("hidden") << ".profile" << "127.0.0.2";
    QTest::newRow("newline") << "peer\nhost" << "127.0.0.2";
    QTest::newRow("tab") << "peer\thost" << "127.0.0.2";
    QTest::newRow("escape") << "peer\x1b[2J" << "127.0.0.2";
    QTest::newRow("delete") << "peer\x7f" << "127.0.0.2";
    QTest::newRow("longer than a file name") << QString(256, 'p') << "127.0.0.2";
    QTest::newRow("dots inside") << "peer.lan" << "peer.lan";
    // Legal in DNS; the writer's lock and temporary names beside the file
    // must still fit in a file name.
    QTest::newRow("200 bytes") << QString(200, 'p') << QString(200, 'p');
    QTest::newRow("201 bytes") << QString(201, 'p') << "127.0.0.2";
    QTest::newRow("255 bytes") << QString(255, 'p') << "127.0.0.2";
    QTest::newRow("200 bytes in 100 letters") << QString(100, QChar(0xe9)) << QString(100, QChar(0xe9));
    QTest::newRow("202 bytes in 101 letters") << QString(101, QChar(0xe9)) << "127.0.0.2";
    // The writer's lock of the file of the peer named "x".
    QTest::newRow("lock") << "x.lock" << "127.0.0.2";
    QTest::newRow("lock, capitals") << "x.LOCK" << "127.0.0.2";
    QTest::newRow("lock of a lock") << "x.lock.rmlock" << "127.0.0.2";
    QTest::newRow("lock inside") << "x.lock.lan" << "x.lock.lan";
    // Would take the file of the peer at that address.
    QTest::newRow("another address") << "10.1.2.3" << "127.0.0.2";
    QTest::newRow("another IPv6 address") << "fe80::1" << "127.0.0.2";
}

void tst_Config::fileNamedByAddress()
{
    QFETCH(QString, hostName);
    QFETCH(QString, fileName);

    // A file already there under the expected name is the one read.
    QVERIFY(QDir().mkdir(Node::configDir()));
    const QString expected = Node::configDir() + "/" + fileName;
    {
        ConfigWriter::waitForDone();
        QSettings settings(expected, QSettings::IniFormat);
        settings.setValue("Node/targetdir", files->path());
    }

    QHostInfo info;
    info.setHostName(hostName);
    info.setAddresses({Peer});
    auto node = std::make_unique<Node>(info, manager());
    QCOMPARE(node->configPath(), expected);
    QCOMPARE(node->getTargetDir(), files->path());

    QVERIFY(QFile::remove(expected));
    node->save();
    ConfigWriter::waitForDone();
    QVERIFY2(QFileInfo(expected).isFile(), qPrintable(expected));
    // Nothing written anywhere else.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Kestrelia"});
    QCOMPARE(QDir(Node::configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{fileName});
    ConfigWriter::waitForDone();
    QSettings settings(expected, QSettings::IniFormat);
    QCOMPARE(settings.value("Node/hostaddr").toString(), QString("127.0.0.2"));
    node.reset();
}

void tst_Config::fileFollowsSettings_data()
{
    QTest::addColumn<bool>("dirBefore");
    QTest::addColumn<QStringList>("filesBefore");
    QTest::addColumn<bool>("targetBackHome");
    QTest::addColumn<bool>("load");
    QTest::addColumn<QStringList>("filesAfter");
    QTest::addColumn<bool>("kept");

    // What an earlier run saved, what the user does in this one, and what the file then holds.
    QTest::newRow("target back home") << true << QStringList() << true << false << QStringList() << false;
    QTest::newRow("target back home, files shared")
        << true << QStringList{"a.txt"} << true << true << QStringList{"a.txt"} << true;
    QTest::newRow("target kept, a shared file gone")
        << true << QStringList{"a.txt", "gone.txt"} << false << true << QStringList{"a.txt"} << true;
    QTest::newRow("home, every shared file gone")
        << false << QStringList{"gone.txt"} << false << true << QStringList() << false;
    QTest::newRow("home, a shared file gone")
        << false << QStringList{"a.txt", "gone.txt"} << false << true << QStringList{"a.txt"} << true;
}

void tst_Config::fileFollowsSettings()
{
    QFETCH(bool, dirBefore);
    QFETCH(QStringList, filesBefore);
    QFETCH(bool, targetBackHome);
    QFETCH(bool, load);
    QFETCH(QStringList, filesAfter);
    QFETCH(bool, kept);

    const QString earlierTarget = files->filePath("incoming");
    const QString path = Node::configDir() + "/127.0.0.2";
    {
        QVERIFY(QDir().mkdir(Node::configDir()));
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Node/hostname", "127.0.0.2");
        settings.setValue("Node/targetdir", dirBefore ? earlierTarget : QDir::homePath());
        for (const QString& name : filesBefore)
            settings.setValue("Files/" + name, makeFile(name, 1));
    }
    if (filesBefore.contains("gone.txt"))
        QVERIFY(QFile::remove(files->filePath("gone.txt")));

    Node* node = hello();
    QVERIFY(node);
    QCOMPARE(node->getName(), QString("127.0.0.2"));
    if (targetBackHome)
        manager()->setTargetDir("127.0.0.2", QDir::homePath());
    if (load) {
        const int mark = logs->mark();
        manager()->loadConfig("127.0.0.2");
        // The shared files are read off the window's thread.
        if (filesBefore.contains("gone.txt"))
            QVERIFY2(logs->waitFor("File " + files->filePath("gone.txt") + " doesnt exist, skipping.", 3000, mark),
                     qPrintable(logs->dump(mark)));
        QVERIFY2(LogCapture::waitUntil([&] { return sharedNames(node) == toSet(filesAfter); }, 3000),
                 qPrintable(logs->dump(mark)));
    }
    const int mark = logs->mark();
    manager()->removeNode(Peer);
    ConfigWriter::waitForDone();

    QCOMPARE(QFileInfo::exists(path), kept);
    QCOMPARE(logs->count("Config saved.", mark), kept ? 2 : 0);
    if (kept) {
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value("Node/targetdir").toString(), dirBefore && !targetBackHome ? earlierTarget : QDir::homePath());
        settings.beginGroup("Files");
        QCOMPARE(toSet(settings.childKeys()), toSet(filesAfter));
    }

    // The next run: what the user set last is what comes back.
    node = hello();
    QVERIFY(node);
    QCOMPARE(node->getTargetDir(), dirBefore && !targetBackHome ? earlierTarget : QDir::homePath());
}

void tst_Config::fileOfAnotherNodeOfTheNameStays()
{
    // Two addresses of one host: two nodes, one file. The one that was only
    // seen leaves the other's file alone.
    QVERIFY(QDir().mkdir(Node::configDir()));
    auto onlySeen = makeNode("twin-host", QHostAddress("127.0.0.3"));
    auto configured = makeNode("twin-host", Peer);
    configured->setTargetDir(files->path());
    configured->save();
    configured.reset();
    ConfigWriter::waitForDone();
    const QString path = Node::configDir() + "/twin-host";
    QVERIFY(QFileInfo::exists(path));

    onlySeen->save();
    onlySeen.reset();
    ConfigWriter::waitForDone();
    QVERIFY2(QFileInfo::exists(path), "the other node's file was removed");
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("Node/targetdir").toString(), files->path());
}

void tst_Config::lockLikeNameBesideItsPeer()
{
    // The peer "x.lock" would have its file where the writer locks the file
    // of the peer "x": each keeps its own.
    QVERIFY(QDir().mkdir(Node::configDir()));
    QTemporaryDir other;
    QVERIFY(other.isValid());
    auto x = makeNode("x", QHostAddress("127.0.0.3"));
    auto lockLike = makeNode("x.lock", Peer);
    x->setTargetDir(other.path());
    lockLike->setTargetDir(files->path());
    const int mark = logs->mark();
    lockLike->save();
    x->save();
    lockLike.reset();
    x.reset();
    ConfigWriter::waitForDone();
    QCOMPARE(logs->count("Config saved.", mark), 4);
    QCOMPARE(toSet(QDir(Node::configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)),
             QSet<QString>({"x", "127.0.0.2"}));
    QCOMPARE(makeNode("x", QHostAddress("127.0.0.3"))->getTargetDir(), other.path());
    QCOMPARE(makeNode("x.lock", Peer)->getTargetDir(), files->path());
}

void tst_Config::unwritableFileIsOneError_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("reason");

    const QString dir = home.path() + "/Kestrelia";
    // Root writes into any folder, so a folder or file in the way stands for what cannot be written.
    QTest::newRow("a folder where the file goes") << "Kestrelia/127.0.0.2" << dir + "/127.0.0.2 is not a file";
    QTest::newRow("a file where the folder goes") << "Kestrelia" << dir + " is not a folder";
}

void tst_Config::unwritableFileIsOneError()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, reason);

    if (inTheWay.contains('/')) {
        QVERIFY(QDir(home.path()).mkpath(inTheWay));
    } else {
        QFile file(home.path() + "/" + inTheWay);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto node = makeNode("127.0.0.2");
    node->setTargetDir(files->path());
    const int mark = logs->mark();
    node->save();
    const QString path = home.path() + "/Kestrelia/127.0.0.2";
    const QStringList expected{"ERROR: Config file " + path + " not written: " + reason + ".",
                               "\t Saving list of files."};
    QVERIFY2(logs->messages(mark) == expected, qPrintable(logs->dump(mark)));
    node.reset();
    ConfigWriter::waitForDone();
    QFile::remove(home.path() + "/Kestrelia");
}

void tst_Config::failedWriteOnTheDiskIsOneError()
{
    // Nothing was in the way when it was asked for, and then the disk said
    // no: its folder is a file.
    QFile inTheWay(home.path() + "/not-a-folder");
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    const QString path = inTheWay.fileName() + "/127.0.0.2";
    const int mark = logs->mark();
    ConfigWriter::write(path, {{"Node/targetdir", files->path()}});
    const QString expected = "ERROR: Config file " + path + " not written: the disk did not take it.";
    QVERIFY2(logs->waitFor(expected, 5000, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(logs->messagesFrom("127.0.0.2", mark), QStringList{expected});
    QVERIFY(inTheWay.remove());
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Config, false)
#include "tst_Config.moc"
