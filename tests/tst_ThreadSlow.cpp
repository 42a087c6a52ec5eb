// ctest-labels: slow
// ctest-timeout: 180
//
// The workers' time limits, with real timers: the wait for bytes on a
// connected peer that goes silent gives up after half a minute without a new
// byte, counted from the last one; an item list that never goes quiet is
// given up after its own half minute.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

#include "TReceiver.h"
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
    void drippingItemList();

private:
    // A connected pair on loopback: client is ours, the returned socket the peer's.
    static std::unique_ptr<QTcpSocket> connectPair(QTcpServer& server, QTcpSocket& client);
};

std::unique_ptr<QTcpSocket> tst_ThreadSlow::connectPair(QTcpServer& server, QTcpSocket& client)
{
    if (!server.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(3000))
        return nullptr;
    if (!server.hasPendingConnections() && !server.waitForNewConnection(3000))
        return nullptr;
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    if (peer)
        peer->setParent(nullptr);
    return peer;
}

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
    QTcpSocket socket;
    std::unique_ptr<QTcpSocket> peer = connectPair(server, socket);
    QVERIFY2(peer, qPrintable(server.errorString() + socket.errorString()));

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

void tst_ThreadSlow::drippingItemList()
{
    QTcpServer server;
    QTcpSocket socket;
    std::unique_ptr<QTcpSocket> peer = connectPair(server, socket);
    QVERIFY2(peer, qPrintable(server.errorString() + socket.errorString()));

    // A byte every 900 ms: the line is never quiet for a second.
    QTimer drip;
    connect(&drip, &QTimer::timeout, this, [&] {
        peer->write("x");
        peer->flush();
    });
    drip.start(900);

    QMutex mutex;
    TReceiver worker(&mutex, &socket, nullptr);
    QStringList errors;
    bool gaveUp = false;
    bool delivered = false;
    connect(&worker, &Thread::log, this, [&](const QString&, const QString& msg, int type) {
        if (type == ERROR)
            errors << msg;
    });
    connect(&worker, &Thread::qtReconnSocket, this, [&] { gaveUp = true; });
    connect(&worker, &Thread::itemList, this, [&] { delivered = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    socket.moveToThread(&worker);
    worker.start(QThread::InheritPriority);

    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), TReceiver::MaxListMs + SlackMs);
    worker.wait();
    QTRY_VERIFY_WITH_TIMEOUT(gaveUp, 1000);
    QVERIFY(!delivered);
    QVERIFY2(elapsed.elapsed() >= TReceiver::MaxListMs - 1000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("dropping the connection"), qPrintable(errors.first()));
    QVERIFY(socket.thread() == QCoreApplication::instance()->thread());
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    // The socket buffers without a bound again, as before the list.
    QCOMPARE(socket.readBufferSize(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_ThreadSlow)
#include "tst_ThreadSlow.moc"
