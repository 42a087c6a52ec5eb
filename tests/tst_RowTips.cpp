// The tooltips of a peer's row and of an offered file's row, from the values
// the window holds.
#include <QtTest>

#include "RowTips.h"

// Checks two pure text builders by table: each _data slot fills rows of inputs with the exact text
// expected, and Qt Test runs the slot of the same base name once per row. The rows share no state,
// so their order does not matter.
class tst_RowTips : public QObject
{
    Q_OBJECT

private slots:
    void node_data();
    void node();
    void offered_data();
    void offered();
};

void tst_RowTips::node_data()
{
    QTest::addColumn<int>("downloads");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");

    // Every row expects this prefix, so it must match the name and folder passed in node().
    const QString start = "bob-laptop, files go to /home/alice/Downloads, ";
    QTest::newRow("nothing moves") << 0 << 0 << -1.0 << start + "nothing moves";
    // Rates are in bytes per second with decimal units: 412e6 reads 412 MB/s, whereas file sizes
    // below use binary ones.
    QTest::newRow("one download") << 1 << 0 << 412e6 << start + "1 download, 412 MB/s";
    QTest::newRow("uploads, slow") << 0 << 2 << 30e3 << start + "2 uploads, 30 kB/s";
    QTest::newRow("both ways") << 3 << 1 << 2.5e6 << start + "3 downloads, 1 upload, 2.5 MB/s";
    // A negative rate means none is known and is left out, while exactly 0.0 with a transfer
    // running reads as stalled. Keep the decimal point: the column is double and Qt Test rejects
    // an int.
    QTest::newRow("no rate yet") << 1 << 0 << -1.0 << start + "1 download";
    QTest::newRow("stalled") << 1 << 0 << 0.0 << start + "1 download, stalled";
}

void tst_RowTips::node()
{
    QFETCH(int, downloads);
    QFETCH(int, uploads);
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(RowTips::node("bob-laptop", "/home/alice/Downloads", downloads, uploads, rate), text);
}

void tst_RowTips::offered_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("text");

    // A null received path selects the "not downloaded here" wording.
    QTest::newRow("not yet") << "report.pdf/:/1048576" << QString() << "report.pdf: 1.0 MiB, not downloaded here";
    QTest::newRow("arrived") << "report.pdf/:/1048576" << "/home/alice/Downloads/report.pdf"
                             << "report.pdf: 1.0 MiB, arrived as /home/alice/Downloads/report.pdf";
    QTest::newRow("empty file") << "empty/:/0" << QString() << "empty: 0 bytes, not downloaded here";
    // 6442450944 is 6 * 1024^3, too large for 32 bits, so a size cut to an int would show here.
    QTest::newRow("past 4 GiB") << "big.iso/:/6442450944" << QString() << "big.iso: 6.0 GiB, not downloaded here";
    // A name may hold what looks like a size.
    QTest::newRow("size-like name") << "7/:/2048" << QString() << "7: 2.0 KiB, not downloaded here";
}

void tst_RowTips::offered()
{
    QFETCH(QString, item);
    QFETCH(QString, received);
    QFETCH(QString, text);
    QCOMPARE(RowTips::offered(item, received), text);
}

QTEST_APPLESS_MAIN(tst_RowTips)
#include "tst_RowTips.moc"
