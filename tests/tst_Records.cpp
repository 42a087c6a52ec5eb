// ctest-labels: unit;net
// ctest-lock: ports
// ctest-timeout: 300
//
// The records of a node's catalogues against what is queued or running for
// them, with a fake peer on 127.0.0.2 that speaks the exact bytes: a record
// replaced while an answer waits, a body whose size changed in a newer list,
// a shared file that changed before its answer went out, and a final path
// that is a symbolic link.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "ConfigWriter.h"
#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MQFileInfo.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"
#include "SendQueue.h"
#include "TUploader.h"
#include "WindowFixture.h"

namespace {
const QHostAddress Peer("127.0.0.2");
}

class tst_Records : public TransferFixture
{
    Q_OBJECT

private slots:
    void answerWaitsWhileSharedAgain();
    void answerCheckedWhenItGoesOut();
    void uploaderSendsTheAnnouncedSize();
    void bodySizeFromNewestList_data();
    void bodySizeFromNewestList();
    void symlinkAtFinalPath_data();
    void symlinkAtFinalPath();
    void shareManyOffTheWindowThread();
    void sharedAgainTellsSizesNow();
    void filesBeingReadAreSaved();

private:
    QStringList shared() const;
    // A NAME for file right behind our list: true once the word has ended
    // and the answer waits for the line to go quiet after the list.
    bool askRightAfterList(const QString& file, int mark);
};

QStringList tst_Records::shared() const
{
    QStringList infos, sharedFiles, availableFiles;
    node->getInformation(infos, sharedFiles, availableFiles);
    return sharedFiles;
}

bool tst_Records::askRightAfterList(const QString& file, int mark)
{
    peer->send("3" + file.toUtf8());
    if (!logs->waitFor("Sending file " + file, WordReadMs, mark)) {
        qWarning("the NAME did not end: %s", qPrintable(logs->dump(mark)));
        return false;
    }
    if (logs->has("\t Sending FILE.", mark)) {
        qWarning("the answer did not wait for the quiet after the list");
        return false;
    }
    return true;
}

void tst_Records::answerWaitsWhileSharedAgain()
{
    const QByteArray content = FakePeer::pattern(0, 100000);
    const QString path = files->filePath("served.bin");
    QVERIFY(writeFile(path, content));
    QVERIFY(share(path));
    const int mark = logs->mark();
    QVERIFY(askRightAfterList("served.bin", mark));
    // The user shares the same file again while the answer waits: its record is replaced.
    node->shareFiles({path});
    const QByteArray list = "1served.bin/:/100000/;/";
    QTRY_VERIFY_WITH_TIMEOUT(peer->receivedSize() >= 1 + content.size() + list.size(), BodyMs);
    QVERIFY(peer->received() == "4" + content + list);
    QVERIFY2(logs->waitForContaining("served.bin: 97.7 KiB in ", PromptMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Sending file served.bin", "\t Sending FILE.",
                                                        "Sending " + QFileInfo(path).absoluteFilePath()}),
             qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("ERROR", mark), QStringList());
}

void tst_Records::answerCheckedWhenItGoesOut()
{
    const QString path = files->filePath("grows.txt");
    QVERIFY(writeFile(path, "ten bytes!"));
    QVERIFY(share(path));
    const int mark = logs->mark();
    QVERIFY(askRightAfterList("grows.txt", mark));
    // The file grows while the answer waits: the peer was told 10 bytes and reads 10.
    QVERIFY(writeFile(path, " and fifteen", QIODevice::Append));
    QVERIFY2(logs->waitForContaining("is 22 bytes now, the peer was told 10; nothing sent", SendQueue::ListGapMs + PromptMs,
                                     mark),
             qPrintable(logs->dump(mark)));
    QTest::qWait(300);
    QCOMPARE(peer->received(), QByteArray());
    QVERIFY(!logs->has("\t Sending FILE.", mark));
    // Command reading goes on.
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", PromptMs, mark), qPrintable(logs->dump(mark)));
}

void tst_Records::uploaderSendsTheAnnouncedSize()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    auto* socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY2(socket->waitForConnected(PromptMs), qPrintable(socket->errorString()));
    QVERIFY(server.waitForNewConnection(PromptMs));
    std::unique_ptr<QTcpSocket> far(server.nextPendingConnection());

    // The file grew after the peer was told 10 bytes, and its record goes
    // before the worker starts: the worker needs neither.
    const QString path = files->filePath("grew.txt");
    QVERIFY(writeFile(path, "ten bytes! and fifteen more"));
    auto* record = new MQFileInfo(path);
    QMutex mutex;
    auto* uploader = new TUploader(record, &mutex, socket, nullptr, 10);
    delete record;
    QSignalSpy handedBack(uploader, &Thread::qtReconnSocket);
    socket->moveToThread(uploader);
    uploader->start();
    QVERIFY(handedBack.wait(PromptMs));
    uploader->wait();
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += far->readAll()).size() >= 10, PromptMs);
    QTest::qWait(200);
    received += far->readAll();
    QCOMPARE(received, QByteArray("ten bytes!"));
    delete uploader;
    delete socket;
}

void tst_Records::bodySizeFromNewestList_data()
{
    QTest::addColumn<QByteArray>("newerList");
    QTest::addColumn<qint64>("stored");

    QTest::newRow("grown in the newer list") << QByteArray("f.bin/:/200/;/") << qint64(200);
    QTest::newRow("shrunk in the newer list") << QByteArray("f.bin/:/40/;/") << qint64(40);
    // No size to read it by: the body cannot be told from what follows.
    QTest::newRow("no longer listed") << QByteArray("g.bin/:/5/;/") << qint64(-1);
}

void tst_Records::bodySizeFromNewestList()
{
    QFETCH(QByteArray, newerList);
    QFETCH(qint64, stored);

    QVERIFY(offer("f.bin/:/100/;/", 1));
    QVERIFY(request("f.bin"));
    // The peer lists the file anew after our NAME, and then answers it.
    QVERIFY(offer(newerList, 1));
    const int mark = logs->mark();
    peer->sendBody(stored < 0 ? 200 : stored, "2");
    if (stored < 0) {
        QVERIFY2(logs->waitForContaining("ERROR: The peer answered the request for f.bin but no longer offers it",
                                         PromptMs, mark),
                 qPrintable(logs->dump(mark)));
        QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
        QVERIFY(!logs->has("Received PING.", mark));
        QVERIFY(!logs->has("Unknown msg ! ", mark));
        QVERIFY(!QFile::exists(targetDir->filePath("f.bin")));
    } else {
        QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
        QCOMPARE(logs->containing("ERROR", mark), QStringList());
        QVERIFY(readAll(targetDir->filePath("f.bin")) == FakePeer::pattern(0, stored));
        // Nothing of the body was read as commands.
        QTest::qWait(300);
        QCOMPARE(logs->count("Received PING.", mark), 1);
        QVERIFY(!logs->has("Unknown msg ! ", mark));
    }
    QVERIFY(!node->requestedFile());
}

void tst_Records::symlinkAtFinalPath_data()
{
    QTest::addColumn<bool>("dangling");

    QTest::newRow("link to a file outside") << false;
    QTest::newRow("dangling link outside") << true;
}

void tst_Records::symlinkAtFinalPath()
{
    QFETCH(bool, dangling);

    const QString outside = files->filePath("outside.txt");
    if (!dangling)
        QVERIFY(writeFile(outside, "canary"));
    const QString link = targetDir->filePath("evil.txt");
    QVERIFY(QFile::link(outside, link));

    QVERIFY(offer("evil.txt/:/7/;/", 1));
    QVERIFY(request("evil.txt"));
    const int mark = logs->mark();
    peer->sendBody(7, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("ERROR: Refusing to store 'evil.txt': " + link + " is a symbolic link"),
             qPrintable(errors.first()));
    QVERIFY(!logs->has("Flushing to hdd.", mark));
    // Nothing written through the link, and the link itself left as it was.
    if (dangling)
        QVERIFY(!QFile::exists(outside));
    else
        QCOMPARE(readAll(outside), QByteArray("canary"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), outside);
    // The body was read and dropped: the connection is still in step.
    QCOMPARE(peer->disconnectCount(), 0);
}

void tst_Records::shareManyOffTheWindowThread()
{
    constexpr int Count = 3000;
    QStringList paths;
    QSet<QString> expected;
    for (int i = 0; i < Count; ++i) {
        const QString name = QString("f%1.txt").arg(i);
        QVERIFY(writeFile(files->filePath(name), QByteArray(i % 13, 'x')));
        paths << files->filePath(name);
        expected << name + "/:/" + QString::number(i % 13);
    }
    // A path that went before it was read is reported, in its place.
    paths.insert(Count / 2, files->filePath("removed.txt"));
    const int mark = logs->mark();
    node->shareFiles(paths);
    // The call returns before a single file has been read.
    QVERIFY(shared().isEmpty());
    QVERIFY(!logs->has("\t Sending ITEMS.", mark));
    QTRY_COMPARE_WITH_TIMEOUT(toSet(shared()), expected, 10000);
    QCOMPARE(logs->count("File " + files->filePath("removed.txt") + " doesnt exist, skipping.", mark), 1);
    // The list tells every file with its size. The worker may be done while
    // the peer has read only part of it, up to an entry's end: wait for all.
    int listBytes = 1;
    for (const QString& entry : qAsConst(expected))
        listBytes += entry.toUtf8().size() + int(qstrlen("/;/"));
    QTRY_VERIFY_WITH_TIMEOUT(!node->isLent() && peer->received().size() >= listBytes, 10000);
    QByteArray list = peer->received();
    QVERIFY(list.startsWith("1"));
    const QStringList entries = QString::fromUtf8(list.mid(1)).split("/;/", Qt::SkipEmptyParts);
    QCOMPARE(toSet(entries), expected);
}

void tst_Records::sharedAgainTellsSizesNow()
{
    const QString a = files->filePath("a.txt");
    QVERIFY(writeFile(a, "abc"));
    QVERIFY(share(a));
    QVERIFY(writeFile(a, "defgh", QIODevice::Append));
    const QString c = files->filePath("c.txt");
    QVERIFY(writeFile(c, "c"));
    node->shareFiles({c});
    QTRY_COMPARE_WITH_TIMEOUT(toSet(shared()), QSet<QString>({"a.txt/:/8", "c.txt/:/1"}), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(peer->received().size() == 1 + int(qstrlen("a.txt/:/8/;/c.txt/:/1/;/")) && !node->isLent(), SendQueue::ListGapMs + PromptMs);
    const QStringList entries = QString::fromUtf8(peer->received().mid(1)).split("/;/", Qt::SkipEmptyParts);
    QCOMPARE(toSet(entries), QSet<QString>({"a.txt/:/8", "c.txt/:/1"}));
    // The file is served at the size the peer was told.
    peer->clearReceived();
    peer->send("3a.txt");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("4abcdefgh"), WordReadMs + SendQueue::ListGapMs);
}

void tst_Records::filesBeingReadAreSaved()
{
    const QString a = files->filePath("a.txt");
    QVERIFY(writeFile(a, "abc"));
    const QString name = node->getName();
    node->shareFiles({a});
    // Removed before the file has been read: it was shared all the same.
    manager()->removeNode(Peer);
    node = nullptr;
    ConfigWriter::waitForDone();
    QSettings settings(Node::configDir() + "/" + name, QSettings::IniFormat);
    QCOMPARE(settings.value("Files/a.txt").toString(), QFileInfo(a).absoluteFilePath());
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Records, false)
#include "tst_Records.moc"
