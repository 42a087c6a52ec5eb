// ctest-labels: unit;net
// ctest-lock: ports
// ctest-timeout: 900
//
// Downloads, uploads and checksum comparisons of a node against a fake peer
// on 127.0.0.2 that speaks the exact bytes: bodies of every awkward size,
// what a cut or hostile peer does to the target directory, the order and
// pacing of requests on the wire, and stopping in the middle of a transfer.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <csignal>
#include <sys/resource.h>

#include "FakePeer.h"
#include "Fixtures.h"
#include "Inbox.h"
#include "LogCapture.h"
#include "MQFileInfo.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PrivateNetwork.h"
#include "SendQueue.h"
#include "TUploader.h"
#include "Thread.h"
#include "DownloadQueue.h"
#include "WindowFixture.h"

namespace {
const QHostAddress Peer("127.0.0.2");

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}
}

class tst_Transfer : public TransferFixture
{
    Q_OBJECT

private slots:
    void cleanup();

    void download_data();
    void download();
    void downloadOverExistingFile();
    void downloadBeyond2GiB();
    void peerClosesMidBody();
    void unwritableTarget();
    void hostileName_data();
    void hostileName();
    void requestsGoOutOneAtATime();
    void checksumWaitsForQuietLine();
    void shareThenStopSaysGoodbyeApart();
    void servesSharedFile_data();
    void servesSharedFile();
    void fullDisk();
    void refusesChangedFile_data();
    void refusesChangedFile();
    void fileShrinksWhileSent();
    void floodWhileUploading();
    void checksumRequestsBounded();
    void stopDuringUpload();
    void peerGoesMidUpload();
    void stopDuringDownload();
    void stopDuringChecksum();
    void stopWithRequestWaiting();
    void stopWhileListIsRead_data();
    void stopWhileListIsRead();
    void answersChecksum();
    void checksumsOneAtATime();
    void comparesChecksum_data();
    void comparesChecksum();
    void checksumOfFileNeverFetched();
    void silentPeerMidBody();
    void unansweredRequest();
    void givenUpRequestEndsWordRead();
    void lateAnswer();
    void noAnswerOnLostConnection();
    void answerWaitsWhileUploading();
    void peerTakesNothing();
    void cancelAfterLastByte();
    void commandsWhileUploading_data();
    void commandsWhileUploading();

private:
    QString name() const { return node->getName(); }
    QStringList nodeMessages(int from) const { return logs->messagesFrom(name(), from); }
    QString target(const QString& fileName) const { return targetDir->filePath(fileName); }

    // Announces the peer every few seconds, as a running copy would, for
    // cases that outlast the node's hold timer.
    void keepAlive();
    // Closes the manager (the nodes, as Stop does); true when that took less than PromptMs.
    bool stopsPromptly();

    QTimer announcements;
};

void tst_Transfer::keepAlive()
{
    constexpr int HelloIntervalMs = 5000;
    announcements.disconnect();
    connect(&announcements, &QTimer::timeout, this, [this] {
        if (Node* known = manager()->findNode(Peer))
            known->reset();
    });
    announcements.start(HelloIntervalMs);
}

bool tst_Transfer::stopsPromptly()
{
    QElapsedTimer stopping;
    stopping.start();
    manager()->close();
    node = nullptr;
    if (stopping.elapsed() >= PromptMs) {
        qWarning("stopping took %lld ms", stopping.elapsed());
        return false;
    }
    return true;
}

void tst_Transfer::cleanup()
{
    announcements.stop();
    TransferFixture::cleanup();
}

void tst_Transfer::download_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte short of a block") << qint64(16383);
    QTest::newRow("one block") << qint64(16384);
    QTest::newRow("one byte over a block") << qint64(16385);
    QTest::newRow("two blocks") << qint64(32768);
    QTest::newRow("many blocks and a bit") << qint64(5 * 1024 * 1024 + 17);
}

void tst_Transfer::download()
{
    QFETCH(qint64, size);

    QVERIFY(offer("body.bin/:/" + QByteArray::number(size) + "/;/", 1));
    QVERIFY(request("body.bin"));
    const int mark = logs->mark();
    // The peer's next command comes right behind the body, in the same segment.
    peer->sendBody(size, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Received FILE.", "Receiving body.bin", "Flushing to hdd.",
                                                        "127.0.0.2/;/body.bin/:/" + QString::number(size),
                                                        "Received PING."}),
             qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("ERROR", mark), QStringList());
    // One line with what came, how long it took and how fast.
    const QStringList rate = logs->messagesFrom("TDown", mark).filter("body.bin: ");
    QCOMPARE(rate.size(), 1);
    QVERIFY2(rate.first().contains(" in ") && rate.first().endsWith(" MB/s"), qPrintable(rate.first()));
    QVERIFY(readAll(target("body.bin")) == FakePeer::pattern(0, size));
    QCOMPARE(listing(targetDir->path()), QStringList{target("body.bin")});
    QVERIFY(!node->requestedFile());
}

void tst_Transfer::downloadOverExistingFile()
{
    QVERIFY(writeFile(target("old.txt"), "an older and longer copy of the file"));
    QVERIFY(offer("old.txt/:/10/;/", 1));
    QVERIFY(request("old.txt"));
    const int mark = logs->mark();
    peer->sendBody(10, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(readAll(target("old.txt")), FakePeer::pattern(0, 10));
}

void tst_Transfer::downloadBeyond2GiB()
{
    const qint64 size = (qint64(1) << 31) + 1;
    QVERIFY(offer("huge.bin/:/" + QByteArray::number(size) + "/;/", 1));
    QVERIFY(request("huge.bin"));
    const int mark = logs->mark();
    peer->sendBody(size, "2");
    keepAlive();
    QVERIFY2(logs->waitFor("Received PING.", 240000, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("ERROR", mark), QStringList());
    QCOMPARE(QFileInfo(target("huge.bin")).size(), size);
    // The last bytes, past 2^31, are where a 32-bit count goes wrong.
    QFile file(target("huge.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(size - 4096));
    QVERIFY(file.read(4096) == FakePeer::pattern(size - 4096, 4096));
    file.close();
    QFile::remove(target("huge.bin"));
}

void tst_Transfer::peerClosesMidBody()
{
    QVERIFY(writeFile(target("keep.txt"), "the copy from last week"));
    QVERIFY(offer("keep.txt/:/100000/;/", 1));
    QVERIFY(request("keep.txt"));
    const int mark = logs->mark();
    peer->sendBody(40000);
    QVERIFY2(logs->waitFor("Receiving keep.txt", PromptMs, mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->connectionCount(), 1, 1000);
    // Sent and buffered on the node's side, then the peer goes.
    QTest::qWait(300);
    peer->abortConnection();
    // All that arrived counts, the part of a block still buffered too.
    QVERIFY2(logs->waitForContaining("ERROR: Download of keep.txt cut off after 40000 of 100000 bytes", BodyMs, mark),
             qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    // The older copy is untouched and nothing else is left behind.
    QCOMPARE(readAll(target("keep.txt")), QByteArray("the copy from last week"));
    QCOMPARE(listing(targetDir->path()), QStringList{target("keep.txt")});
    QVERIFY(!node->requestedFile());

    // The next request connects again and works.
    peer->clearReceived();
    node->downloadFile("keep.txt");
    QTRY_COMPARE_WITH_TIMEOUT(peer->connectionCount(), 2, PromptMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3keep.txt"), PromptMs);
}

void tst_Transfer::unwritableTarget()
{
    const QString missing = targetDir->filePath("no/such/dir");
    node->setTargetDir(missing);
    QVERIFY(offer("lost.bin/:/50000/;/", 1));
    QVERIFY(request("lost.bin"));
    const int mark = logs->mark();
    peer->sendBody(50000, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(missing + "/lost.bin"), qPrintable(errors.first()));
    QVERIFY(!logs->has("Flushing to hdd.", mark));
    // The body was read and dropped: the connection is still in step.
    QCOMPARE(peer->disconnectCount(), 0);
    QCOMPARE(listing(targetDir->path()), QStringList());
    QVERIFY(!node->requestedFile());
}

void tst_Transfer::hostileName_data()
{
    QTest::addColumn<QByteArray>("remoteName");
    QTest::addColumn<QString>("storedAs");

    // Only the part after the last "/" counts, so these land inside the target directory.
    QTest::newRow("parent path") << QByteArray("../x") << "x";
    QTest::newRow("path that climbs") << QByteArray("a/../../x") << "x";
    QTest::newRow("absolute path") << QByteArray("/tmp/x") << "x";
    // These are refused.
    QTest::newRow("..") << QByteArray("..") << QString();
    QTest::newRow(".") << QByteArray(".") << QString();
    QTest::newRow("ends in a slash") << QByteArray("dir/") << QString();
    QTest::newRow("hidden file") << QByteArray(".profile") << QString();
    QTest::newRow("hidden after a path") << QByteArray("../../.bashrc") << QString();
    QTest::newRow("control character") << QByteArray("a\x01" "b") << QString();
    QTest::newRow("newline") << QByteArray("a\nb") << QString();
}

void tst_Transfer::hostileName()
{
    QFETCH(QByteArray, remoteName);
    QFETCH(QString, storedAs);

    // The target directory among canaries: a file and a folder beside it,
    // and a file of the name a path would climb to.
    QVERIFY(QDir(files->path()).mkpath("home/target/a"));
    QVERIFY(writeFile(files->filePath("home/x"), "canary"));
    QVERIFY(writeFile(files->filePath("x"), "canary"));
    const QString home = files->filePath("home");
    const QString dir = files->filePath("home/target");
    node->setTargetDir(dir);
    const QStringList before = listing(files->path());

    QVERIFY(offer(remoteName + "/:/7/;/", 1));
    QVERIFY(request(QString::fromUtf8(remoteName)));
    const int mark = logs->mark();
    peer->sendBody(7, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));

    QStringList expected = before;
    if (storedAs.isEmpty()) {
        QCOMPARE(logs->containing("ERROR: Refusing to store", mark).size(), 1);
    } else {
        QCOMPARE(logs->containing("ERROR", mark), QStringList());
        expected << dir + "/" + storedAs;
        QCOMPARE(readAll(dir + "/" + storedAs), FakePeer::pattern(0, 7));
    }
    expected.sort();
    QCOMPARE(listing(files->path()), expected);
    QCOMPARE(readAll(home + "/x"), QByteArray("canary"));
    QCOMPARE(readAll(files->filePath("x")), QByteArray("canary"));
}

void tst_Transfer::requestsGoOutOneAtATime()
{
    QVERIFY(offer("a.bin/:/100/;/b.bin/:/200/;/", 2));
    node->downloadFile("a.bin");
    node->downloadFile("b.bin");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3a.bin"), PromptMs);
    // The second request waits for the first body.
    QTest::qWait(SendQueue::WordGapMs + 300);
    QCOMPARE(peer->received(), QByteArray("3a.bin"));

    const int mark = logs->mark();
    peer->sendBody(100);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3a.bin3b.bin"), BodyMs);
    peer->sendBody(200);
    QVERIFY2(logs->waitFor("127.0.0.2/;/b.bin/:/200", BodyMs, mark), qPrintable(logs->dump(mark)));
    // Each body under its own name.
    QCOMPARE(readAll(target("a.bin")), FakePeer::pattern(0, 100));
    QCOMPARE(readAll(target("b.bin")), FakePeer::pattern(0, 200));
    QVERIFY(!node->requestedFile());
}

void tst_Transfer::checksumWaitsForQuietLine()
{
    QVERIFY(offer("a.bin/:/100/;/", 1));
    node->downloadFile("a.bin");
    node->getCRCheck("a.bin");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3a.bin5a.bin"), PromptMs + SendQueue::WordGapMs);
    // The peer ends a word at its first quiet second: the next command keeps clear of it.
    QVERIFY2(peer->gapBefore(6) >= SendQueue::WordGapMs - 100, qPrintable(QString::number(peer->gapBefore(6))));
}

void tst_Transfer::shareThenStopSaysGoodbyeApart()
{
    const QString path = files->filePath("a.txt");
    QVERIFY(writeFile(path, "abc"));
    node->shareFiles({path});
    // Waits for the list to be out, and then for the line to go quiet.
    node->sendPing();
    const int mark = logs->mark();
    manager()->close();
    node = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("1a.txt/:/3/;/27"), PromptMs + SendQueue::ListGapMs);
    // Neither the ping nor the goodbye is read as part of the list.
    QVERIFY2(peer->gapBefore(13) >= SendQueue::ListGapMs - 100, qPrintable(QString::number(peer->gapBefore(13))));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Config saved.", "Nodes cleared, Closing.", "\t Sending BYE ."}),
             qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, PromptMs);
}

void tst_Transfer::servesSharedFile_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one byte short of a block") << qint64(16383);
    QTest::newRow("one block") << qint64(16384);
    QTest::newRow("one byte over a block") << qint64(16385);
    QTest::newRow("100000 bytes") << qint64(100000);
    QTest::newRow("many blocks and a bit") << qint64(5 * 1024 * 1024 + 17);
}

void tst_Transfer::servesSharedFile()
{
    QFETCH(qint64, size);

    const QByteArray content = FakePeer::pattern(0, size);
    const QString path = files->filePath("served.bin");
    QVERIFY(writeFile(path, content));
    QVERIFY(share(path));
    const int mark = logs->mark();
    peer->send("3served.bin");
    QTRY_VERIFY_WITH_TIMEOUT(peer->receivedSize() >= 1 + content.size(), WordReadMs + BodyMs);
    QVERIFY(peer->received() == "4" + content);
    QVERIFY2(logs->waitFor("127.0.0.2/;/served.bin/:/" + QString::number(size), PromptMs, mark),
             qPrintable(logs->dump(mark)));
    const QString sizeText = QLocale::c().formattedDataSize(size, 1, QLocale::DataSizeIecFormat);
    QVERIFY2(logs->waitForContaining("served.bin: " + sizeText + " in ", PromptMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Received NAME.", "Sending file served.bin", "\t Sending FILE.",
                                                        "Sending " + path}),
             qPrintable(logs->dump(mark)));
    // Command reading is back on.
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    peer->send("2");
    QVERIFY2(logs->waitFor("Received PING.", PromptMs, mark), qPrintable(logs->dump(mark)));
    // Nothing past the body went out.
    QCOMPARE(peer->receivedSize(), 1 + content.size());
}

void tst_Transfer::fullDisk()
{
    // A file that cannot grow past 1 MiB fails its writes as on a full disk.
    constexpr rlim_t LimitBytes = 1024 * 1024;
    rlimit before {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = LimitBytes;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    struct Restore {
        rlimit limit;
        decltype(oldHandler) handler;
        ~Restore()
        {
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, handler);
        }
    } restore {before, oldHandler};

    constexpr qint64 Size = 3 * 1024 * 1024;
    QVERIFY(offer("full.bin/:/" + QByteArray::number(Size) + "/;/", 1));
    QVERIFY(request("full.bin"));
    const int mark = logs->mark();
    peer->sendBody(Size, "2");
    QVERIFY2(logs->waitFor("Received PING.", BodyMs, mark), qPrintable(logs->dump(mark)));
    const QStringList errors = logs->containing("ERROR", mark);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(targetDir->filePath("full.bin") + ": ")
                 && errors.first().contains("the rest of its body is dropped"),
             qPrintable(errors.first()));
    QVERIFY(!logs->has("Flushing to hdd.", mark));
    // The body was read and dropped: the connection is still in step, and nothing is left behind.
    QCOMPARE(peer->disconnectCount(), 0);
    QCOMPARE(listing(targetDir->path()), QStringList());
}

void tst_Transfer::refusesChangedFile_data()
{
    QTest::addColumn<bool>("removed");

    QTest::newRow("grew since it was announced") << false;
    QTest::newRow("gone since it was announced") << true;
}

void tst_Transfer::refusesChangedFile()
{
    QFETCH(bool, removed);

    const QString path = files->filePath("changing.txt");
    QVERIFY(writeFile(path, "short"));
    QVERIFY(share(path));
    if (removed)
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(writeFile(path, "much longer than announced"));
    const int mark = logs->mark();
    peer->send("3changing.txt");
    QVERIFY2(logs->waitForContaining("nothing sent", WordReadMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY(logs->containing("ERROR", mark).first().contains(path));
    QTest::qWait(300);
    QCOMPARE(peer->received(), QByteArray());
    QVERIFY(!logs->has("\t Sending FILE.", mark));
}

void tst_Transfer::fileShrinksWhileSent()
{
    const qint64 size = 64 * 1024 * 1024;
    const QString path = makeSparseFile(*files, "shrinking.bin", size);
    QVERIFY(share(path));
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    // The upload is held up by the peer; meanwhile the file loses its end.
    QTest::qWait(500);
    QVERIFY(QFile::resize(path, 1024 * 1024));
    peer->resumeReading();
    QVERIFY2(logs->waitForContaining("shrank", BodyMs, mark), qPrintable(logs->dump(mark)));
    // The peer learns at once, and never gets more than was announced.
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QVERIFY(peer->receivedSize() <= 1 + size);
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
}

void tst_Transfer::floodWhileUploading()
{
    // While the upload waits for the peer to take its bytes, what the peer
    // sends is taken too, for the node to read once the socket is back; but
    // no request of ours explains more than the socket's own bound, so a
    // flood ends the connection with one line.
    const QString path = makeSparseFile(*files, "big.bin", 64 * 1024 * 1024);
    QVERIFY(share(path));
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    constexpr qint64 Flood = 128 * 1024 * 1024;
    peer->send(QByteArray(int(Flood), '2'));
    const QString bound = QString("ERROR: The peer sent more than %1 bytes while its socket was busy sending; "
                                  "dropping the connection.")
                              .arg(Inbox::MemoryBytes);
    QVERIFY2(logs->waitFor(bound, BodyMs, mark), qPrintable(logs->dump(mark)));
    peer->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    // None of the flood is read as commands: it went with the connection.
    QTest::qWait(300);
    QCOMPARE(logs->count("Received PING.", mark), 0);
    QCOMPARE(logs->containing("ERROR", mark).size(), 1);
}

void tst_Transfer::checksumRequestsBounded()
{
    // Hashing this takes tens of seconds: the requests behind it wait, up to a bound.
    const QString path = makeSparseFile(*files, "huge.bin", qint64(64) << 30);
    QVERIFY(share(path));
    constexpr int Waiting = 8;
    constexpr int Requests = Waiting + 2;
    // Each name ends at a quiet second; the gap leaves room for a busy
    // machine, where the end of a word may be seen a second late.
    constexpr int RequestGapMs = 3000;
    const int mark = logs->mark();
    for (int i = 0; i < Requests; ++i)
        peer->sendLater("5huge.bin", i * RequestGapMs);
    QVERIFY2(logs->waitFor(QString("ERROR: %1 checksums already wait; huge.bin not checked.").arg(Waiting),
                           Requests * RequestGapMs + WordReadMs, mark),
             qPrintable(logs->dump(mark)));
    QCOMPARE(logs->containing("ERROR", mark).size(), 1);
    QCOMPARE(logs->count("Received CRC .", mark), Requests);
    manager()->close();
    node = nullptr;
}

void tst_Transfer::stopDuringUpload()
{
    const QString path = makeSparseFile(*files, "big.bin", qint64(1) << 30);
    QVERIFY(share(path));
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    QTest::qWait(300);
    QVERIFY(stopsPromptly());
    // The node goes once its uploader has stopped, without a goodbye to wait for.
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, PromptMs);
    QVERIFY(logs->waitForContaining("ERROR: Sending " + path + " stopped", PromptMs, mark));
    // No goodbye: it would be taken for part of the body.
    QVERIFY(!logs->has("\t Sending BYE .", mark));
    peer->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
}

void tst_Transfer::peerGoesMidUpload()
{
    const QString path = makeSparseFile(*files, "big.bin", qint64(1) << 30);
    QVERIFY(share(path));
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    QTRY_VERIFY_WITH_TIMEOUT(peer->receivedSize() > 1024 * 1024, PromptMs);
    // The peer stops (or loses power) in the middle of the body.
    peer->abortConnection();
    QVERIFY2(logs->waitForContaining("ERROR: Connection lost while sending " + path, PromptMs, mark),
             qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    // Reported once, and not as done: no rate line for it.
    QCOMPARE(logs->containing("ERROR", mark).size(), 1);
    QVERIFY2(logs->containing("big.bin: ", mark).isEmpty(), qPrintable(logs->dump(mark)));
}

void tst_Transfer::stopDuringDownload()
{
    QVERIFY(offer("part.bin/:/1000000/;/", 1));
    QVERIFY(request("part.bin"));
    const int mark = logs->mark();
    peer->sendBody(300000);
    QVERIFY2(logs->waitFor("Receiving part.bin", PromptMs, mark), qPrintable(logs->dump(mark)));
    QTest::qWait(300);
    QVERIFY(stopsPromptly());
    QVERIFY(logs->waitForContaining("ERROR: Download of part.bin cut off", PromptMs, mark));
    QVERIFY(!logs->has("\t Sending BYE .", mark));
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QCOMPARE(peer->received(), QByteArray("3part.bin"));
    QCOMPARE(listing(targetDir->path()), QStringList());
}

void tst_Transfer::stopDuringChecksum()
{
    const QString path = makeSparseFile(*files, "vast.bin", qint64(64) << 30);
    QVERIFY(share(path));
    const int mark = logs->mark();
    peer->send("5vast.bin");
    QVERIFY2(logs->waitFor("Received CRC .", PromptMs, mark), qPrintable(logs->dump(mark)));
    // Past the word: the checksum runs now.
    QTest::qWait(1500);
    QVERIFY(stopsPromptly());
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("7"), PromptMs);
}

void tst_Transfer::stopWithRequestWaiting()
{
    // A request still waits behind a word at Stop: once the node leaves
    // nothing reads the answer, so it does not go out; the goodbye does.
    QVERIFY(offer("late.bin/:/10/;/", 1));
    node->sendMsg(SUM);
    node->sendWord("x.bin/:/00");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("6x.bin/:/00"), PromptMs);
    peer->clearReceived();
    node->downloadFile("late.bin");
    const int mark = logs->mark();
    QVERIFY(stopsPromptly());
    QTRY_COMPARE_WITH_TIMEOUT(manager()->leavingCount(), 0, 2 * PromptMs);
    QVERIFY2(logs->has("Leaving the peer; not sent: NAME 'late.bin'.", mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("7"), PromptMs);
}

void tst_Transfer::stopWhileListIsRead_data()
{
    QTest::addColumn<bool>("answerWaits");
    // The peer gets the goodbye, and never a body begun at the Stop.
    QTest::newRow("an answer waits") << true;
    // The list goes out whole, and what waited behind it after its pause.
    QTest::newRow("a list waits") << false;
}

void tst_Transfer::stopWhileListIsRead()
{
    // Stop comes while a list reader holds the socket, with a command waiting
    // for it and a ping behind that: nothing may be written into another's bytes.
    QFETCH(bool, answerWaits);
    const QString served = files->filePath("served.bin");
    QVERIFY(writeFile(served, FakePeer::pattern(0, 777)));
    QVERIFY(share(served));
    QVERIFY(offer("x.bin/:/100/;/", 1));
    // Our request keeps the line quiet a while: the answer or the list waits behind it.
    QVERIFY(request("x.bin"));
    const int mark = logs->mark();
    peer->clearReceived();
    const QString second = files->filePath("second.txt");
    if (answerWaits) {
        peer->send("3served.bin");
        QVERIFY2(logs->waitFor("Sending file served.bin", WordReadMs, mark), qPrintable(logs->dump(mark)));
    } else {
        QVERIFY(writeFile(second, "abc"));
        node->shareFiles({second});
    }
    // A list that keeps coming holds the socket past the quiet.
    peer->send("1");
    peer->trickle("y.bin/:/5/;/", 400);
    QTRY_VERIFY_WITH_TIMEOUT(node->isLent(), PromptMs);
    node->sendPing();
    QTest::qWait(SendQueue::WordGapMs + 300);
    QVERIFY(node->isLent());
    QVERIFY(stopsPromptly());
    peer->stopTrickle();
    if (answerWaits) {
        QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
        QCOMPARE(peer->received(), QByteArray("27"));
        QVERIFY2(logs->has("Not answering the request for served.bin: leaving the peer.", mark),
                 qPrintable(logs->dump(mark)));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, SendQueue::ListGapMs + PromptMs);
        const QByteArray bytes = peer->received();
        QVERIFY2(bytes == "1served.bin/:/777/;/second.txt/:/3/;/27" || bytes == "1second.txt/:/3/;/served.bin/:/777/;/27",
                 bytes.constData());
    }
}

void tst_Transfer::answersChecksum()
{
    const QByteArray content = FakePeer::pattern(0, 3 * 1024 * 1024 + 5);
    const QString path = files->filePath("sum.bin");
    QVERIFY(writeFile(path, content));
    QVERIFY(share(path));
    const int mark = logs->mark();
    peer->send("5sum.bin");
    const QByteArray expected = "6sum.bin/:/" + sha256Hex(content);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), expected, WordReadMs + PromptMs);
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Received CRC .", "\t Sending SUM ."}),
             qPrintable(logs->dump(mark)));
}

void tst_Transfer::checksumsOneAtATime()
{
    keepAlive();
    // Seconds of hashing, even from the page cache.
    const QString slow = makeSparseFile(*files, "slow.bin", qint64(8) << 30);
    const QString quick = files->filePath("quick.txt");
    QVERIFY(writeFile(quick, "quick"));
    node->shareFiles({slow, quick});
    QVERIFY(LogCapture::waitUntil([&] { return peer->received().startsWith("1") && !node->isLent(); }, PromptMs));
    QTest::qWait(SendQueue::ListGapMs);
    peer->clearReceived();
    const int mark = logs->mark();
    peer->send("5slow.bin");
    QVERIFY2(logs->waitFor("Received CRC .", PromptMs, mark), qPrintable(logs->dump(mark)));
    peer->sendLater("5quick.txt", 1500);
    // The second request is answered after the first.
    const QByteArray quickSum = "6quick.txt/:/" + sha256Hex("quick");
    QVERIFY2(LogCapture::waitUntil([&] { return peer->received().endsWith(quickSum); }, 60000),
             qPrintable(logs->dump(mark)));
    const QByteArray received = peer->received();
    QVERIFY2(received.startsWith("6slow.bin/:/") && received.size() == 12 + 64 + quickSum.size(),
             received.constData());
}

void tst_Transfer::comparesChecksum_data()
{
    QTest::addColumn<bool>("same");

    QTest::newRow("equal") << true;
    QTest::newRow("not equal") << false;
}

void tst_Transfer::comparesChecksum()
{
    QFETCH(bool, same);

    const qint64 size = 70000;
    QVERIFY(offer("cmp.bin/:/70000/;/", 1));
    QVERIFY(request("cmp.bin"));
    int mark = logs->mark();
    peer->sendBody(size);
    QVERIFY2(logs->waitFor("127.0.0.2/;/cmp.bin/:/70000", BodyMs, mark), qPrintable(logs->dump(mark)));

    peer->clearReceived();
    node->getCRCheck("cmp.bin");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("5cmp.bin"), PromptMs + SendQueue::WordGapMs);
    QByteArray remote = sha256Hex(FakePeer::pattern(0, size));
    if (!same)
        remote = sha256Hex("something else");
    mark = logs->mark();
    peer->send("6cmp.bin/:/" + remote);
    const QString verdict = same ? " Files are equal." : " Files NOT equal!";
    QVERIFY2(logs->waitFor(verdict, WordReadMs, mark), qPrintable(logs->dump(mark)));
    const QString local = QString::fromLatin1(sha256Hex(FakePeer::pattern(0, size)));
    QStringList expected{"Received SUM .", "File: cmp.bin", QString::fromLatin1(remote) + " (Remote)",
                         local + " (Local) ", verdict};
    QCOMPARE(nodeMessages(mark), expected);
}

void tst_Transfer::checksumOfFileNeverFetched()
{
    QVERIFY(offer("never.bin/:/10/;/", 1));
    const int mark = logs->mark();
    peer->send("6never.bin/:/" + sha256Hex("x"));
    QVERIFY2(logs->waitFor("Cannot open the file!", WordReadMs, mark), qPrintable(logs->dump(mark)));
    // A second line says which file, and why it cannot be opened.
    const QString why = "ERROR: never.bin has not been downloaded here in this run: there is no copy to compare.";
    QVERIFY2(logs->waitFor(why, PromptMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), {"Cannot open the file!", why}), qPrintable(logs->dump(mark)));
    QCOMPARE(logs->count(why, mark), 1);
    QTest::qWait(300);
    QVERIFY(!logs->has(" Files are equal.", mark) && !logs->has(" Files NOT equal!", mark));
    QVERIFY(logs->containing("File: ", mark).isEmpty());
}

void tst_Transfer::silentPeerMidBody()
{
    keepAlive();
    QVERIFY(writeFile(target("stall.bin"), "older"));
    QVERIFY(offer("stall.bin/:/100000/;/", 1));
    QVERIFY(request("stall.bin"));
    const int mark = logs->mark();
    // Two whole blocks, then nothing.
    peer->sendBody(32768);
    QVERIFY2(logs->waitForContaining("ERROR: Download of stall.bin cut off after 32768 of 100000 bytes",
                                     Thread::ReadTimeoutMs + 5000, mark),
             qPrintable(logs->dump(mark)));
    // Dropped without a goodbye, which would land in the peer's file.
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QCOMPARE(peer->received(), QByteArray("3stall.bin"));
    QCOMPARE(readAll(target("stall.bin")), QByteArray("older"));
    QCOMPARE(listing(targetDir->path()), QStringList{target("stall.bin")});
    // The worker cuts the connection before its last signal reaches the node.
    QTRY_VERIFY_WITH_TIMEOUT(!node->requestedFile(), PromptMs);
}

void tst_Transfer::unansweredRequest()
{
    keepAlive();
    QVERIFY(offer("gone.bin/:/10/;/", 1));
    QVERIFY(request("gone.bin"));
    const int mark = logs->mark();
    QVERIFY2(logs->waitForContaining("ERROR: No answer from the peer to the request for gone.bin",
                                     DownloadQueue::AnswerTimeoutMs + 5000, mark),
             qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QVERIFY(!node->requestedFile());
    // A late answer on the old connection can no longer be taken for a new request.
    peer->clearReceived();
    QVERIFY(request("gone.bin"));
    QCOMPARE(peer->connectionCount(), 2);
}

void tst_Transfer::lateAnswer()
{
    // The peer answers 35 s late, once we have given the request up and
    // while another request waited behind it: the answer must not be filed
    // as that one's.
    constexpr int LateMs = 35000;
    keepAlive();
    QVERIFY(offer("gone.bin/:/10/;/next.bin/:/10/;/", 2));
    QElapsedTimer asked;
    asked.start();
    QVERIFY(request("gone.bin"));
    node->downloadFile("next.bin");
    const int mark = logs->mark();
    QVERIFY2(logs->waitForContaining("ERROR: No answer from the peer to the request for gone.bin",
                                     DownloadQueue::AnswerTimeoutMs + 5000, mark),
             qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QTest::qWait(int(qMax<qint64>(0, LateMs - asked.elapsed())));
    // The user pings; the answer comes on the connection that opens.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->connectionCount(), 2, PromptMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer->received().endsWith("2"), PromptMs);
    peer->send("4" + FakePeer::pattern(0, 10));
    QVERIFY2(logs->waitFor("Requested file not set!", PromptMs, mark), qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 2, PromptMs);
    // Nothing was asked for after the give-up, and nothing was filed.
    QCOMPARE(peer->received(), QByteArray("3gone.bin2"));
    QVERIFY(listing(targetDir->path()).isEmpty());
    QVERIFY(!node->requestedFile());
    QVERIFY2(logs->has("ERROR: No answer from the peer to the request for gone.bin within 30 s; dropping the "
                       "connection and the requests behind it: next.bin.",
                       mark),
             qPrintable(logs->dump(mark)));
}

void tst_Transfer::noAnswerOnLostConnection()
{
    // The peer asks for a file while our own word still needs its quiet
    // line, and drops the connection before the answer's turn: it has given
    // the request up, and an answer on a new connection would be taken for
    // its next one.
    keepAlive();
    const QString path = files->filePath("small.txt");
    QVERIFY(writeFile(path, "abc"));
    QVERIFY(share(path));
    QVERIFY(offer("a.bin/:/10/;/", 1));
    const int mark = logs->mark();
    node->getCRCheck("a.bin");
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("5a.bin"), PromptMs);
    peer->send("3small.txt");
    QVERIFY2(logs->waitFor("Sending file small.txt", WordReadMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(!logs->has("\t Sending FILE.", mark), "the answer did not wait for the quiet line");
    peer->abortConnection();
    QVERIFY2(logs->waitFor("Not answering the request for small.txt: the connection it came on was lost since.",
                           SendQueue::WordGapMs + PromptMs, mark),
             qPrintable(logs->dump(mark)));
    QTest::qWait(500);
    QCOMPARE(peer->received(), QByteArray("5a.bin"));
    QVERIFY2(!logs->has("\t Sending FILE.", mark), qPrintable(logs->dump(mark)));
}

void tst_Transfer::givenUpRequestEndsWordRead()
{
    // The peer asks for a file just before our own request to it runs out of
    // answer time: the connection goes with the request, and so does the
    // peer's half-read request, which must not be answered on a new connection.
    keepAlive();
    const QString path = files->filePath("asked.txt");
    QVERIFY(writeFile(path, "abc"));
    QVERIFY(share(path));
    QVERIFY(offer("gone.bin/:/10/;/", 1));
    QVERIFY(request("gone.bin"));
    const int mark = logs->mark();
    QTest::qWait(DownloadQueue::AnswerTimeoutMs - 600);
    peer->send("3asked.txt");
    QVERIFY2(logs->waitForContaining("ERROR: No answer from the peer to the request for gone.bin", 5000, mark),
             qPrintable(logs->dump(mark)));
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QTest::qWait(WordReadMs);
    QVERIFY2(!logs->has("Sending file asked.txt", mark), qPrintable(logs->dump(mark)));
    QCOMPARE(peer->connectionCount(), 1);
    QCOMPARE(peer->received(), QByteArray("3gone.bin"));
}

void tst_Transfer::answerWaitsWhileUploading()
{
    // Both users download from each other at once over a slow line: our
    // upload outlasts the answer time, and the peer's answer to our request
    // waits in our buffer meanwhile. It cannot be read before the upload is
    // over, so that time does not count against it.
    keepAlive();
    constexpr qint64 UploadBytes = 64 * 1024 * 1024;
    constexpr qint64 PeerReadsPerSecond = 1536 * 1024;
    const QString path = makeSparseFile(*files, "big.bin", UploadBytes);
    QVERIFY(share(path));
    QVERIFY(offer("small.bin/:/100/;/", 1));
    QVERIFY(request("small.bin"));
    const int mark = logs->mark();
    peer->clearReceived();
    peer->throttle(PeerReadsPerSecond);
    peer->send("3big.bin");
    QVERIFY2(logs->waitFor("\t Sending FILE.", WordReadMs + PromptMs, mark), qPrintable(logs->dump(mark)));
    peer->sendBody(100);
    const int uploadMs = int(UploadBytes * 1000 / PeerReadsPerSecond);
    QVERIFY2(uploadMs > DownloadQueue::AnswerTimeoutMs + 5000, "the upload must outlast the answer time");
    QTRY_VERIFY_WITH_TIMEOUT(peer->receivedSize() >= 1 + UploadBytes, uploadMs + 30000);
    peer->throttle(0);
    QVERIFY2(logs->waitFor("127.0.0.2/;/small.bin/:/100", BodyMs, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(readAll(target("small.bin")), FakePeer::pattern(0, 100));
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(peer->disconnectCount(), 0);
}

void tst_Transfer::peerTakesNothing()
{
    keepAlive();
    const QString path = makeSparseFile(*files, "blocked.bin", qint64(1) << 30);
    QVERIFY(share(path));
    peer->pauseReading();
    const int mark = logs->mark();
    peer->send("3blocked.bin");
    QVERIFY2(logs->waitForContaining("ERROR: The peer took nothing of " + path,
                                     TUploader::WriteTimeoutMs + 10000, mark),
             qPrintable(logs->dump(mark)));
    peer->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    // Never more than a few MiB were waiting in the program meanwhile.
    QVERIFY(peer->receivedSize() < 64 * 1024 * 1024);
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
}

void tst_Transfer::cancelAfterLastByte()
{
    // The whole body is handed to the socket while the peer takes nothing,
    // and the uploader waits for it to leave: a cancel now comes too late to
    // change anything, and must not cut a body that is whole.
    constexpr qint64 Size = TUploader::MaxUnsentBytes - 64 * 1024;
    const QString path = makeSparseFile(*files, "whole.bin", Size);
    const QString item = MQFileInfo::item("whole.bin", Size);
    QVERIFY(share(path));
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    // Once the uploader has begun, it has either handed the whole body over
    // and waits, or (where the system took it all at once) already ended.
    QVERIFY2(logs->waitFor("Sending " + path, PromptMs, mark), qPrintable(logs->dump(mark)));
    TUploader* uploader = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!(uploader = node->findChild<TUploader*>()) || uploader->handedOver() == Size, PromptMs);
    // Where the uploader still waits for the bytes to leave, the cancel
    // reaches it; where the system took them all at once, it has ended and
    // there is nothing to cancel. Either way the body stays whole.
    node->cancelTransfer(item, false);
    // The uploader looks at the request a few times while the body waits.
    QTest::qWait(3 * Thread::SliceMs);
    peer->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer->receivedSize(), 1 + Size, BodyMs);
    QVERIFY2(logs->waitForContaining("whole.bin: ", PromptMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    QVERIFY2(logs->containing("cancelled", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QCOMPARE(peer->disconnectCount(), 0);
}

void tst_Transfer::commandsWhileUploading_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QStringList>("lines");

    // The peer pauses after the word or list, as it must, before its ping.
    QTest::newRow("checksum request, then ping")
        << QByteArray("5sum.txt") << QStringList{"Received CRC .", "Received PING.", "\t Sending SUM ."};
    QTest::newRow("item list, then ping")
        << QByteArray("1x.bin/:/7/;/") << QStringList{"Received ITEMS.", "Received items: 1", "Received PING."};
}

void tst_Transfer::commandsWhileUploading()
{
    QFETCH(QByteArray, first);
    QFETCH(QStringList, lines);

    // What the peer says while our upload waits for it is read once the
    // body is out, word by word where the line went quiet.
    const QByteArray content = "sum of this";
    const QString small = files->filePath("sum.txt");
    QVERIFY(writeFile(small, content));
    const QString path = makeSparseFile(*files, "big.bin", 64 * 1024 * 1024);
    node->shareFiles({small, path});
    QTRY_VERIFY_WITH_TIMEOUT(peer->received().contains("big.bin") && peer->received().contains("sum.txt")
                                 && !node->isLent(),
                             PromptMs);
    peer->clearReceived();
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    constexpr int PauseAfterWordMs = 2500;
    peer->send(first);
    peer->sendLater("2", PauseAfterWordMs);
    QTest::qWait(PauseAfterWordMs + 1500);
    QVERIFY2(!logs->has("Received PING.", mark), "read while the socket was lent");
    peer->resumeReading();
    QVERIFY2(logs->waitForContaining("big.bin: ", BodyMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->waitFor(lines.last(), WordReadMs + PromptMs, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(LogCapture::inOrder(logs->messages(mark), lines), qPrintable(logs->dump(mark)));
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    if (first.startsWith('5')) {
        const QByteArray sum = "6sum.txt/:/" + sha256Hex(content);
        QTRY_VERIFY_WITH_TIMEOUT(peer->received().endsWith(sum), PromptMs);
    }
    QCOMPARE(peer->disconnectCount(), 0);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Transfer, false)
#include "tst_Transfer.moc"
