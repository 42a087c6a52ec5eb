// ctest-labels: slow
// ctest-timeout: 180
//
// The worker base's wait for bytes on a connected peer that goes silent: it
// gives up after half a minute without a new byte, counted from the last one.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

#include "Thread.h"

namespace {
// Around the limit: late wake-ups, a loaded machine.
constexpr int SlackMs = 10000;
constexpr int ByteAtMs = 15000;

// Waits for part bytes in the worker's thread, then hands the socket back.
class ReadProbe : public Thread
{
public:
    ReadProbe(QMutex* mutex, QTcpSocket* socket, int part)
        : Thread(mutex, socket, nullptr)
        , wanted(part)
    {
    }
    ~ReadProbe() override
    {
        requestInterruption();
        wait();
    }

    std::atomic<bool> result {true};

protected:
    void run() override
    {
        result = waitForRead(wanted);
        giveSocketBack();
    }

private:
    const int wanted;
};
}

class tst_ThreadSlow : public QObject
{
    Q_OBJECT

private slots:
    void silentPeer_data();
    void silentPeer();
};

void tst_ThreadSlow::silentPeer_data()
{
    QTest::addColumn<bool>("oneByte");

    QTest::newRow("silent from the start") << false;
    // The byte starts the half minute again; it is still not enough.
    QTest::newRow("one byte, then silent") << true;
}

void tst_ThreadSlow::silentPeer()
{
    QFETCH(bool, oneByte);

    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0), qPrintable(server.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY2(socket.waitForConnected(3000), qPrintable(socket.errorString()));
    QVERIFY2(server.hasPendingConnections() || server.waitForNewConnection(3000), qPrintable(server.errorString()));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    peer->setParent(nullptr);

    QMutex mutex;
    const int part = 4;
    ReadProbe worker(&mutex, &socket, part);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastByteAt = 0;
    if (oneByte) {
        QTimer::singleShot(ByteAtMs, this, [&] {
            lastByteAt = elapsed.elapsed();
            peer->write("x");
            peer->flush();
        });
    }
    socket.moveToThread(&worker);
    worker.start(QThread::InheritPriority);

    const qint64 expectedMs = (oneByte ? ByteAtMs : 0) + Thread::ReadTimeoutMs;
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), int(expectedMs + SlackMs));
    worker.wait();
    const qint64 quiet = elapsed.elapsed() - lastByteAt;
    QVERIFY2(!worker.result, "waitForRead reported bytes that never came");
    QVERIFY2(quiet >= Thread::ReadTimeoutMs - 1000,
             qPrintable(QString("gave up after %1 ms without a byte").arg(quiet)));
    QVERIFY(socket.thread() == QCoreApplication::instance()->thread());
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(socket.bytesAvailable(), qint64(oneByte ? 1 : 0));
}

QTEST_GUILESS_MAIN(tst_ThreadSlow)
#include "tst_ThreadSlow.moc"
