// ctest-labels: unit
//
// The checksum worker: the SHA-256 it hands to its node, what it reports when
// the file cannot be hashed, how quickly it stops, and that it leaves the
// node's socket and lock alone. Workers get a null socket and a null mutex
// unless a case says otherwise, so any use of either would crash the test.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "Fixtures.h"
#include "MQFileInfo.h"
#include "TChecksum.h"

namespace {
const QString EmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const QString AbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// What a peer would send along; the worker must hand it back untouched.
const QString PeerSum = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The largest file hashed whole here is a few MiB; the rest is room for a
// loaded machine or a sanitizer build.
constexpr int FinishMs = 20000;
// Hashing the stop case's file whole takes tens of seconds even with SHA
// instructions, so finishing within this bound means the stop was honoured.
constexpr int StopBoundMs = 3000;
constexpr qint64 StopFileBytes = qint64(64) << 30;
// Read this far before the stop, the worker is known to be inside its loop.
constexpr qint64 HashingUnderwayBytes = 16 * TChecksum::BlockBytes;
// A prime period, so that no block starts with the same bytes as another.
constexpr int PatternPeriod = 251;

// Waits for the worker before deleting it, also when a case fails half-way.
struct StopAndDelete
{
    void operator()(TChecksum* worker) const
    {
        worker->requestInterruption();
        worker->wait();
        delete worker;
    }
};
using Worker = std::unique_ptr<TChecksum, StopAndDelete>;

Worker makeWorker(MQFileInfo* record, const QString& remSum, QMutex* mutex = nullptr,
                  QTcpSocket* socket = nullptr)
{
    return Worker(new TChecksum(record, mutex, socket, nullptr, remSum));
}

QByteArray patterned(qint64 bytes)
{
    QByteArray data(int(bytes), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % PatternPeriod);
    return data;
}

QString sha256Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Bytes this process has read through read() so far; -1 where the kernel
// keeps no such count.
qint64 bytesReadByProcess()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = io.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("rchar:"))
            return line.mid(int(qstrlen("rchar:"))).trimmed().toLongLong();
    }
    return -1;
}

QVariantList crcArgs(const QString& name, const QString& sum, const QString& remSum)
{
    return QVariantList{name, sum, remSum};
}

QVariantList errorArgs(const QString& message)
{
    return QVariantList{QString("TChecksum"), message, int(ERROR), int(THREAD)};
}
}

class tst_Checksum : public QObject
{
    Q_OBJECT

private slots:
    void digest_data();
    void digest();
    void recordReadAtConstruction();
    void cannotHash_data();
    void cannotHash();
    void stop_data();
    void stop();
    void leavesSocketAndMutexAlone();
};

void tst_Checksum::digest_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("remSum");
    QTest::addColumn<QString>("sum");

    QTest::newRow("empty") << "empty.bin" << QByteArray() << QString() << EmptySha256;
    QTest::newRow("empty, peer sum given") << "empty.bin" << QByteArray() << PeerSum << EmptySha256;
    QTest::newRow("abc") << "abc.txt" << QByteArray("abc") << QString() << AbcSha256;
    QTest::newRow("abc in a folder, peer sum given")
        << "deep/folder/abc.txt" << QByteArray("abc") << PeerSum << AbcSha256;
    QTest::newRow("spaces and umlauts in the name")
        << QString::fromUtf8("Grüße an alle.txt") << QByteArray("abc") << QString() << AbcSha256;

    const QByteArray oneBlock = patterned(TChecksum::BlockBytes);
    QTest::newRow("one block exactly") << "block.bin" << oneBlock << QString() << sha256Of(oneBlock);
    const QByteArray blocksAndTail = patterned(3 * TChecksum::BlockBytes + 5);
    QTest::newRow("three blocks and a tail") << "large.bin" << blocksAndTail << QString()
                                             << sha256Of(blocksAndTail);
    QTest::newRow("three blocks and a tail, peer sum given")
        << "large.bin" << blocksAndTail << PeerSum << sha256Of(blocksAndTail);
}

void tst_Checksum::digest()
{
    QFETCH(QString, relative);
    QFETCH(QByteArray, content);
    QFETCH(QString, remSum);
    QFETCH(QString, sum);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(relative);
    QVERIFY2(writeFile(path, content), qPrintable(path));
    const QString name = QFileInfo(path).fileName();

    // The node's slot lives in the main thread, so it gets the signal queued.
    QList<QVariantList> delivered;
    QObject receiver;

    MQFileInfo record(path);
    Worker worker = makeWorker(&record, remSum);
    QSignalSpy crcSpy(worker.get(), &Thread::crc);
    QSignalSpy logSpy(worker.get(), &Thread::log);
    connect(worker.get(), &Thread::crc, &receiver,
            [&delivered](const QString& n, const QString& s, const QString& r) {
                delivered.append(crcArgs(n, s, r));
            });

    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), FinishMs);
    QCOMPARE(crcSpy.count(), 1);
    QCOMPARE(crcSpy.at(0), crcArgs(name, sum, remSum));
    QVERIFY2(logSpy.isEmpty(), qPrintable(logSpy.value(0).value(1).toString()));
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(delivered.at(0), crcArgs(name, sum, remSum));
}

void tst_Checksum::recordReadAtConstruction()
{
    // The window may change the record while the worker runs; the worker must
    // hash the file the record named when the node started it.
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString first = dir.filePath("first.txt");
    const QString second = dir.filePath("second.txt");
    QVERIFY2(writeFile(first, "abc"), qPrintable(first));
    QVERIFY2(writeFile(second, QByteArray()), qPrintable(second));

    MQFileInfo record(first);
    Worker worker = makeWorker(&record, PeerSum);
    QSignalSpy crcSpy(worker.get(), &Thread::crc);
    record.setFile(second);

    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), FinishMs);
    QCOMPARE(crcSpy.count(), 1);
    QCOMPARE(crcSpy.at(0), crcArgs("first.txt", AbcSha256, PeerSum));
}

void tst_Checksum::cannotHash_data()
{
    QTest::addColumn<bool>("neverFetched");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("remSum");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    // A file the peer offers that was never fetched has no local path at all.
    QTest::newRow("never fetched") << true << QString() << PeerSum << QString()
                                   << "Cannot open the file!";
    QTest::newRow("missing file") << false << "missing.bin" << PeerSum << "missing.bin"
                                  << "Cannot open the file!";
    QTest::newRow("missing file, no peer sum") << false << "missing.bin" << QString() << "missing.bin"
                                               << "Cannot open the file!";
    // Qt refuses to open a directory as a file.
    QTest::newRow("directory") << false << "folder" << QString() << "folder" << "Cannot open the file!";
    // Opens, but every read fails: nothing is mapped at offset 0.
    QTest::newRow("read fails") << false << "/proc/self/mem" << PeerSum << "mem"
                                << "Cannot count checksum!";
}

void tst_Checksum::cannotHash()
{
    QFETCH(bool, neverFetched);
    QFETCH(QString, target);
    QFETCH(QString, remSum);
    QFETCH(QString, name);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(QDir(dir.path()).mkdir("folder"));

    std::unique_ptr<MQFileInfo> record;
    if (neverFetched)
        record = std::make_unique<MQFileInfo>(QStringList{"name", "5"});
    else
        record = std::make_unique<MQFileInfo>(QDir::isAbsolutePath(target) ? target : dir.filePath(target));
    Worker worker = makeWorker(record.get(), remSum);
    QSignalSpy crcSpy(worker.get(), &Thread::crc);
    QSignalSpy logSpy(worker.get(), &Thread::log);

    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), FinishMs);
    QCOMPARE(logSpy.count(), 1);
    QCOMPARE(logSpy.at(0), errorArgs(message));
    QCOMPARE(crcSpy.count(), 1);
    QCOMPARE(crcSpy.at(0), crcArgs(name, QString(), remSum));
}

void tst_Checksum::stop_data()
{
    QTest::addColumn<qint64>("readBeforeStop");

    QTest::newRow("at once") << qint64(0);
    QTest::newRow("while hashing") << HashingUnderwayBytes;
}

void tst_Checksum::stop()
{
    QFETCH(qint64, readBeforeStop);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = makeSparseFile(dir, "huge.img", StopFileBytes);
    QCOMPARE(QFileInfo(path).size(), StopFileBytes);

    const qint64 readAtStart = bytesReadByProcess();
    if (readBeforeStop > 0 && readAtStart < 0)
        QSKIP("the kernel keeps no count of the bytes a process reads");

    MQFileInfo record(path);
    Worker worker = makeWorker(&record, PeerSum);
    QSignalSpy crcSpy(worker.get(), &Thread::crc);
    QSignalSpy logSpy(worker.get(), &Thread::log);

    worker->start();
    if (readBeforeStop > 0)
        QTRY_VERIFY_WITH_TIMEOUT(bytesReadByProcess() - readAtStart >= readBeforeStop, FinishMs);
    QVERIFY2(worker->isRunning(), "the worker ended before it was asked to stop");
    worker->requestInterruption();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), StopBoundMs);

    QCOMPARE(crcSpy.count(), 1);
    QCOMPARE(crcSpy.at(0), crcArgs("huge.img", QString(), PeerSum));
    QVERIFY2(logSpy.isEmpty(), qPrintable(logSpy.value(0).value(1).toString()));
}

void tst_Checksum::leavesSocketAndMutexAlone()
{
    // The node keeps both while the worker runs: a worker that took the lock
    // would never finish, one that moved the socket would take it from the node.
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath("abc.txt");
    QVERIFY2(writeFile(path, "abc"), qPrintable(path));

    QMutex mutex;
    QTcpSocket socket;
    MQFileInfo record(path);
    Worker worker = makeWorker(&record, QString(), &mutex, &socket);
    QSignalSpy crcSpy(worker.get(), &Thread::crc);
    // Declared last, so it unlocks before the worker is waited for.
    QMutexLocker held(&mutex);

    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), FinishMs);
    QCOMPARE(crcSpy.count(), 1);
    QCOMPARE(crcSpy.at(0), crcArgs("abc.txt", AbcSha256, QString()));
    QCOMPARE(socket.thread(), thread());
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
}

QTEST_GUILESS_MAIN(tst_Checksum)
#include "tst_Checksum.moc"
