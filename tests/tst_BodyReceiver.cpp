// ctest-labels: unit
//
// A body moved from a socket's descriptor straight into a file: exact sizes,
// never a byte past the body, the file system that refuses splice, a file
// that cannot be written, and a peer that closes early.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BodyReceiver.h"
#include "TcpPair.h"

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
}

class tst_BodyReceiver : public QObject
{
    Q_OBJECT

private slots:
    void movesExactly_data();
    void movesExactly();
    void peerClosesEarly();
    void fileThatCannotBeWritten();
    void fullDevice();
    void reservesAhead_data();
    void reservesAhead();

private:
    // Moves until size bytes went or a step other than Moved or NothingYet comes.
    BodyReceiver::Step receive(BodyReceiver& receiver, qint64 size, qint64& moved);

    QTemporaryDir dir;
};

BodyReceiver::Step tst_BodyReceiver::receive(BodyReceiver& receiver, qint64 size, qint64& moved)
{
    moved = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (moved < size) {
        qint64 now = 0;
        const BodyReceiver::Step step = receiver.moveSome(size - moved, now);
        if (step == BodyReceiver::Moved) {
            moved += now;
            quiet.restart();
        } else if (step != BodyReceiver::NothingYet || quiet.elapsed() > 10000) {
            return step;
        } else {
            receiver.waitReadable(10);
        }
    }
    return BodyReceiver::Moved;
}

void tst_BodyReceiver::movesExactly_data()
{
    QTest::addColumn<qint64>("size");
    // How the file is opened: "plain" takes splice, "append" refuses it, "none" drops the bytes.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("splices");

    const QList<qint64> sizes {1, 16383, 16384, 16385, 3 * 1024 * 1024 + 123,
                               WriteBack::StretchBytes + 4097};
    for (qint64 size : sizes) {
        QTest::addRow("%lld bytes, spliced", size) << size << "plain" << true;
        QTest::addRow("%lld bytes, append mode", size) << size << "append" << false;
        QTest::addRow("%lld bytes, dropped", size) << size << "none" << false;
    }
}

void tst_BodyReceiver::movesExactly()
{
    QFETCH(qint64, size);
    QFETCH(QString, file);
    QFETCH(bool, splices);

    // A little of what follows the body is sent with it and must stay in the socket.
    const QByteArray body = bodyPattern(size);
    const QByteArray next = "3next.bin";
    TcpPair pair;
    QVERIFY(pair.open());
    pair.send(body + next);

    const QString path = dir.filePath("body.bin");
    int fd = -1;
    if (file != "none") {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (file == "append" ? O_APPEND : 0);
        fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
        QVERIFY(fd >= 0);
    }
    qint64 moved = 0;
    BodyReceiver::Step step;
    bool spliced;
    {
        BodyReceiver receiver(pair.receiving, fd, 0);
        step = receive(receiver, size, moved);
        spliced = receiver.splicing();
        QVERIFY2(step == BodyReceiver::Moved, qPrintable(receiver.errorString()));
    }
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(moved, size);
    QCOMPARE(spliced, splices);
    if (file != "none")
        QVERIFY2(readAll(path) == body, "the file's bytes differ from the body");

    QCOMPARE(pair.rest(next.size(), 5000), next);
}

void tst_BodyReceiver::peerClosesEarly()
{
    TcpPair pair;
    QVERIFY(pair.open());
    pair.send(bodyPattern(1000), true);

    const QString path = dir.filePath("cut.bin");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    qint64 moved = 0;
    BodyReceiver receiver(pair.receiving, fd, 0);
    QCOMPARE(receive(receiver, 5000, moved), BodyReceiver::PeerClosed);
    QCOMPARE(moved, qint64(1000));
    ::close(fd);
}

void tst_BodyReceiver::fileThatCannotBeWritten()
{
    TcpPair pair;
    QVERIFY(pair.open());
    pair.send(bodyPattern(20000));
    const QString path = dir.filePath("readonly.bin");
    QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    // A descriptor open for reading only refuses every write.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    qint64 moved = 0;
    BodyReceiver receiver(pair.receiving, fd, 0);
    QCOMPARE(receive(receiver, 20000, moved), BodyReceiver::WriteFailed);
    QVERIFY2(receiver.errorString().startsWith("writing the file: "), qPrintable(receiver.errorString()));
    ::close(fd);
}

void tst_BodyReceiver::fullDevice()
{
    TcpPair pair;
    QVERIFY(pair.open());
    pair.send(bodyPattern(20000));
    // Every write to it fails as on a full disk.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        QSKIP("no /dev/full");
    qint64 moved = 0;
    BodyReceiver receiver(pair.receiving, fd, 0);
    QCOMPARE(receive(receiver, 20000, moved), BodyReceiver::WriteFailed);
    QVERIFY2(receiver.errorString().contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(receiver.errorString()));
    ::close(fd);
}

void tst_BodyReceiver::reservesAhead_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("end");
    // The file's size once sent bytes are in: the reservation gives it out ahead.
    QTest::addColumn<qint64>("reserved");

    constexpr qint64 Ahead = BodyReceiver::ReserveAheadBytes;
    QTest::newRow("a body within a stretch") << qint64(0) << qint64(20000) << qint64(20000) << qint64(20000);
    QTest::newRow("from an offset") << qint64(5000) << qint64(20000) << qint64(25000) << qint64(25000);
    // A peer that announces far more than it sends gets one stretch of the disk.
    QTest::newRow("4 GiB announced, little sent") << qint64(0) << qint64(20000) << (qint64(4) << 30) << Ahead;
    QTest::newRow("an empty rest") << qint64(5000) << qint64(0) << qint64(5000) << qint64(5000);
}

void tst_BodyReceiver::reservesAhead()
{
    QFETCH(qint64, from);
    QFETCH(qint64, sent);
    QFETCH(qint64, end);
    QFETCH(qint64, reserved);

    const QByteArray head(int(from), 'h');
    const QByteArray body = bodyPattern(sent);
    TcpPair pair;
    QVERIFY(pair.open());
    pair.send(body);
    const QString path = dir.filePath("reserved.bin");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, head.constData(), size_t(head.size())), ssize_t(head.size()));
    qint64 moved = 0;
    struct stat st {};
    {
        BodyReceiver receiver(pair.receiving, fd, from);
        receiver.reserveTo(end);
        QCOMPARE(receive(receiver, sent, moved), BodyReceiver::Moved);
        QVERIFY(::fstat(fd, &st) == 0);
    }
    ::close(fd);
    QCOMPARE(moved, sent);
    QCOMPARE(qint64(st.st_size), reserved);
    // The blocks are given out, not a hole to be filled at the flush.
    QVERIFY2(qint64(st.st_blocks) * 512 >= reserved, qPrintable(QString::number(st.st_blocks)));
    QVERIFY2(readAll(path).left(int(from + sent)) == head + body, "the file's bytes differ from the body");
}

QTEST_GUILESS_MAIN(tst_BodyReceiver)
#include "tst_BodyReceiver.moc"
