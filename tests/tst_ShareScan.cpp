// The reading of files to share on its own: batches handed back in order,
// each path as it was found, and what was read kept without asking the disk again.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MQFileInfo.h"
#include "ShareScan.h"

namespace {
QString makeFile(const QTemporaryDir& dir, const QString& name, int size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

QList<qint64> sizes(const QList<QFileInfo>& infos)
{
    QList<qint64> found;
    for (const QFileInfo& info : infos)
        found << (info.exists() ? info.size() : -1);
    return found;
}

QStringList paths(const QList<QFileInfo>& infos)
{
    QStringList found;
    for (const QFileInfo& info : infos)
        found << info.filePath();
    return found;
}
}

class tst_ShareScan : public QObject
{
    Q_OBJECT

private slots:
    void batchesInOrder();
    void keepsWhatItRead();
    void outlivesItsBatch();
};

void tst_ShareScan::batchesInOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = makeFile(dir, "a.txt", 3);
    const QString b = makeFile(dir, "b.bin", 1000);
    const QString empty = makeFile(dir, "empty", 0);
    const QString missing = dir.filePath("gone.txt");

    ShareScan scan;
    QSignalSpy scanned(&scan, &ShareScan::scanned);
    scan.scan({a}, {b, missing, empty});
    scan.scan({}, {a});
    // Nothing is read on the caller's thread: both wait.
    QCOMPARE(scanned.count(), 0);
    QVERIFY(scan.isBusy());
    QCOMPARE(scan.pendingAdded(), QStringList({b, missing, empty, a}));

    QTRY_COMPARE(scanned.count(), 2);
    QVERIFY(!scan.isBusy());
    QVERIFY(scan.pendingAdded().isEmpty());
    const auto first = scanned.at(0);
    QCOMPARE(paths(first.at(0).value<QList<QFileInfo>>()), QStringList{a});
    QCOMPARE(sizes(first.at(0).value<QList<QFileInfo>>()), QList<qint64>{3});
    // Each path as it was given, the missing one among them.
    QCOMPARE(paths(first.at(1).value<QList<QFileInfo>>()), QStringList({b, missing, empty}));
    QCOMPARE(sizes(first.at(1).value<QList<QFileInfo>>()), QList<qint64>({1000, -1, 0}));
    QCOMPARE(paths(scanned.at(1).at(1).value<QList<QFileInfo>>()), QStringList{a});
}

void tst_ShareScan::keepsWhatItRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = makeFile(dir, "grows.txt", 10);
    const QList<QFileInfo> infos = ShareScan::stat({path});
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write("and more"), qint64(8));
    file.close();
    // The list and the window show what was read; only the next scan sees the change.
    const MQFileInfo record(infos.first());
    QCOMPARE(record.size(), qint64(10));
    QVERIFY(record.exists());
    QCOMPARE(record.fileName(), QString("grows.txt"));
    QCOMPARE(ShareScan::stat({path}).first().size(), qint64(18));
}

void tst_ShareScan::outlivesItsBatch()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << makeFile(dir, QString("f%1").arg(i), i % 7);
    // Gone before its batch is read: the reading holds its own copies.
    auto scan = std::make_unique<ShareScan>();
    scan->scan({}, many);
    scan.reset();
    QTest::qWait(200);
}

QTEST_GUILESS_MAIN(tst_ShareScan)
#include "tst_ShareScan.moc"
