// The reading of a peer's item list on its own: malformed entries counted,
// the bound on files, and which records of the catalogue before survive.
#include <QTest>

#include <algorithm>

#include "MQFileInfo.h"
#include "OfferedFiles.h"

namespace {
// Frees what a read leaves, whoever ends up holding it.
struct Held
{
    OfferedFiles list;
    // The implicit copy of a Held would share the raw pointers and delete them twice, so each test
    // keeps its one instance in place.
    ~Held()
    {
        // The two containers must share no record, or it would be deleted twice. Between them they
        // also cover the catalogue handed to the read, so tests never free that one themselves.
        qDeleteAll(list.catalogue);
        qDeleteAll(list.displaced);
    }
};

// The caller takes over the records. Names in items must be distinct: insert() replaces the
// pointer under an equal key, and the earlier record would leak.
QHash<QString, MQFileInfo*> catalogueOf(const QStringList& items)
{
    QHash<QString, MQFileInfo*> files;
    for (const QString& item : items) {
        auto* record = new MQFileInfo(item.split("/:/"));
        files.insert(record->getRemName(), record);
    }
    return files;
}
}

class tst_OfferedFiles : public QObject
{
    Q_OBJECT

private slots:
    void malformedEntries_data();
    void malformedEntries();
    void laterEntryWins();
    void previousRecordsKeptOrDisplaced();
    void boundOnFiles();
    void linesFollowCatalogue();
};

// Qt Test runs this before malformedEntries() and calls that once per row. Names in "kept" must be
// in sorted order, as the test sorts the keys it compares them with.
void tst_OfferedFiles::malformedEntries_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("malformed");
    QTest::addColumn<QString>("first");

    QTest::newRow("all valid") << QStringList{"a/:/1", "b/:/0"} << QStringList{"a", "b"} << 0 << QString();
    // Both a missing separator and an empty size count, giving 2, while only the earlier entry,
    // "x", is quoted.
    QTest::newRow("no size") << QStringList{"a/:/1", "x", "y/:/"} << QStringList{"a"} << 2 << "x";
    QTest::newRow("negative") << QStringList{"x/:/-1", "a/:/1"} << QStringList{"a"} << 1 << "x/:/-1";
    QTest::newRow("not decimal") << QStringList{"x/:/12ab"} << QStringList{} << 1 << "x/:/12ab";
    // In a regular expression, $ also matches just before a final newline, so a check built on it
    // would let this entry through.
    QTest::newRow("newline after the size") << QStringList{"x/:/9223\n", "a/:/1"} << QStringList{"a"} << 1
                                            << "x/:/9223\n";
    // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, and must still be
    // accepted.
    QTest::newRow("past 64 bits") << QStringList{"x/:/99999999999999999999", "b/:/9223372036854775807"}
                                  << QStringList{"b"} << 1 << "x/:/99999999999999999999";
    QTest::newRow("quoted in part") << QStringList{QString(300, 'n')} << QStringList{} << 1
                                    << QString(OfferedFiles::MaxQuotedChars, 'n');
}

void tst_OfferedFiles::malformedEntries()
{
    QFETCH(QStringList, items);
    QFETCH(QStringList, kept);
    QFETCH(int, malformed);
    QFETCH(QString, first);

    Held read{OfferedFiles::read(items, {})};
    QStringList names = read.list.catalogue.keys();
    // QHash gives its keys in no defined order.
    names.sort();
    QCOMPARE(names, kept);
    QCOMPARE(read.list.malformed, malformed);
    QCOMPARE(read.list.firstMalformed, first);
    QCOMPARE(read.list.overBound, 0);
    QVERIFY(read.list.displaced.isEmpty());
}

void tst_OfferedFiles::laterEntryWins()
{
    Held read{OfferedFiles::read({"a/:/1", "a/:/2"}, {})};
    QCOMPARE(read.list.catalogue.size(), 1);
    QCOMPARE(read.list.catalogue.value("a")->getRemSize(), 2);
}

void tst_OfferedFiles::previousRecordsKeptOrDisplaced()
{
    const QHash<QString, MQFileInfo*> before = catalogueOf({"same/:/5", "resized/:/5", "gone/:/5"});
    Held read{OfferedFiles::read({"same/:/5", "resized/:/6", "new/:/1"}, before)};

    QCOMPARE(read.list.catalogue.size(), 3);
    // Offered again as it was: the very record, so what was fetched stays known.
    QCOMPARE(read.list.catalogue.value("same"), before.value("same"));
    // Comparing with the old pointer is sound because displaced records live until read goes out
    // of scope.
    QVERIFY(read.list.catalogue.value("resized") != before.value("resized"));
    QCOMPARE(read.list.catalogue.value("resized")->getRemSize(), 6);
    QVERIFY(read.list.catalogue.contains("new"));

    QList<MQFileInfo*> displaced = read.list.displaced;
    // Sorting both lists by address makes the comparison independent of the order in which records
    // were displaced.
    std::sort(displaced.begin(), displaced.end());
    QList<MQFileInfo*> expected{before.value("resized"), before.value("gone")};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(displaced, expected);
}

void tst_OfferedFiles::boundOnFiles()
{
    QStringList items;
    for (int i = 0; i < OfferedFiles::MaxFiles + 3; ++i)
        items << QString("f%1/:/1").arg(i);
    // Past the bound a name already listed is still taken, as a later entry.
    items << "f0/:/7";
    Held read{OfferedFiles::read(items, {})};
    QCOMPARE(read.list.catalogue.size(), OfferedFiles::MaxFiles);
    // Three, not four: the closing f0 entry replaces a listed record and doesn't count against the
    // bound.
    QCOMPARE(read.list.overBound, 3);
    QCOMPARE(read.list.catalogue.value("f0")->getRemSize(), 7);
    QVERIFY(!read.list.catalogue.contains(QString("f%1").arg(OfferedFiles::MaxFiles)));
}

// The window's lines come with the list: one per record, in the catalogue's
// order, and still right once records of the catalogue before are kept.
void tst_OfferedFiles::linesFollowCatalogue()
{
    QStringList items;
    for (int i = 0; i < 500; ++i)
        items << QString("f%1/:/%2").arg(i).arg(i * 10);
    // f3 changes from 30 to 7, "1x" is malformed and adds no line, and "0040" reads as 40, the
    // size f4 already had.
    items << "f3/:/7" << "odd/:/1x" << "f4/:/0040";
    QStringList before;
    // Even names only. Multiples of 4 get the size offered later, such as f8 with 80; the others
    // differ, such as f6 with 6 against 60.
    for (int i = 0; i < 500; i += 2)
        before << QString("f%1/:/%2").arg(i).arg(i % 4 == 0 ? i * 10 : i);
    const QHash<QString, MQFileInfo*> previous = catalogueOf(before);
    Held read{OfferedFiles::read(items, previous)};

    QStringList expected;
    for (const MQFileInfo* record : qAsConst(read.list.catalogue))
        expected << record->getRemName() + "/:/" + QString::number(record->getRemSize());
    QCOMPARE(OfferedFiles::linesOf(read.list.catalogue), expected);
    // The expected lines come from the catalogue itself, so these two check its sizes against
    // fixed values.
    QVERIFY(expected.contains("f3/:/7"));
    QVERIFY(expected.contains("f4/:/40"));
    // Of the 250 previous records, the 125 whose number isn't a multiple of 4 were resized. f4
    // isn't among them, since sizes are compared as numbers and not as text.
    QCOMPARE(read.list.displaced.size(), 125);
}

QTEST_GUILESS_MAIN(tst_OfferedFiles)
#include "tst_OfferedFiles.moc"
