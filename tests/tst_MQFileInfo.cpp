// The file record: a remote record from an announced item description, a
// local one from a path.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include "MQFileInfo.h"

// Checks both ways of building a file record. One built from a string list carries an announced
// name and size and points at no local file; one built from a path describes the file on disk and
// has no announced name. The tables feed odd descriptions to the constructor and name and size
// pairs to the static text builder, and the other cases write a small file into a temporary
// directory and compare what the record reports. No state is shared between the cases, so each can
// run alone.
class tst_MQFileInfo : public QObject
{
    Q_OBJECT

private slots:
    void remoteRecord_data();
    void remoteRecord();
    void localRecord();
    void downloadedCopyIsEachRecordsOwn();
    void itemText_data();
    void itemText();
};

// Each row gives the description, then the name and size the record must report. A size that
// cannot be read gives 0 and leaves the name intact.
void tst_MQFileInfo::remoteRecord_data()
{
    QTest::addColumn<QStringList>("desc");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");

    QTest::newRow("name and size") << QStringList{"song.mp3", "123"} << "song.mp3" << qint64(123);
    QTest::newRow("zero size") << QStringList{"empty", "0"} << "empty" << qint64(0);
    QTest::newRow("letters read as 0") << QStringList{"a.txt", "abc"} << "a.txt" << qint64(0);
    // A parser that stops at the first letter would give 12 here; the whole element has to be a
    // number.
    QTest::newRow("digits then letters read as 0") << QStringList{"a.txt", "12ab"} << "a.txt" << qint64(0);
    QTest::newRow("third element ignored") << QStringList{"b.txt", "7", "99"} << "b.txt" << qint64(7);
    // Sizes are 64-bit: a 3 GiB file keeps its size.
    QTest::newRow("3 GiB") << QStringList{"disk.img", "3221225472"} << "disk.img" << qint64(3221225472LL);
    // Twenty nines exceed the largest qint64, 9223372036854775807, so the result must be 0 and not
    // a wrapped or clamped value.
    QTest::newRow("past 64 bits read as 0") << QStringList{"x", "99999999999999999999"} << "x" << qint64(0);
    // A size is decimal digits and nothing else.
    QTest::newRow("newline after the digits") << QStringList{"x", "9223\n"} << "x" << qint64(0);
    // QString's own conversion to a number ignores white space at either end and takes a sign, so
    // it cannot by itself satisfy this row and its neighbours.
    QTest::newRow("newline before the digits") << QStringList{"x", "\n9223"} << "x" << qint64(0);
    QTest::newRow("space after the digits") << QStringList{"x", "9223 "} << "x" << qint64(0);
    QTest::newRow("plus sign") << QStringList{"x", "+9223"} << "x" << qint64(0);
    QTest::newRow("minus sign") << QStringList{"x", "-9223"} << "x" << qint64(0);
    // These two characters count as digits for QChar::isDigit, so a check has to compare against
    // '0' to '9' to turn them down.
    QTest::newRow("arabic-indic digits") << QStringList{"x", QString::fromUtf8("\u0661\u0662")} << "x" << qint64(0);
    // A description without its size must not bring anything down.
    QTest::newRow("no size") << QStringList{"lonely"} << "lonely" << qint64(0);
    // With an empty list there is no first element either, so neither name nor size may be read
    // without looking at the length.
    QTest::newRow("nothing") << QStringList{} << QString() << qint64(0);
    QTest::newRow("utf-8 name") << QStringList{QString::fromUtf8("Grüße.txt"), "5"}
                                << QString::fromUtf8("Grüße.txt") << qint64(5);
}

void tst_MQFileInfo::remoteRecord()
{
    QFETCH(QStringList, desc);
    QFETCH(QString, name);
    QFETCH(qint64, size);

    const MQFileInfo record(desc);
    QCOMPARE(record.getRemName(), name);
    QCOMPARE(record.getRemSize(), size);
    // Nothing local until a download points it at the copy.
    QVERIFY2(record.filePath().isEmpty(), qPrintable("file part: " + record.filePath()));
}

void tst_MQFileInfo::localRecord()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath("data.bin");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write("0123456789"), qint64(10));
    // Closing flushes the ten bytes to disk; a record made earlier could see a shorter file.
    file.close();

    const MQFileInfo record(path);
    QCOMPARE(record.fileName(), QString("data.bin"));
    QCOMPARE(record.size(), qint64(10));
    // Compared with what QFileInfo makes of the same path, so the form of the temporary
    // directory's path does not matter.
    QCOMPARE(record.absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    QVERIFY(record.exists());
    QVERIFY(record.getRemName().isEmpty());
}

// Offered records share one empty file part until they are downloaded: a
// copy found for one of them is that record's alone.
void tst_MQFileInfo::downloadedCopyIsEachRecordsOwn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    file.close();
    MQFileInfo fetched(QStringList{"a.txt", "3"});
    // Both records exist before either gets a path, so a change that leaked through a shared part
    // would show in this one.
    MQFileInfo other(QStringList{"b.txt", "4"});
    QVERIFY(fetched.filePath().isEmpty());
    QVERIFY(!fetched.exists());
    fetched.setFile(path);
    QCOMPARE(fetched.absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    QCOMPARE(fetched.size(), qint64(3));
    QVERIFY(other.filePath().isEmpty());
    QVERIFY(!other.exists());
    // A record made after setFile must start empty too, which fails if the common empty part
    // itself was changed.
    QCOMPARE(MQFileInfo(QStringList{"c.txt", "1"}).filePath(), QString());
    QCOMPARE(other.getRemName(), QString("b.txt"));
}

void tst_MQFileInfo::itemText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << "a" << qint64(0) << "a/:/0";
    QTest::newRow("one digit") << "a.txt" << qint64(7) << "a.txt/:/7";
    QTest::newRow("ten") << "a" << qint64(10) << "a/:/10";
    // This is 2 to the power 32: cut to 32 bits it would be written as 0.
    QTest::newRow("past 32 bits") << "disk.img" << qint64(4294967296LL) << "disk.img/:/4294967296";
    QTest::newRow("largest") << "x" << std::numeric_limits<qint64>::max() << "x/:/9223372036854775807";
    QTest::newRow("no name") << QString() << qint64(12) << "/:/12";
    QTest::newRow("not ASCII") << QString::fromUtf8("für 😀") << qint64(99)
                               << QString::fromUtf8("für 😀/:/99");
    // The sign is written as it stands, with no clamping to 0.
    QTest::newRow("negative") << "b" << qint64(-1) << "b/:/-1";
}

// The line the window shows and the bars are keyed by, as QString::number writes the size.
void tst_MQFileInfo::itemText()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, text);
    const QString made = MQFileInfo::item(name, size);
    // The literal fixes the exact text, and the next comparison ties it to QString::number, so a
    // hand-written digit routine has to agree with both.
    QCOMPARE(made, text);
    QCOMPARE(made, name + "/:/" + QString::number(size));
}

QTEST_GUILESS_MAIN(tst_MQFileInfo)
#include "tst_MQFileInfo.moc"
