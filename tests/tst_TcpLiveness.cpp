// ctest-labels: unit;net
//
// Noticing a peer that is gone, on loopback: keepalive and the bound on
// unacknowledged bytes reach the kernel as set, and a close or a reset by the
// peer is seen before Qt has read it, without taking the bytes that came first.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "TcpLiveness.h"

namespace {
constexpr int ConnectTimeoutMs = 5000;

int option(QTcpSocket* socket, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(int(socket->socketDescriptor()), level, name, &value, &size) != 0)
        return -1;
    return value;
}
}

class tst_TcpLiveness : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void optionsReachTheKernel();
    void closedByPeer_data();
    void closedByPeer();

private:
    QTcpServer server;
    std::unique_ptr<QTcpSocket> ours;
    std::unique_ptr<QTcpSocket> peer;
};

void tst_TcpLiveness::init()
{
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    ours = std::make_unique<QTcpSocket>();
    ours->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY2(ours->waitForConnected(ConnectTimeoutMs), qPrintable(ours->errorString()));
    QVERIFY(server.waitForNewConnection(ConnectTimeoutMs));
    peer.reset(server.nextPendingConnection());
    peer->setParent(nullptr);
}

void tst_TcpLiveness::cleanup()
{
    peer.reset();
    ours.reset();
    server.close();
}

void tst_TcpLiveness::optionsReachTheKernel()
{
    TcpLiveness::keepAlive(ours.get());
    QCOMPARE(option(ours.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(ours.get(), IPPROTO_TCP, TCP_KEEPIDLE), TcpLiveness::KeepIdleS);
    QCOMPARE(option(ours.get(), IPPROTO_TCP, TCP_KEEPINTVL), TcpLiveness::KeepIntervalS);
    QCOMPARE(option(ours.get(), IPPROTO_TCP, TCP_KEEPCNT), TcpLiveness::KeepCount);
    // The two agree: unanswered probes and unacknowledged bytes end the connection alike.
    QCOMPARE(option(ours.get(), IPPROTO_TCP, TCP_USER_TIMEOUT), int(TcpLiveness::UnackedLimitMs));
    QCOMPARE(int(TcpLiveness::UnackedLimitMs),
             (TcpLiveness::KeepIdleS + TcpLiveness::KeepCount * TcpLiveness::KeepIntervalS) * 1000);

    TcpLiveness::limitUnacked(ours.get(), TcpLiveness::LentUnackedLimitMs);
    QCOMPARE(option(ours.get(), IPPROTO_TCP, TCP_USER_TIMEOUT), int(TcpLiveness::LentUnackedLimitMs));
    // A socket without a descriptor is left alone.
    QTcpSocket unopened;
    TcpLiveness::limitUnacked(&unopened, TcpLiveness::UnackedLimitMs);
    TcpLiveness::limitUnacked(nullptr, TcpLiveness::UnackedLimitMs);
    TcpLiveness::keepAlive(&unopened);
    QVERIFY(!TcpLiveness::closedByPeer(&unopened));
}

void tst_TcpLiveness::closedByPeer_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("end");
    QTest::newRow("open, silent") << QByteArray() << "none";
    QTest::newRow("open, bytes waiting") << QByteArray("1") << "none";
    QTest::newRow("closed") << QByteArray() << "close";
    QTest::newRow("closed after bytes") << QByteArray("1name") << "close";
    QTest::newRow("reset") << QByteArray() << "abort";
}

void tst_TcpLiveness::closedByPeer()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, end);
    if (!written.isEmpty()) {
        peer->write(written);
        QVERIFY(peer->waitForBytesWritten(ConnectTimeoutMs));
    }
    if (end == "close") {
        peer->disconnectFromHost();
    } else if (end == "abort") {
        struct linger now{1, 0};
        setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        peer->abort();
    }
    const bool closed = end != "none";
    // Looked at without the event loop: Qt has not read anything yet.
    if (closed)
        QVERIFY(QTest::qWaitFor([&] { return TcpLiveness::closedByPeer(ours.get()); }, ConnectTimeoutMs));
    else
        QTest::qWait(100);
    QCOMPARE(TcpLiveness::closedByPeer(ours.get()), closed);
    // What came before the close is still there to read.
    if (!written.isEmpty() && end != "abort") {
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += ours->readAll();
                return got.size() >= written.size();
            },
            ConnectTimeoutMs));
        QCOMPARE(got, written);
    }
}

QTEST_GUILESS_MAIN(tst_TcpLiveness)
#include "tst_TcpLiveness.moc"
