// ctest-labels: unit
//
// A stretch of a file sent into a socket by sendfile: exact sizes from any
// offset, a file that shrank, a peer that is gone (no SIGPIPE), a socket that
// takes nothing more, and an input sendfile refuses.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BodySender.h"
#include "TcpPair.h"

class tst_BodySender : public QObject
{
    Q_OBJECT

private slots:
    void sendsExactly_data();
    void sendsExactly();
    void fileThatShrank();
    void peerGone();
    void fullSocket();
    void refusedInput();

private:
    // A file of bytes in the temporary directory, open for reading.
    int fileOf(const QByteArray& bytes);

    QTemporaryDir dir;
    int files = 0;
};

int tst_BodySender::fileOf(const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::number(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return -1;
    file.close();
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

void tst_BodySender::sendsExactly_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");

    QTest::newRow("nothing") << qint64(0) << qint64(0);
    QTest::newRow("one byte") << qint64(1) << qint64(0);
    QTest::newRow("block - 1") << qint64(16383) << qint64(0);
    QTest::newRow("block") << qint64(16384) << qint64(0);
    QTest::newRow("block + 1") << qint64(16385) << qint64(0);
    QTest::newRow("past one step, from an offset") << qint64(9 * 1024 * 1024 + 7) << qint64(12345);
}

void tst_BodySender::sendsExactly()
{
    QFETCH(qint64, size);
    QFETCH(qint64, offset);

    // The file is longer than the stretch: nothing after it may go.
    const QByteArray content = bodyPattern(offset + size + 1000);
    const int fd = fileOf(content);
    QVERIFY(fd >= 0);
    TcpPair pair;
    QVERIFY(pair.open());

    // The pair's receiving side is the non-blocking one: this test sends on it.
    BodySender sender(fd, pair.receiving, offset);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    qint64 left = size;
    while (left > 0 && clock.elapsed() < 20000) {
        qint64 sent = 0;
        const BodySender::Step step = sender.sendSome(left, sent);
        QVERIFY2(step == BodySender::Sent || step == BodySender::Full, qPrintable(sender.errorString()));
        left -= sent;
        // The other side takes what came, so the socket never stays full.
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(pair.sending, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            got.append(buffer, int(n));
        if (step == BodySender::Full)
            sender.waitWritable(10);
    }
    QCOMPARE(left, qint64(0));
    QCOMPARE(sender.offset(), offset + size);
    ::shutdown(pair.receiving, SHUT_WR);
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(pair.sending, buffer, sizeof(buffer), 0)) > 0)
        got.append(buffer, int(n));
    QCOMPARE(got.size(), int(size));
    QVERIFY2(got == content.mid(int(offset), int(size)), "the bytes sent differ from the file's");
    ::close(fd);
}

void tst_BodySender::fileThatShrank()
{
    const int fd = fileOf(bodyPattern(5000));
    QVERIFY(fd >= 0);
    TcpPair pair;
    QVERIFY(pair.open());
    BodySender sender(fd, pair.receiving, 0);
    qint64 sent = 0;
    QCOMPARE(sender.sendSome(5000, sent), BodySender::Sent);
    QCOMPARE(sent, qint64(5000));
    // Announced longer than it is now.
    QCOMPARE(sender.sendSome(100, sent), BodySender::FileEnded);
    QCOMPARE(sent, qint64(0));
    ::close(fd);
}

void tst_BodySender::peerGone()
{
    const int fd = fileOf(bodyPattern(1024 * 1024));
    QVERIFY(fd >= 0);
    TcpPair pair;
    QVERIFY(pair.open());
    // A reset instead of an orderly close: unread bytes make close send RST.
    ::close(pair.sending);
    pair.sending = -1;
    BodySender sender(fd, pair.receiving, 0);
    BodySender::Step step = BodySender::Sent;
    QElapsedTimer clock;
    clock.start();
    // The first bytes may still be taken by the kernel; a later call fails.
    while (step != BodySender::PeerGone && clock.elapsed() < 10000) {
        qint64 sent = 0;
        step = sender.sendSome(64 * 1024, sent);
        QVERIFY(step == BodySender::Sent || step == BodySender::Full || step == BodySender::PeerGone);
        if (step == BodySender::Full)
            sender.waitWritable(10);
    }
    // Reaching here at all means no SIGPIPE ended the test.
    QCOMPARE(step, BodySender::PeerGone);
    ::close(fd);
}

void tst_BodySender::fullSocket()
{
    const int fd = fileOf(bodyPattern(64 * 1024 * 1024));
    QVERIFY(fd >= 0);
    TcpPair pair;
    QVERIFY(pair.open());
    BodySender sender(fd, pair.receiving, 0);
    qint64 total = 0;
    BodySender::Step step = BodySender::Sent;
    while (step == BodySender::Sent && total < 64 * 1024 * 1024) {
        qint64 sent = 0;
        step = sender.sendSome(1024 * 1024, sent);
        total += sent;
    }
    // Nobody reads: the socket fills up and says so instead of blocking.
    QCOMPARE(step, BodySender::Full);
    QVERIFY(total > 0);
    QVERIFY(!sender.waitWritable(50));
    ::close(fd);
}

void tst_BodySender::refusedInput()
{
    int fds[2];
    QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
    QVERIFY(::write(fds[1], "abc", 3) == 3);
    TcpPair pair;
    QVERIFY(pair.open());
    BodySender sender(fds[0], pair.receiving, 0);
    qint64 sent = 0;
    // A pipe cannot be sent from at an offset.
    const BodySender::Step step = sender.sendSome(3, sent);
    QVERIFY2(step == BodySender::Refused, qPrintable(QString::number(step)));
    ::close(fds[0]);
    ::close(fds[1]);
}

QTEST_GUILESS_MAIN(tst_BodySender)
#include "tst_BodySender.moc"
