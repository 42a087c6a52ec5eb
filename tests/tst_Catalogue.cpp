// A node's catalogue on its own: shared files join once read, the list tells
// the sizes they were read with, and a file is served only at the size the
// peer was told.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Catalogue.h"
#include "MQFileInfo.h"

namespace {
QString makeFile(const QTemporaryDir& dir, const QString& name, int size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}
}

class tst_Catalogue : public QObject
{
    Q_OBJECT

private slots:
    void sharedOnceRead();
    void servedOnlyAtAnnouncedSize_data();
    void servedOnlyAtAnnouncedSize();
    void offerReplacesAvailable();
};

void tst_Catalogue::sharedOnceRead()
{
    QTemporaryDir dir;
    const QString a = makeFile(dir, "a.txt", 3);
    const QString gone = dir.filePath("gone.txt");
    Catalogue files;
    QSignalSpy scanned(&files, &Catalogue::scanned);
    files.share({a, gone});
    // Until read, the files count as shared for the configuration, not for the list.
    QVERIFY(files.isScanning());
    QCOMPARE(files.sharedPaths().size(), 2);
    QVERIFY(files.announce().isEmpty());
    QVERIFY(scanned.wait(5000));
    const auto missing = scanned.first().first().value<QList<QFileInfo>>();
    QCOMPARE(missing.size(), 1);
    QCOMPARE(missing.first().filePath(), gone);
    QCOMPARE(files.announce(), QStringList{"a.txt/:/3/;/"});
    QCOMPARE(files.announcedSize("a.txt"), qint64(3));
    QCOMPARE(files.announcedSize("gone.txt"), qint64(-1));
}

void tst_Catalogue::servedOnlyAtAnnouncedSize_data()
{
    QTest::addColumn<int>("sizeNow");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("wrong");
    QTest::newRow("as told") << 5 << false << QString();
    QTest::newRow("grown") << 9 << false << QString("is 9 bytes now, the peer was told 5");
    QTest::newRow("gone") << 0 << true << QString("Cannot read");
}

void tst_Catalogue::servedOnlyAtAnnouncedSize()
{
    QFETCH(int, sizeNow);
    QFETCH(bool, removed);
    QFETCH(QString, wrong);
    QTemporaryDir dir;
    const QString path = makeFile(dir, "f.bin", 5);
    Catalogue files;
    QSignalSpy scanned(&files, &Catalogue::scanned);
    files.share({path});
    QVERIFY(scanned.wait(5000));
    files.announce();
    if (removed)
        QVERIFY(QFile::remove(path));
    else
        makeFile(dir, "f.bin", sizeNow);
    const QString said = files.cannotServe("f.bin");
    if (wrong.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.startsWith("ERROR: ") && said.contains(wrong), qPrintable(said));
}

void tst_Catalogue::offerReplacesAvailable()
{
    Catalogue files;
    files.readOffer(OfferedFiles::parse({"one.txt/:/10", "two.txt/:/20"}));
    QCOMPARE(files.available().size(), 2);
    files.setDownloaded("one.txt", "/tmp/one.txt");
    // The same file offered again keeps its record, and with it the copy.
    const OfferedFiles list = files.readOffer(OfferedFiles::parse({"one.txt/:/10", "bad/:/x"}));
    QCOMPARE(list.malformed, 1);
    QCOMPARE(files.available().size(), 1);
    QCOMPARE(files.available().value("one.txt")->absoluteFilePath(), QString("/tmp/one.txt"));
    QVERIFY(list.displaced.isEmpty());
    QCOMPARE(files.availableLines(), QStringList{"one.txt/:/10"});
}

QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_Catalogue.moc"
