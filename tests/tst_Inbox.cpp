// ctest-labels: unit
//
// What a peer sends while the socket is busy sending, on its own: kept in
// order with the quiet seconds between arrivals, read back word by word or
// through a body, bounded by what our own request explains, and spilled to a
// file in the target directory beyond what memory keeps.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Inbox.h"

namespace {
// Arrivals as "offsetMs:bytes"; "seal:ms" ends the lending.
void feed(Inbox& inbox, const QStringList& arrivals)
{
    for (const QString& arrival : arrivals) {
        const qint64 ms = arrival.section(':', 0, 0).toLongLong();
        if (arrival.startsWith("seal:"))
            inbox.seal(arrival.section(':', 1).toLongLong());
        else
            QVERIFY(inbox.append(arrival.section(':', 1).toUtf8(), ms));
    }
}

// Reads it all as the command reader does: runs of bytes up to each quiet
// mark, "|" for a mark.
QString readAsWords(Inbox& inbox)
{
    QString seen;
    while (!inbox.isEmpty()) {
        if (inbox.atQuiet()) {
            inbox.passQuiet();
            seen += '|';
            continue;
        }
        const QByteArray bytes = inbox.read(1024);
        if (bytes.isEmpty())
            return seen + "<stuck>";
        seen += QString::fromUtf8(bytes);
    }
    return seen;
}

QByteArray pattern(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}
}

class tst_Inbox : public QObject
{
    Q_OBJECT

private slots:
    void quietMarks_data();
    void quietMarks();
    void bodyReadsThroughMarks();
    void bound_data();
    void bound();
    void spillsBeyondMemory();
    void clearDropsSpill();
    void unwritableSpillDirFails();

private:
    QTemporaryDir dir;
};

void tst_Inbox::quietMarks_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QString>("expected");

    // A word and the command sent after the sender's pause stay apart.
    QTest::newRow("word, pause, command") << QStringList{"10:3a.bin", "2300:2"} << "3a.bin|2";
    // Bytes less than a second apart are one word.
    QTest::newRow("word in pieces") << QStringList{"10:3a.", "900:bin", "1800:.x"} << "3a.bin.x";
    QTest::newRow("gap of exactly a second") << QStringList{"0:3a", "1000:b"} << "3a|b";
    // The line was quiet from the lending on: whatever was half read before ends.
    QTest::newRow("quiet before the first") << QStringList{"1500:2"} << "|2";
    // The line stayed quiet after the last arrival: the word is over.
    QTest::newRow("quiet after the last") << QStringList{"10:5b.bin", "seal:1200"} << "5b.bin|";
    QTest::newRow("lent too briefly to tell") << QStringList{"10:5b.bin", "seal:600"} << "5b.bin";
    // Nothing came: nothing to mark.
    QTest::newRow("nothing") << QStringList{"seal:5000"} << "";
}

void tst_Inbox::quietMarks()
{
    QFETCH(QStringList, arrivals);
    QFETCH(QString, expected);
    Inbox inbox;
    inbox.expect(dir.path(), 0);
    feed(inbox, arrivals);
    QCOMPARE(readAsWords(inbox), expected);
}

void tst_Inbox::bodyReadsThroughMarks()
{
    // A body that stalls a while on a slow line, then the next command after
    // a pause: the body is read whole, the pause after it still counts.
    Inbox inbox;
    inbox.expect(dir.path(), 100);
    feed(inbox, {"10:4", "20:abcde", "1500:fghij", "4000:3x.bin", "seal:6000"});
    QCOMPARE(inbox.read(1), QByteArray("4"));
    QByteArray body;
    while (body.size() < 10) {
        const QByteArray part = inbox.readThrough(10 - body.size());
        QVERIFY(!part.isEmpty());
        body += part;
    }
    QCOMPARE(body, QByteArray("abcdefghij"));
    QCOMPARE(readAsWords(inbox), QString("|3x.bin|"));
}

void tst_Inbox::bound_data()
{
    QTest::addColumn<qint64>("explained");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<bool>("kept");

    // Without a request of ours, only what the socket itself would buffer.
    QTest::newRow("no request, up to memory") << qint64(0) << Inbox::MemoryBytes << true;
    QTest::newRow("no request, one byte more") << qint64(0) << Inbox::MemoryBytes + 1 << false;
    // With one, its body and the commands around it.
    const qint64 body = 3 * 1024 * 1024 + 5;
    QTest::newRow("answer and more") << body + Inbox::SlackBytes << Inbox::MemoryBytes + body + Inbox::SlackBytes
                                     << true;
    QTest::newRow("past the answer") << body + Inbox::SlackBytes << Inbox::MemoryBytes + body + Inbox::SlackBytes + 1
                                     << false;
}

void tst_Inbox::bound()
{
    QFETCH(qint64, explained);
    QFETCH(qint64, sent);
    QFETCH(bool, kept);
    Inbox inbox;
    inbox.expect(dir.path(), explained);
    constexpr qint64 Chunk = 64 * 1024;
    bool ok = true;
    for (qint64 done = 0; done < sent && ok; done += Chunk)
        ok = inbox.append(QByteArray(int(qMin(Chunk, sent - done)), '2'), 0);
    QCOMPARE(ok, kept);
    QCOMPARE(inbox.error().isEmpty(), kept);
    if (!kept) {
        QVERIFY2(inbox.error().startsWith("ERROR: The peer sent more than "), qPrintable(inbox.error()));
        // Once broken, nothing more is taken.
        QVERIFY(!inbox.append("2", 0));
    }
}

void tst_Inbox::spillsBeyondMemory()
{
    QTemporaryDir target;
    const QByteArray sent = pattern(3 * 1024 * 1024 + 777);
    Inbox inbox;
    inbox.expect(target.path(), sent.size());
    // In pieces of the socket's size, as the uploader takes them.
    for (int at = 0; at < sent.size(); at += 100000)
        QVERIFY2(inbox.append(sent.mid(at, 100000), 0), qPrintable(inbox.error()));
    QCOMPARE(inbox.size(), qint64(sent.size()));
    QVERIFY(inbox.spilled() >= sent.size() - Inbox::MemoryBytes);

    QByteArray back;
    while (!inbox.isEmpty())
        back += inbox.readThrough(1000000);
    QVERIFY(back == sent);
    // Read back: what comes next is kept in memory again, and no file was left behind.
    QVERIFY(filesIn(target.path()).isEmpty());
    QVERIFY(inbox.append("2", 0));
    QCOMPARE(inbox.spilled(), qint64(0));
    QCOMPARE(inbox.read(10), QByteArray("2"));
}

void tst_Inbox::clearDropsSpill()
{
    QTemporaryDir target;
    Inbox inbox;
    inbox.expect(target.path(), 2 * Inbox::MemoryBytes);
    QVERIFY(inbox.append(QByteArray(int(Inbox::MemoryBytes), 'a'), 0));
    QVERIFY(inbox.append(QByteArray(1000, 'b'), 2000));
    QCOMPARE(inbox.spilled(), qint64(1000));
    inbox.clear();
    QCOMPARE(inbox.spilled(), qint64(0));
    QVERIFY(inbox.isEmpty());
    QCOMPARE(inbox.size(), qint64(0));
    QVERIFY(filesIn(target.path()).isEmpty());
    QVERIFY(inbox.read(10).isEmpty());
}

void tst_Inbox::unwritableSpillDirFails()
{
    Inbox inbox;
    const QString missing = dir.filePath("no/such/dir");
    inbox.expect(missing, 2 * Inbox::MemoryBytes);
    QVERIFY(inbox.append(QByteArray(int(Inbox::MemoryBytes), 'a'), 0));
    QVERIFY(!inbox.append("b", 0));
    QVERIFY2(inbox.error().startsWith("ERROR: Cannot keep what the peer sent") && inbox.error().contains(missing),
             qPrintable(inbox.error()));
    // What was kept before still reads.
    QCOMPARE(inbox.read(3), QByteArray("aaa"));
}

QTEST_GUILESS_MAIN(tst_Inbox)
#include "tst_Inbox.moc"
