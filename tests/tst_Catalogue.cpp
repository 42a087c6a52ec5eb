// A node's catalogue on its own: shared files join once read, the list tells
// the sizes they were read with, and a file is served only at the size the
// peer was told.
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>

#include "Catalogue.h"
#include "MQFileInfo.h"
#include "OfferBudget.h"

namespace {
QString makeFile(const QTemporaryDir& dir, const QString& name, int size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// Reads items against the catalogue's basis in a thread of its own, as the
// item receiver does, its records then given to this thread.
OfferedFiles readElsewhere(const Catalogue& files, const QStringList& items)
{
    const OfferedFiles::Basis basis = files.offerBasis();
    OfferedFiles list;
    QThread* home = QThread::currentThread();
    std::thread reader([&] {
        list = OfferedFiles::readAgainst(items, basis);
        for (MQFileInfo* record : qAsConst(list.fresh))
            record->moveToThread(home);
    });
    reader.join();
    return list;
}

QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

QStringList items(int count, const QString& prefix = "f")
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString("%1%2/:/%3").arg(prefix).arg(i).arg(i + 1);
    return list;
}

// Every record of a catalogue, watched: a freed one reads null.
QHash<QString, QPointer<MQFileInfo>> watch(const QHash<QString, MQFileInfo*>& catalogue)
{
    QHash<QString, QPointer<MQFileInfo>> watched;
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it)
        watched.insert(it.key(), it.value());
    return watched;
}

int freed(const QHash<QString, QPointer<MQFileInfo>>& watched)
{
    return int(std::count_if(watched.cbegin(), watched.cend(), [](const QPointer<MQFileInfo>& p) { return p.isNull(); }));
}

// The budget of all catalogues set for one test, and put back after it.
struct BudgetOf
{
    explicit BudgetOf(qint64 records) { OfferBudget::setLimit(records); }
    ~BudgetOf() { OfferBudget::setLimit(OfferBudget::DefaultLimit); }
};
}

class tst_Catalogue : public QObject
{
    Q_OBJECT

private slots:
    void sharedOnceRead();
    void servedOnlyAtAnnouncedSize_data();
    void servedOnlyAtAnnouncedSize();
    void offerReplacesAvailable();
    void mergedOffThread_data();
    void mergedOffThread();
    void staleListReadAgain();
    void shownPeersListComesWithLines();
    void budgetAcrossCatalogues();
    void budgetTakenTwiceAtOnce();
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

// A peer's new list is merged with the catalogue before in another thread;
// swapped in, it gives the catalogue of the new list, keeps the records of
// files offered again as they were, and frees the others later.
void tst_Catalogue::mergedOffThread_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("kept");

    const QStringList abc{"a/:/1", "b/:/2", "c/:/3"};
    QTest::newRow("sent again") << abc << abc << abc << QStringList{"a", "b", "c"};
    QTest::newRow("one more") << QStringList{"a/:/1", "b/:/2"} << abc << abc << QStringList{"a", "b"};
    QTest::newRow("one resized") << abc << QStringList{"a/:/1", "b/:/5", "c/:/3"}
                                 << QStringList{"a/:/1", "b/:/5", "c/:/3"} << QStringList{"a", "c"};
    QTest::newRow("two gone") << abc << QStringList{"b/:/2"} << QStringList{"b/:/2"} << QStringList{"b"};
    QTest::newRow("all new") << abc << QStringList{"x/:/7", "y/:/8"} << QStringList{"x/:/7", "y/:/8"}
                             << QStringList{};
    QTest::newRow("emptied") << abc << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("first list") << QStringList{} << abc << abc << QStringList{};
    QTest::newRow("twice, the later as before") << abc << QStringList{"a/:/9", "a/:/1", "b/:/2"}
                                               << QStringList{"a/:/1", "b/:/2"} << QStringList{"a", "b"};
    QTest::newRow("twice, the later resized") << abc << QStringList{"a/:/1", "a/:/9"} << QStringList{"a/:/9"}
                                             << QStringList{};
    QTest::newRow("malformed beside") << abc << QStringList{"a/:/1", "b/:/x", "c"} << QStringList{"a/:/1"}
                                      << QStringList{"a"};
    QTest::newRow("size with leading zeros") << abc << QStringList{"a/:/001", "c/:/3"}
                                             << QStringList{"a/:/1", "c/:/3"} << QStringList{"a", "c"};
}

void tst_Catalogue::mergedOffThread()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, kept);

    Catalogue files;
    files.readOffer(OfferedFiles::parse(before));
    const QHash<QString, MQFileInfo*> old = files.available();
    const auto watched = watch(old);
    files.setDownloaded("a", "/tmp/a");

    files.readOffer(readElsewhere(files, after), after);
    QCOMPARE(sorted(files.availableLines()), sorted(expected));
    QCOMPARE(files.availableLines(), OfferedFiles::linesOf(files.available()));
    for (auto it = files.available().cbegin(); it != files.available().cend(); ++it) {
        QCOMPARE(it.value()->getRemName(), it.key());
        QVERIFY2(it.value()->thread() == thread(), qPrintable(it.key() + " belongs to another thread"));
        QCOMPARE(it.value() == old.value(it.key(), nullptr), kept.contains(it.key()));
    }
    // A file offered as it was keeps its downloaded copy.
    if (kept.contains("a"))
        QCOMPARE(files.available().value("a")->filePath(), QString("/tmp/a"));
    // The records left behind go a slice at a time, the kept ones stay.
    QTRY_COMPARE(freed(watched), old.size() - kept.size());
    for (const QString& name : kept)
        QVERIFY(!watched.value(name).isNull());
}

// A list read against a catalogue that changed meanwhile never uses the
// records of then: it is read again against the catalogue of now.
void tst_Catalogue::staleListReadAgain()
{
    Catalogue files;
    files.readOffer(OfferedFiles::parse({"a/:/1", "b/:/2"}));
    const QStringList later{"a/:/1", "c/:/3"};
    OfferedFiles stale = readElsewhere(files, later);
    const auto watchedFresh = watch([&] {
        QHash<QString, MQFileInfo*> fresh;
        for (MQFileInfo* record : qAsConst(stale.fresh))
            fresh.insert(record->getRemName(), record);
        return fresh;
    }());
    files.readOffer(OfferedFiles::parse({"b/:/2"}));
    files.readOffer(stale, later);
    QCOMPARE(sorted(files.availableLines()), sorted(later));
    // Its own records were let go (its a, the record of then, is freed already).
    QTRY_COMPARE(freed(watchedFresh), watchedFresh.size());
}

// Once the window has shown a peer's files, its next list comes with the
// window's lines, made where the list was read; before, none are made.
void tst_Catalogue::shownPeersListComesWithLines()
{
    const QStringList first{"a/:/1", "b/:/2"};
    const QStringList second{"a/:/1", "b/:/20", "c/:/3"};
    Catalogue files;
    OfferedFiles unseen = readElsewhere(files, first);
    QVERIFY(unseen.lines.isEmpty());
    files.readOffer(unseen, first);
    QCOMPARE(sorted(files.availableLines()), sorted(first));
    OfferedFiles seen = readElsewhere(files, second);
    QCOMPARE(seen.lines, OfferedFiles::linesOf(seen.catalogue));
    files.readOffer(seen, second);
    QCOMPARE(files.availableLines(), OfferedFiles::linesOf(files.available()));
    QCOMPARE(sorted(files.availableLines()), sorted(second));
    // Refused, a list leaves the lines of the catalogue as they were.
    const BudgetOf budget(3);
    const QStringList third{"a/:/1", "b/:/2", "c/:/3", "d/:/4"};
    QVERIFY(files.readOffer(readElsewhere(files, third), third).overBudget);
    QCOMPARE(sorted(files.availableLines()), sorted(second));
}

// All catalogues draw on one budget: a list that would take more than is
// left is refused whole, and the catalogue keeps what it had.
void tst_Catalogue::budgetAcrossCatalogues()
{
    const BudgetOf budget(5);
    auto one = std::make_unique<Catalogue>();
    Catalogue two;
    QVERIFY(!one->readOffer(readElsewhere(*one, items(3)), items(3)).overBudget);
    QCOMPARE(OfferBudget::used(), qint64(3));

    // Refused by the reader already: it makes no record of it.
    OfferedFiles refused = readElsewhere(two, items(3, "g"));
    QVERIFY(refused.overBudget);
    QVERIFY(refused.catalogue.isEmpty() && refused.fresh.isEmpty());
    QVERIFY(two.readOffer(refused, items(3, "g")).overBudget);
    QVERIFY(two.available().isEmpty());

    QVERIFY(!two.readOffer(readElsewhere(two, items(2, "g")), items(2, "g")).overBudget);
    QCOMPARE(OfferBudget::used(), qint64(5));
    // A list replaces its own catalogue: its old records make room for it.
    QVERIFY(!one->readOffer(readElsewhere(*one, items(3, "h")), items(3, "h")).overBudget);
    QVERIFY(one->readOffer(readElsewhere(*one, items(4, "h")), items(4, "h")).overBudget);
    QCOMPARE(sorted(one->availableLines()), sorted(items(3, "h")));
    QCOMPARE(OfferBudget::used(), qint64(5));
    // Parsed only, and merged in this thread: the same bound.
    QVERIFY(two.readOffer(OfferedFiles::parse(items(3, "g"))).overBudget);
    QCOMPARE(two.available().size(), 2);

    one.reset();
    QCOMPARE(OfferBudget::used(), qint64(2));
    QVERIFY(!two.readOffer(readElsewhere(two, items(5, "g")), items(5, "g")).overBudget);
    QCOMPARE(OfferBudget::used(), qint64(5));
}

// Two lists read at the same moment, each within the room left when it
// began: the one swapped in second is refused, its records let go.
void tst_Catalogue::budgetTakenTwiceAtOnce()
{
    const BudgetOf budget(4);
    Catalogue one;
    Catalogue two;
    OfferedFiles first = readElsewhere(one, items(3));
    OfferedFiles second = readElsewhere(two, items(3, "g"));
    QVERIFY(!first.overBudget && !second.overBudget);
    QHash<QString, MQFileInfo*> secondRecords = second.catalogue;
    const auto watched = watch(secondRecords);
    QVERIFY(!one.readOffer(first, items(3)).overBudget);
    QVERIFY(two.readOffer(second, items(3, "g")).overBudget);
    QVERIFY(two.available().isEmpty());
    QCOMPARE(OfferBudget::used(), qint64(3));
    QTRY_COMPARE(freed(watched), 3);
}

QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_Catalogue.moc"
