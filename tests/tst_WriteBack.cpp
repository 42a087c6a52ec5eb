// ctest-labels: unit
//
// The write-back of a file started in stretches from a thread of its own:
// nothing before a whole stretch, each stretch once, and an end that waits
// for the thread.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include "WriteBack.h"

class tst_WriteBack : public QObject
{
    Q_OBJECT

private slots:
    void startsInStretches_data();
    void startsInStretches();
};

void tst_WriteBack::startsInStretches_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<QList<qint64>>("writtenTo");
    QTest::addColumn<qint64>("started");

    constexpr qint64 Stretch = WriteBack::StretchBytes;
    QTest::newRow("less than a stretch") << qint64(0) << QList<qint64>{Stretch - 1} << qint64(0);
    QTest::newRow("one stretch") << qint64(0) << QList<qint64>{Stretch} << Stretch;
    QTest::newRow("in small steps") << qint64(0) << QList<qint64>{1000, Stretch / 2, Stretch + 5, Stretch + 10}
                                    << Stretch + 5;
    QTest::newRow("three stretches") << qint64(0) << QList<qint64>{Stretch, 2 * Stretch, 3 * Stretch} << 3 * Stretch;
    QTest::newRow("from an offset") << qint64(4096) << QList<qint64>{Stretch, Stretch + 4096} << Stretch + 4096;
}

void tst_WriteBack::startsInStretches()
{
    QFETCH(qint64, from);
    QFETCH(QList<qint64>, writtenTo);
    QFETCH(qint64, started);

    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("body.bin")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // A sparse file of the final size: the write-back has pages to look at.
    QVERIFY(::ftruncate(fd, writtenTo.last()) == 0);
    {
        WriteBack writeBack(fd, from);
        for (qint64 end : writtenTo)
            writeBack.writtenTo(end);
        const qint64 expected = started == 0 ? from : started;
        QTRY_COMPARE_WITH_TIMEOUT(writeBack.started(), expected, 10000);
        // The end below waits for the thread, whatever it still does.
    }
    ::close(fd);
}

QTEST_GUILESS_MAIN(tst_WriteBack)
#include "tst_WriteBack.moc"
