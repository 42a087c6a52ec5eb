// ctest-labels: unit;net
// ctest-lock: ports
//
// The worker base: its waits on a borrowed socket, the hand-back of the socket
// before a worker's last signal, what a worker leaves behind when it goes, and
// stopping the program while a node's worker still runs.
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "ConfigWriter.h"
#include "FakePeer.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MQFileInfo.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "OfferedFiles.h"
#include "PrivateNetwork.h"
#include "TReceiver.h"
#include "TSender.h"
#include "Thread.h"
#include "WindowFixture.h"

// How a case ends the connection or the wait, if it does.
enum class Ending { None, PeerClosedBeforeStart, PeerCloses, PeerAborts, StopRequested };
Q_DECLARE_METATYPE(Ending)

namespace {
const QHostAddress Peer("127.0.0.2");
// Far beyond any case's own duration: past it the case has failed.
constexpr int WorkerEndMs = 10000;
// What "at once" and "promptly" are allowed to take, loosely.
constexpr int PromptMs = 1000;
// Long enough for a wait that ends too early to show it.
constexpr int PauseMs = 300;
// The receiver polls once a second: room for its first poll and a few more.
constexpr int ListReadMs = 6000;

// Runs the given work in the worker's thread with the waits in reach, then
// hands the socket back as every worker does.
class Probe : public Thread
{
public:
    using Work = std::function<void(Probe&)>;

    Probe(QMutex* mutex, QTcpSocket* socket, Work work)
        : Thread(mutex, socket, nullptr)
        , work(std::move(work))
    {
    }

    using Thread::waitForRead;
    using Thread::waitForWrite;
    QTcpSocket* borrowed() const { return socket; }

protected:
    void run() override
    {
        work(*this);
        giveSocketBack();
    }

private:
    Work work;
};

// A case that fails early still stops its worker before the socket and lock
// the worker uses go away.
class Joiner
{
public:
    explicit Joiner(QThread* thread)
        : thread(thread)
    {
    }
    ~Joiner()
    {
        if (!thread)
            return;
        thread->requestInterruption();
        if (!thread->wait(WorkerEndMs))
            qFatal("a worker did not end when asked to stop");
    }
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

private:
    QPointer<QThread> thread;
};

// Both ends of a loopback connection: lent goes to the worker as a node's
// socket does, peer stays in this thread.
struct SocketPair
{
    QTcpServer server;
    std::unique_ptr<QTcpSocket> lent;
    std::unique_ptr<QTcpSocket> peer;
    // What failed, when open() did.
    QString error;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return fail("listen: " + server.errorString());
        lent = std::make_unique<QTcpSocket>();
        lent->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!lent->waitForConnected(3000))
            return fail("connect: " + lent->errorString());
        if (!server.hasPendingConnections() && !server.waitForNewConnection(3000))
            return fail("accept: " + server.errorString());
        peer.reset(server.nextPendingConnection());
        if (!peer)
            return fail("no connection to accept");
        peer->setParent(nullptr);
        server.close();
        return true;
    }

    bool fail(const QString& what)
    {
        error = what;
        return false;
    }

    void send(const QByteArray& bytes)
    {
        peer->write(bytes);
        peer->flush();
    }
};

bool inMainThread(const QObject* object)
{
    return object->thread() == QCoreApplication::instance()->thread();
}

void lend(QTcpSocket* socket, QThread* worker)
{
    socket->moveToThread(worker);
    worker->start(QThread::InheritPriority);
}

bool finishes(QThread& worker, int timeoutMs = WorkerEndMs)
{
    if (!LogCapture::waitUntil([&] { return worker.isFinished(); }, timeoutMs))
        return false;
    // Makes what the worker wrote visible here.
    return worker.wait(timeoutMs);
}

// What a worker emitted and where its socket was at each emission.
struct Emissions
{
    QMutex lock;
    QStringList names;
    QList<bool> socketBack;
    int readingSocket = 0;

    void record(const QString& name, const QObject* socket)
    {
        QMutexLocker locker(&lock);
        names.append(name);
        socketBack.append(inMainThread(socket));
    }
};

// Watches the final signals in the emitting thread itself, which is where
// a worker that signals before it has given the socket back shows it.
void watch(Thread* worker, QTcpSocket* socket, Emissions& seen)
{
    QObject::connect(
        worker, &Thread::qtReconnSocket, worker, [&seen, socket] { seen.record("qtReconnSocket", socket); },
        Qt::DirectConnection);
    QObject::connect(
        worker, &Thread::itemList, worker, [&seen, socket] { seen.record("itemList", socket); },
        Qt::DirectConnection);
    QObject::connect(
        worker, &Thread::log, worker,
        [&seen](const QString&, const QString& msg) {
            if (msg == "reading socket") {
                QMutexLocker locker(&seen.lock);
                ++seen.readingSocket;
            }
        },
        Qt::DirectConnection);
}
}

class tst_Thread : public QObject
{
    Q_OBJECT

private slots:
    void rateLine_data();
    void rateLine();
    void initTestCase();
    void cleanup();

    void waitForRead_data();
    void waitForRead();
    void waitForWrite_data();
    void waitForWrite();
    void finalSignalFindsSocketBack_data();
    void finalSignalFindsSocketBack();
    void receiverReadsRecords_data();
    void receiverReadsRecords();
    void destroyedWorkerLeavesSocket_data();
    void destroyedWorkerLeavesSocket();
    void receiverStopsWhenAsked_data();
    void receiverStopsWhenAsked();
    void stopWhileReceiving_data();
    void stopWhileReceiving();

private:
    QTemporaryDir home;
};

void tst_Thread::initTestCase()
{
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    // Closing a window must not end the test's own event processing.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_Thread::cleanup()
{
    ConfigWriter::waitForDone();
    QDir(Node::configDir()).removeRecursively();
}

void tst_Thread::waitForRead_data()
{
    QTest::addColumn<int>("part");
    // Sent before the worker starts; read into the socket's buffer first or not.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("readIn");
    // Sent one by one while the worker waits, a pause before each.
    QTest::addColumn<QByteArrayList>("later");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("expected");

    QTest::newRow("zero") << 0 << QByteArray() << false << QByteArrayList() << Ending::None << true;
    QTest::newRow("negative") << -1 << QByteArray() << false << QByteArrayList() << Ending::None << true;
    QTest::newRow("all buffered") << 4 << QByteArray("abcd") << true << QByteArrayList() << Ending::None << true;
    QTest::newRow("more than asked buffered") << 2 << QByteArray("abcd") << true << QByteArrayList() << Ending::None
                                              << true;
    QTest::newRow("sent, not yet read in") << 4 << QByteArray("abcd") << false << QByteArrayList() << Ending::None
                                           << true;
    QTest::newRow("arrives in two pieces") << 6 << QByteArray() << false << QByteArrayList({"abc", "def"})
                                           << Ending::None << true;
    QTest::newRow("part buffered, rest later") << 4 << QByteArray("ab") << true << QByteArrayList({"cd"})
                                               << Ending::None << true;
    // The bytes are all there, so the close behind them does not matter.
    QTest::newRow("peer sent all and closed") << 4 << QByteArray("abcd") << false << QByteArrayList()
                                              << Ending::PeerClosedBeforeStart << true;
    QTest::newRow("peer sent some and closed") << 4 << QByteArray("ab") << false << QByteArrayList()
                                               << Ending::PeerClosedBeforeStart << false;
    QTest::newRow("peer closes while waiting") << 4 << QByteArray() << false << QByteArrayList({"ab"})
                                               << Ending::PeerCloses << false;
    QTest::newRow("peer aborts while waiting") << 4 << QByteArray("a") << true << QByteArrayList()
                                               << Ending::PeerAborts << false;
    QTest::newRow("stop while waiting") << 4 << QByteArray() << false << QByteArrayList({"ab"})
                                        << Ending::StopRequested << false;
    QTest::newRow("stop, nothing ever sent") << 4 << QByteArray() << false << QByteArrayList()
                                             << Ending::StopRequested << false;
}

void tst_Thread::waitForRead()
{
    QFETCH(int, part);
    QFETCH(QByteArray, before);
    QFETCH(bool, readIn);
    QFETCH(QByteArrayList, later);
    QFETCH(Ending, ending);
    QFETCH(bool, expected);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    if (!before.isEmpty()) {
        pair.send(before);
        if (readIn)
            QTRY_COMPARE_WITH_TIMEOUT(socket->bytesAvailable(), qint64(before.size()), 3000);
    }
    if (ending == Ending::PeerClosedBeforeStart)
        pair.peer->disconnectFromHost();

    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> result {!expected};
    std::atomic<qint64> returnedAt {-1};
    std::atomic<qint64> available {-1};
    QMutex mutex;
    Probe worker(&mutex, socket, [&](Probe& probe) {
        result = probe.waitForRead(part);
        returnedAt = clock.elapsed();
        available = probe.borrowed()->bytesAvailable();
    });
    Joiner joiner(&worker);
    qint64 lastEvent = clock.elapsed();
    lend(socket, &worker);

    auto stillWaiting = [&](const char* what) {
        QTest::qWait(PauseMs);
        if (worker.isFinished())
            qWarning("waitForRead returned %s after %lld ms, before %s", result ? "true" : "false",
                     qint64(returnedAt), what);
        return !worker.isFinished();
    };
    for (const QByteArray& piece : qAsConst(later)) {
        QVERIFY2(stillWaiting("the next piece"), "the wait ended too early");
        lastEvent = clock.elapsed();
        pair.send(piece);
    }
    if (ending == Ending::PeerCloses || ending == Ending::PeerAborts || ending == Ending::StopRequested) {
        QVERIFY2(stillWaiting("the end"), "the wait ended too early");
        lastEvent = clock.elapsed();
        if (ending == Ending::PeerCloses)
            pair.peer->disconnectFromHost();
        else if (ending == Ending::PeerAborts)
            pair.peer->abort();
        else
            worker.requestInterruption();
    }

    QVERIFY2(finishes(worker), "waitForRead did not return");
    QCOMPARE(bool(result), expected);
    const qint64 took = returnedAt - lastEvent;
    QVERIFY2(took >= 0 && took < PromptMs,
             qPrintable(QString("returned %1 ms after the last event").arg(took)));
    if (expected)
        QVERIFY2(available >= part, qPrintable(QString("true with %1 bytes buffered").arg(available)));
    QVERIFY(inMainThread(socket));
}

void tst_Thread::waitForWrite_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("empty buffer") << 0;
    QTest::newRow("1 MiB") << 1024 * 1024;
    // More than the system holds for a reader that is not reading: what is
    // left stays in the buffer for later, the wait does not block on it.
    QTest::newRow("64 MiB, peer not reading") << 64 * 1024 * 1024;
}

void tst_Thread::waitForWrite()
{
    QFETCH(int, size);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char('a' + i % 26);

    QSemaphore flushed;
    QSemaphore handBack;
    qint64 took = -1;
    qint64 left = -1;
    QMutex mutex;
    Probe worker(&mutex, socket, [&](Probe& probe) {
        probe.borrowed()->write(payload);
        QElapsedTimer timer;
        timer.start();
        probe.waitForWrite();
        took = timer.elapsed();
        left = probe.borrowed()->bytesToWrite();
        flushed.release();
        // Keeps the socket, and with it the rest of the buffer, until the
        // peer has been looked at: a worker runs no event loop that writes.
        while (!handBack.tryAcquire(1, 100) && !probe.isInterruptionRequested()) {
        }
    });
    Joiner joiner(&worker);
    lend(socket, &worker);

    // Blocks this thread, so the peer reads nothing meanwhile.
    QVERIFY2(flushed.tryAcquire(1, WorkerEndMs), "waitForWrite did not return");
    QVERIFY2(took < PromptMs, qPrintable(QString("waitForWrite took %1 ms").arg(took)));
    QVERIFY2(left >= 0 && left <= size, qPrintable(QString("%1 bytes left").arg(left)));
    if (size > 0)
        QVERIFY2(left < size, "waitForWrite pushed nothing out");
    const qint64 pushed = size - left;
    QTRY_VERIFY2_WITH_TIMEOUT(pair.peer->bytesAvailable() >= pushed,
                              qPrintable(QString("the peer got %1 of %2 bytes pushed")
                                             .arg(pair.peer->bytesAvailable())
                                             .arg(pushed)),
                              5000);

    handBack.release();
    QVERIFY2(finishes(worker), "the worker did not end");
    QVERIFY(inMainThread(socket));
    // Back in this thread the rest goes out too.
    QTRY_COMPARE_WITH_TIMEOUT(pair.peer->bytesAvailable(), qint64(size), 10000);
    QVERIFY(pair.peer->readAll() == payload);
}

void tst_Thread::finalSignalFindsSocketBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("finalSignal");

    QTest::newRow("TSender") << "TSender"
                             << "qtReconnSocket";
    QTest::newRow("TReceiver") << "TReceiver"
                               << "itemList";
}

void tst_Thread::finalSignalFindsSocketBack()
{
    QFETCH(QString, kind);
    QFETCH(QString, finalSignal);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    QMutex mutex;
    QStringList items {"a/:/1/;/"};
    std::unique_ptr<Thread> worker;
    if (kind == "TSender") {
        worker = std::make_unique<TSender>(items, &mutex, socket, nullptr);
    } else {
        pair.send(items.first().toUtf8());
        worker = std::make_unique<TReceiver>(&mutex, socket, nullptr);
    }
    Emissions seen;
    watch(worker.get(), socket, seen);
    // Where the node's slot runs: in this thread, queued.
    QObject node;
    QList<bool> backInSlot;
    QStringList delivered;
    connect(worker.get(), &Thread::qtReconnSocket, &node, [&] { backInSlot.append(inMainThread(socket)); });
    connect(worker.get(), &Thread::itemList, &node, [&](const QStringList& list) {
        backInSlot.append(inMainThread(socket));
        delivered = list;
    });
    Joiner joiner(worker.get());
    lend(socket, worker.get());

    QVERIFY2(finishes(*worker), "the worker did not end");
    QTRY_COMPARE_WITH_TIMEOUT(backInSlot.size(), 1, 3000);
    QCOMPARE(seen.names, QStringList {finalSignal});
    QVERIFY2(seen.socketBack.first(), "the final signal was emitted while the worker still had the socket");
    QVERIFY2(backInSlot.first(), "the slot ran while the socket was still the worker's");
    QVERIFY2(mutex.tryLock(), "the worker kept the node's lock");
    mutex.unlock();
    if (kind == "TSender") {
        const QByteArray list = items.first().toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(pair.peer->bytesAvailable(), qint64(list.size()), 3000);
        QCOMPARE(pair.peer->readAll(), list);
    } else {
        QCOMPARE(delivered, QStringList {"a/:/1"});
    }
}

void tst_Thread::receiverReadsRecords_data()
{
    QTest::addColumn<QByteArray>("list");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three") << QByteArray("a.txt/:/1/;/b c/:/22/;/d/:/3221225472/;/");
    QTest::newRow("malformed and twice") << QByteArray("x/;/a/:/1/;/y/:/12ab/;/a/:/2/;/z/:/-1/;/b/:/007/;/");
    QByteArray many;
    for (int i = 0; i < 5000; ++i)
        many += "f" + QByteArray::number(i) + "/:/" + QByteArray::number(i) + "/;/";
    QTest::newRow("5000 and one without a size") << many + "nosize/;/";
}

// The receiver reads the list into records in its own thread: what its node
// takes is what reading the same descriptions in the node's thread gives,
// down to the order, and the records belong to the node's thread.
void tst_Thread::receiverReadsRecords()
{
    QFETCH(QByteArray, list);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    QMutex mutex;
    pair.send(list);
    TReceiver worker(&mutex, socket, nullptr);
    QObject node;
    QStringList delivered;
    bool done = false;
    connect(&worker, &Thread::itemList, &node, [&](const QStringList& items) {
        delivered = items;
        done = true;
    });
    Joiner joiner(&worker);
    lend(socket, &worker);
    QVERIFY2(finishes(worker), "the worker did not end");
    QTRY_VERIFY_WITH_TIMEOUT(done, 3000);

    OfferedFiles taken = worker.takeOffered();
    OfferedFiles expected = OfferedFiles::read(delivered, {});
    const auto freeBoth = qScopeGuard([&] {
        qDeleteAll(taken.catalogue);
        qDeleteAll(expected.catalogue);
    });
    QCOMPARE(taken.catalogue.keys(), expected.catalogue.keys());
    QCOMPARE(OfferedFiles::linesOf(taken.catalogue), OfferedFiles::linesOf(expected.catalogue));
    QCOMPARE(taken.malformed, expected.malformed);
    QCOMPARE(taken.firstMalformed, expected.firstMalformed);
    QCOMPARE(taken.overBound, expected.overBound);
    QVERIFY(taken.displaced.isEmpty());
    for (auto it = taken.catalogue.cbegin(); it != taken.catalogue.cend(); ++it) {
        QCOMPARE(it.value()->getRemName(), it.key());
        QCOMPARE(it.value()->getRemSize(), expected.catalogue.value(it.key())->getRemSize());
        QVERIFY2(inMainThread(it.value()), qPrintable(it.key() + " stayed in the worker's thread"));
    }
    // Taken once: the node owns them now.
    QVERIFY(worker.takeOffered().catalogue.isEmpty());
}

void tst_Thread::destroyedWorkerLeavesSocket_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("Thread") << "Thread";
    QTest::newRow("TSender") << "TSender";
    QTest::newRow("TReceiver") << "TReceiver";
}

void tst_Thread::destroyedWorkerLeavesSocket()
{
    QFETCH(QString, kind);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    QMutex mutex;
    QStringList items {"a/:/1/;/"};
    QByteArray fromWorker;
    Thread* worker = nullptr;
    if (kind == "TSender") {
        worker = new TSender(items, &mutex, socket, nullptr);
        fromWorker = items.first().toUtf8();
    } else if (kind == "TReceiver") {
        worker = new TReceiver(&mutex, socket, nullptr);
    } else {
        worker = new Probe(&mutex, socket, [](Probe&) {});
    }
    // As the node has it: the worker goes by itself once it has finished.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QPointer<Thread> alive(worker);
    Joiner joiner(worker);
    lend(socket, worker);

    QVERIFY2(LogCapture::waitUntil([&] { return alive.isNull(); }, WorkerEndMs), "the worker was not destroyed");
    QVERIFY(inMainThread(socket));
    QVERIFY(socket->isOpen());
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    // And it still carries bytes both ways.
    socket->write("ping");
    QTRY_COMPARE_WITH_TIMEOUT(pair.peer->bytesAvailable(), qint64(fromWorker.size() + 4), 3000);
    QCOMPARE(pair.peer->readAll(), fromWorker + "ping");
    pair.send("pong");
    QTRY_COMPARE_WITH_TIMEOUT(socket->bytesAvailable(), qint64(4), 3000);
    QCOMPARE(socket->readAll(), QByteArray("pong"));
}

void tst_Thread::receiverStopsWhenAsked_data()
{
    QTest::addColumn<bool>("trickle");

    QTest::newRow("in its first poll") << false;
    // Never a quiet second: on its own the receiver would read on for ever.
    QTest::newRow("while the list keeps coming") << true;
}

void tst_Thread::receiverStopsWhenAsked()
{
    QFETCH(bool, trickle);

    SocketPair pair;
    QVERIFY2(pair.open(), qPrintable(pair.error));
    QTcpSocket* socket = pair.lent.get();
    QMutex mutex;
    TReceiver worker(&mutex, socket, nullptr);
    Emissions seen;
    watch(&worker, socket, seen);
    QTimer trickler;
    connect(&trickler, &QTimer::timeout, this, [&] { pair.send("y"); });
    Joiner joiner(&worker);
    if (trickle) {
        pair.send("x");
        trickler.start(300);
    }
    lend(socket, &worker);

    if (trickle) {
        QVERIFY2(LogCapture::waitUntil(
                     [&] {
                         QMutexLocker locker(&seen.lock);
                         return seen.readingSocket >= 2;
                     },
                     ListReadMs),
                 "the receiver did not keep reading");
    } else {
        QTest::qWait(PauseMs);
    }
    QVERIFY2(worker.isRunning(), "the receiver ended before it was asked to");
    QElapsedTimer elapsed;
    elapsed.start();
    worker.requestInterruption();
    QVERIFY2(finishes(worker), "the receiver did not stop");
    QVERIFY2(elapsed.elapsed() < PromptMs, qPrintable(QString("stopped after %1 ms").arg(elapsed.elapsed())));
    trickler.stop();

    // Given up, not delivered: the socket comes back the way a giving-up worker's does.
    QCOMPARE(seen.names, QStringList {"qtReconnSocket"});
    QVERIFY2(seen.socketBack.first(), "qtReconnSocket was emitted while the worker still had the socket");
    QVERIFY(inMainThread(socket));
    QVERIFY2(mutex.tryLock(), "the receiver kept the node's lock");
    mutex.unlock();
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
}

void tst_Thread::stopWhileReceiving_data()
{
    QTest::addColumn<bool>("closeWindow");

    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

void tst_Thread::stopWhileReceiving()
{
    QFETCH(bool, closeWindow);

    FakePeer peer(Peer);
    QVERIFY(peer.listen());
    // A window of its own: Stop and closing are what this case uses up.
    MainWindow window(nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    LogCapture logs(&window);
    announce(window.manager(), Peer);
    Node* node = window.manager()->findNode(Peer);
    QVERIFY(node);
    QVERIFY2(pingToConnect(node, peer), "the node did not connect to the peer");

    const int mark = logs.mark();
    peer.send("1");
    // A byte every half second: the receiver's polls always find more.
    peer.trickle(QByteArray(200, 'y'), 500);
    QVERIFY2(LogCapture::waitUntil([&] { return logs.count("reading socket", mark) >= 2; }, ListReadMs),
             qPrintable(logs.dump(mark)));
    QVERIFY2(node->isLent(), "the receiver is not running");

    QElapsedTimer elapsed;
    elapsed.start();
    if (closeWindow) {
        QVERIFY2(window.close(), "the window refused to close");
    } else {
        auto* stop = window.findChild<QPushButton*>("btStop");
        QVERIFY(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
    }
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took < 3000, qPrintable(QString("took %1 ms with the receiver running").arg(took)));
    QVERIFY2(!window.manager()->findNode(Peer), "the node is still there");
    peer.stopTrickle();
    // The goodbye goes out on the connection the receiver had, which then closes.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("7"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.disconnectCount(), 1, 3000);
}

void tst_Thread::rateLine_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("line");

    QTest::newRow("a gibibyte") << (qint64(1) << 30) << qint64(1400) << "big.bin: 1.0 GiB in 1.4 s, 767 MB/s";
    QTest::newRow("past 4 GiB") << (qint64(9) << 30) << qint64(12000) << "big.bin: 9.0 GiB in 12.0 s, 805 MB/s";
    QTest::newRow("small and quick") << qint64(5000) << qint64(3) << "big.bin: 4.9 KiB in 3 ms, 1.7 MB/s";
    QTest::newRow("empty at once") << qint64(0) << qint64(0) << "big.bin: 0 bytes in 0 ms, 0.0 MB/s";
}

void tst_Thread::rateLine()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(QString, line);

    QCOMPARE(Thread::rateLine("big.bin", bytes, ms), line);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_Thread, false)
#include "tst_Thread.moc"
