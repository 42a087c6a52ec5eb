// Lending a socket on its own: the worker starts only once the current
// notification is over, stopping lets an item list finish but cuts a body
// that never started, and a stop need not wait for a worker that still runs. Whether the socket is lent, and for what, the connection
// knows (tst_PeerConnection).
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "MQFileInfo.h"
#include "SocketLender.h"
#include "TSender.h"
#include "TUploader.h"

namespace {
// Sees a stop request only after a while, as a worker inside a long disk
// write would; meanwhile it holds the socket.
class SlowToStop : public Thread
{
public:
    static constexpr int StopsAfterMs = 300;

    SlowToStop(QMutex* mutex, QTcpSocket* socket)
        : Thread(mutex, socket, nullptr)
    {
    }
    Work work() const override { return Work::Download; }
    void run() override
    {
        while (!isInterruptionRequested())
            msleep(1);
        msleep(StopsAfterMs);
        giveSocketBack();
    }
};
}

class tst_SocketLender : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lendsOnceTheNotificationIsOver();
    void stopFinishesListCutsBody();
    void stopLaterDoesNotWait();

private:
    // What the peer gets, up to size bytes. What the worker wrote waits in
    // the socket's buffer until something pushes it out.
    QByteArray arrived(int size)
    {
        QByteArray got;
        for (int i = 0; i < 250 && got.size() < size; ++i) {
            ours->waitForBytesWritten(10);
            peer->waitForReadyRead(10);
            got += peer->readAll();
        }
        return got;
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> ours;
    std::unique_ptr<QTcpSocket> peer;
    QMutex mutex;
};

void tst_SocketLender::init()
{
    QVERIFY(server.listen(QHostAddress::LocalHost));
    ours = std::make_unique<QTcpSocket>();
    ours->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(ours->waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    peer.reset(server.nextPendingConnection());
    peer->setParent(nullptr);
}

void tst_SocketLender::cleanup()
{
    peer.reset();
    ours.reset();
    server.close();
}

void tst_SocketLender::lendsOnceTheNotificationIsOver()
{
    SocketLender lender;
    QStringList items{"a/:/1/;/"};
    auto* worker = new TSender(items, &mutex, ours.get(), nullptr);
    QSignalSpy handedBack(worker, &Thread::qtReconnSocket);
    lender.lend(ours.get(), worker);
    // Not yet: the caller may be inside the socket's own notification.
    QVERIFY(!worker->isRunning() && !worker->isFinished());
    QVERIFY(handedBack.wait(5000));
    QVERIFY(worker->wait(5000));
    QCOMPARE(ours->thread(), thread());
    QCOMPARE(arrived(8), QByteArray("a/:/1/;/"));
    delete worker;
}

void tst_SocketLender::stopFinishesListCutsBody()
{
    SocketLender lender;
    QStringList items{"list/:/4/;/"};
    auto* sender = new TSender(items, &mutex, ours.get(), nullptr);
    lender.lend(ours.get(), sender);
    // Stopped before its start came round: the list still goes, whole.
    lender.stopAll(ours.get(), &mutex);
    QVERIFY(sender->isFinished());
    QCOMPARE(ours->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(arrived(11), QByteArray("list/:/4/;/"));
    ours->moveToThread(thread());
    delete sender;

    MQFileInfo record(QFileInfo(QString::fromUtf8(__FILE__)));
    QPointer<Thread> uploader(new TUploader(&record, &mutex, ours.get(), nullptr, 10));
    lender.lend(ours.get(), uploader);
    // A body that never started: the peer must not wait for it.
    lender.stopAll(ours.get(), &mutex);
    QCOMPARE(ours->state(), QAbstractSocket::UnconnectedState);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!uploader);
    QCoreApplication::processEvents();
    QCOMPARE(ours->thread(), thread());
}

void tst_SocketLender::stopLaterDoesNotWait()
{
    SocketLender lender;
    QSignalSpy stopped(&lender, &SocketLender::stopped);
    // Nothing runs: nothing to wait for, and nothing said.
    QVERIFY(!lender.stopAllLater(ours.get(), &mutex));

    std::unique_ptr<SlowToStop> worker(new SlowToStop(&mutex, ours.get()));
    lender.lend(ours.get(), worker.get());
    QTRY_VERIFY(worker->isRunning());
    QVERIFY(lender.lendingRuns());
    QVERIFY(lender.stopAllLater(ours.get(), &mutex));
    // Asked, and not waited for.
    QVERIFY(worker->isInterruptionRequested());
    QVERIFY(worker->isRunning());
    QCOMPARE(stopped.count(), 0);
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.count(), 1);
    QVERIFY(worker->isFinished());
    QVERIFY(!lender.lendingRuns());
    QCOMPARE(ours->thread(), thread());
    QCOMPARE(ours->state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(tst_SocketLender)
#include "tst_SocketLender.moc"
