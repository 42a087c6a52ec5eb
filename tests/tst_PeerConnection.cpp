// ctest-labels: unit;net
// ctest-lock: ports
//
// A node's connection to its peer, on loopback against a listener on the
// peer's port: what goes out while the peer has not confirmed ours goes again
// when it refuses it (all of it on the peer's own connection when that is
// held, all but requests and bodies on a new one asked after a pause), and
// nothing goes again once the peer has spoken on it or kept silent long
// enough; a connection that cannot be made drops what waits with one error
// line and leaves the next write free to try again; the peer's connection
// waits, parked, while a worker has ours; a hand-back takes what the worker
// ended, makes a cut asked for meanwhile, puts the parked connection in place
// and only then lets the queue write, in that order; the lending state
// follows the worker's kind and the pace its write needs; the peer's connection held beside
// ours is read until the peer closes it; a write made in the pause after a
// refusal goes behind what the refused connection carried; a node that
// says goodbye holds no peer's connection; and what the system has taken
// but the peer has not counts as unsent until the peer has it.
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "MQFileInfo.h"
#include "Messages.h"
#include "PeerConnection.h"
#include "SendQueue.h"
#include "SocketLender.h"
#include "TSender.h"
#include "TUploader.h"
#include "Thread.h"

namespace {
// Long enough for a connection asked again after a refusal, under valgrind too.
constexpr int ArrivalTimeoutMs = 20000;
// The writes of every case, each with the bytes it puts on the line.
const QList<QPair<QString, QByteArray>> Writes{
    {"PING", "ping;"}, {"NAME 'a'", "name;"}, {"ITEMS", "items;"}, {"FILE", "file;"}};
const QByteArray AllWritten("ping;name;items;file;");
// The peer's own buffer while it reads nothing, and what we write meanwhile:
// far more than the systems' buffers hold, so that some waits in ours.
constexpr int PeerBufferBytes = 4096;
constexpr int HeldUpBytes = 8 * 1024 * 1024;
}

class tst_PeerConnection : public QObject
{
    Q_OBJECT

public:
    enum Answer { Confirm, Silent, Refuse };
    Q_ENUM(Answer)

private slots:
    void init();
    void cleanup();
    void peerAnswersOurConnection_data();
    void peerAnswersOurConnection();
    void cannotConnectDropsWhatWaits_data();
    void cannotConnectDropsWhatWaits();
    void peersConnectionWaitsWhileLent_data();
    void peersConnectionWaitsWhileLent();
    void lendingFollowsTheWorker_data();
    void lendingFollowsTheWorker();
    void handBackInOrder();
    void cutWhenBack_data();
    void cutWhenBack();
    void holdsPeersOnlyWhileUnconfirmed_data();
    void holdsPeersOnlyWhileUnconfirmed();
    void writeAfterRefusal_data();
    void writeAfterRefusal();
    void unsentCountsWhatThePeerHasNotGot();

private:
    void post(const QString& name, const QByteArray& bytes)
    {
        queue->post(name, [this, bytes] {
            conn->write(bytes);
            return SendQueue::Next;
        });
    }
    void postAll()
    {
        for (const auto& write : Writes)
            post(write.first, write.second);
    }
    // The next connection made to the peer's port, or null.
    std::unique_ptr<QTcpSocket> accept()
    {
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, ArrivalTimeoutMs))
            return nullptr;
        std::unique_ptr<QTcpSocket> theirs(server.nextPendingConnection());
        theirs->setParent(nullptr);
        return theirs;
    }
    // What reaches socket, up to size bytes.
    static QByteArray arrived(QTcpSocket* socket, int size)
    {
        QByteArray got;
        // A short result says what failed to come.
        (void)QTest::qWaitFor(
            [&] {
                got += socket->readAll();
                return got.size() >= size;
            },
            ArrivalTimeoutMs);
        return got;
    }
    // A connection as the peer makes its own to us: ours is the end this node
    // would take (unowned, to be handed over), the returned one the peer's.
    std::unique_ptr<QTcpSocket> peersConnection(QTcpSocket** ours)
    {
        auto theirs = std::make_unique<QTcpSocket>();
        theirs->connectToHost(QHostAddress::LocalHost, other.serverPort());
        *ours = nullptr;
        if (!QTest::qWaitFor([this] { return other.hasPendingConnections(); }, ArrivalTimeoutMs))
            return theirs;
        *ours = other.nextPendingConnection();
        (*ours)->setParent(nullptr);
        if (!QTest::qWaitFor([&] { return theirs->state() == QAbstractSocket::ConnectedState; }, ArrivalTimeoutMs)) {
            delete *ours;
            *ours = nullptr;
        }
        return theirs;
    }
    // Our connection up and unconfirmed, with the peer's end of it; PING went out on it.
    std::unique_ptr<QTcpSocket> unconfirmedConnection()
    {
        post("PING", "ping;");
        std::unique_ptr<QTcpSocket> theirs = accept();
        if (!theirs || !QTest::qWaitFor([this] { return conn->state() == PeerConnection::Unconfirmed; }, ArrivalTimeoutMs)
            || arrived(theirs.get(), 5) != "ping;")
            return nullptr;
        return theirs;
    }
    // The peer speaks on ours, and the node notes it.
    bool confirm(QTcpSocket* theirs)
    {
        QSignalSpy incoming(conn.get(), &PeerConnection::readyRead);
        theirs->write("x");
        if (!incoming.wait(ArrivalTimeoutMs))
            return false;
        conn->noteIncoming();
        conn->readAll();
        return conn->state() == PeerConnection::Idle;
    }
    // Our connection lent to a worker that is gone before its start came
    // round: the connection counts the socket as lent, and nothing else touches it.
    void lendToGoneWorker(SendQueue::Pace after = SendQueue::Next)
    {
        auto* worker = new Thread(&mutex, conn->socket(), nullptr);
        conn->lend(worker, after);
        delete worker;
    }
    QStringList lines(MTYPE type) const
    {
        QStringList found;
        for (const auto& line : said)
            if (line.second == type)
                found << line.first;
        return found;
    }

    QMutex mutex;
    QTcpServer server;
    // Where the peer's own connections to us come in.
    QTcpServer other;
    std::unique_ptr<SocketLender> lender;
    std::unique_ptr<SendQueue> queue;
    std::unique_ptr<PeerConnection> conn;
    QList<QPair<QString, MTYPE>> said;
    // replaced() and attached(), in the order they came.
    QStringList events;
};

void tst_PeerConnection::init()
{
    QVERIFY2(server.listen(QHostAddress::LocalHost, PeerPort), qPrintable(server.errorString()));
    QVERIFY2(other.listen(QHostAddress::LocalHost), qPrintable(other.errorString()));
    lender = std::make_unique<SocketLender>();
    queue = std::make_unique<SendQueue>();
    conn = std::make_unique<PeerConnection>(&mutex, lender.get(), queue.get());
    conn->setPeerAddress(QHostAddress::LocalHost);
    queue->setReady([this] { return conn->readyToWrite(); });
    queue->setUnsentBytes([this] { return conn->unsentBytes(); });
    said.clear();
    events.clear();
    connect(conn.get(), &PeerConnection::said, this, [this](const QString& message, MTYPE type) { said.append({message, type}); });
    connect(conn.get(), &PeerConnection::replaced, this, [this] { events << "replaced"; });
    connect(conn.get(), &PeerConnection::attached, this, [this] { events << "attached"; });
}

void tst_PeerConnection::cleanup()
{
    // A case that failed while the socket was lent leaves it lent; closing takes it home.
    conn.reset();
    queue.reset();
    lender.reset();
    server.close();
    other.close();
}

void tst_PeerConnection::peerAnswersOurConnection_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("holdPeers");
    // What goes again on a new connection of ours before anything else.
    QTest::addColumn<QByteArray>("resent");
    QTest::addColumn<QString>("notAgain");

    QTest::newRow("confirmed") << Confirm << false << QByteArray() << QString();
    QTest::newRow("confirmed, peer's dropped") << Confirm << true << QByteArray() << QString();
    QTest::newRow("silent, peer's dropped") << Silent << true << QByteArray() << QString();
    // Everything goes again, on the peer's own connection.
    QTest::newRow("refused, peer's kept") << Refuse << true << QByteArray() << QString();
    // Asked again after the pause: a request or a body may have been read before the close.
    QTest::newRow("refused, asked again")
        << Refuse << false << QByteArray("ping;items;")
        << QString("The connection closed before the peer answered on it; not sent again: NAME 'a', FILE.");
}

void tst_PeerConnection::peerAnswersOurConnection()
{
    QFETCH(Answer, answer);
    QFETCH(bool, holdPeers);
    QFETCH(QByteArray, resent);
    QFETCH(QString, notAgain);

    postAll();
    // The first write opens the connection; all of them wait for it.
    QCOMPARE(conn->state(), PeerConnection::Connecting);
    QVERIFY(conn->socket());
    std::unique_ptr<QTcpSocket> theirs = accept();
    QVERIFY(theirs);
    QTRY_COMPARE(conn->state(), PeerConnection::Unconfirmed);
    QCOMPARE(arrived(theirs.get(), AllWritten.size()), AllWritten);
    QPointer<QTcpSocket> ours(conn->socket());

    QTcpSocket* held = nullptr;
    std::unique_ptr<QTcpSocket> peers;
    if (holdPeers) {
        peers = peersConnection(&held);
        QVERIFY(held);
        QVERIFY(conn->holdPeers(held));
    }

    switch (answer) {
    case Confirm:
        QVERIFY(confirm(theirs.get()));
        theirs->close();
        QTRY_VERIFY(!conn->isUp());
        break;
    case Silent:
        QTRY_COMPARE_WITH_TIMEOUT(conn->state(), PeerConnection::Idle, ArrivalTimeoutMs);
        theirs->close();
        QTRY_VERIFY(!conn->isUp());
        break;
    case Refuse:
        theirs->close();
        if (holdPeers) {
            QTRY_COMPARE(conn->socket(), held);
            QVERIFY(!ours);
            // Held and read at once, then in place of ours.
            QCOMPARE(events, QStringList({"attached", "replaced", "attached"}));
        } else {
            QTRY_COMPARE(conn->state(), PeerConnection::Refused);
        }
        break;
    }
    if (answer != Refuse)
        QCOMPARE(conn->state(), PeerConnection::Idle);
    // What goes on the peer's own is kept until the peer is heard on it.
    if (answer == Refuse && holdPeers)
        QCOMPARE(conn->state(), PeerConnection::Unconfirmed);

    const bool peersKept = answer == Refuse && holdPeers;
    std::unique_ptr<QTcpSocket> next;
    if (answer == Refuse && !holdPeers) {
        // Asked again after the pause, on a connection of its own.
        next = accept();
        QVERIFY2(next, "no new connection after the refusal");
        QCOMPARE(arrived(next.get(), resent.size()), resent);
        QCOMPARE(lines(INFO).filter("not sent again"), QStringList{notAgain});
    }
    QVERIFY(lines(ERROR).isEmpty());

    post("BYE", "bye;");
    if (peersKept) {
        QCOMPARE(arrived(peers.get(), AllWritten.size() + 4), AllWritten + "bye;");
        QVERIFY(!server.hasPendingConnections());
    } else {
        if (!next)
            next = accept();
        QVERIFY2(next, "the write opened no new connection");
        // Nothing written before the answer goes again on it.
        QCOMPARE(arrived(next.get(), 4), QByteArray("bye;"));
    }
    if (holdPeers && !peersKept) {
        // Ours was taken; the peer's own is read beside it until the peer closes it.
        QCOMPARE(conn->otherCount(), 1);
        peers->write("x");
        QTRY_VERIFY(conn->pickSource());
        QCOMPARE(conn->readAll(), QByteArray("x"));
        QVERIFY(!conn->pickSource());
        peers->close();
        QTRY_COMPARE(conn->otherCount(), 0);
    }
    QCOMPARE(lines(INFO).filter("not sent again").size(), notAgain.isEmpty() ? 0 : 1);
}

void tst_PeerConnection::cannotConnectDropsWhatWaits_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("error");
    QTest::newRow("one waiting") << 1 << "ERROR: Cannot connect to 127.0.0.1 (Connection refused); not sent: PING.";
    QTest::newRow("all waiting")
        << Writes.size() << "ERROR: Cannot connect to 127.0.0.1 (Connection refused); not sent: PING, NAME 'a', ITEMS, FILE.";
}

void tst_PeerConnection::cannotConnectDropsWhatWaits()
{
    QFETCH(int, waiting);
    QFETCH(QString, error);
    server.close();
    QSignalSpy failed(conn.get(), &PeerConnection::failed);
    for (int i = 0; i < waiting; ++i)
        post(Writes[i].first, Writes[i].second);
    QCOMPARE(conn->state(), PeerConnection::Connecting);
    QVERIFY(failed.wait(ArrivalTimeoutMs));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(lines(ERROR), QStringList{error});
    QCOMPARE(conn->state(), PeerConnection::Idle);
    QVERIFY(queue->isEmpty());

    // The next write tries again, once the peer listens.
    QVERIFY2(server.listen(QHostAddress::LocalHost, PeerPort), qPrintable(server.errorString()));
    post("BYE", "bye;");
    std::unique_ptr<QTcpSocket> theirs = accept();
    QVERIFY(theirs);
    QCOMPARE(arrived(theirs.get(), 4), QByteArray("bye;"));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(lines(ERROR).size(), 1);
}

void tst_PeerConnection::peersConnectionWaitsWhileLent_data()
{
    QTest::addColumn<bool>("lent");
    QTest::addColumn<int>("coming");
    QTest::newRow("not lent") << false << 1;
    QTest::newRow("lent") << true << 1;
    // The later one replaces the earlier, which is freed.
    QTest::newRow("lent, two came") << true << 2;
}

void tst_PeerConnection::peersConnectionWaitsWhileLent()
{
    QFETCH(bool, lent);
    QFETCH(int, coming);
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    QVERIFY(confirm(theirs.get()));
    QPointer<QTcpSocket> ours(conn->socket());

    if (lent) {
        lendToGoneWorker();
        QVERIFY(conn->isLent());
    }

    QList<QPointer<QTcpSocket>> adopted;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < coming; ++i) {
        QTcpSocket* value = nullptr;
        peers.push_back(peersConnection(&value));
        QVERIFY(value);
        adopted << value;
        conn->adopt(value);
    }
    if (lent) {
        QCOMPARE(conn->socket(), ours.data());
        QVERIFY(events.isEmpty());
        QVERIFY(conn->isConnected());
        for (int i = 0; i + 1 < coming; ++i)
            QVERIFY2(!adopted[i], "an earlier parked connection was kept");
        QVERIFY(adopted.last());
        QVERIFY(queue->isHeld());
        QVERIFY(conn->handBack());
        QVERIFY(!conn->isLent());
        QVERIFY(!queue->isHeld());
        QCOMPARE(queue->quietLeftMs(), 0);
    }
    // Ours is closed, not cut: the peer reads it to its end.
    QCOMPARE(events, QStringList({"attached"}));
    QCOMPARE(conn->socket(), adopted.last().data());
    QCOMPARE(conn->state(), PeerConnection::Idle);
    QTRY_COMPARE(theirs->state(), QAbstractSocket::UnconnectedState);
    // Freed once the reader has moved on from it.
    QTRY_VERIFY((conn->pickSource(), !ours));

    // Nothing more is parked, and writes go on the peer's.
    lendToGoneWorker();
    QVERIFY(conn->handBack());
    QVERIFY(!conn->handBack());
    QCOMPARE(events.size(), 1);
    post("BYE", "bye;");
    QCOMPARE(arrived(peers.back().get(), 4), QByteArray("bye;"));
}

void tst_PeerConnection::lendingFollowsTheWorker_data()
{
    QTest::addColumn<bool>("body");
    QTest::addColumn<int>("pace");
    QTest::addColumn<int>("lending");
    QTest::newRow("item list") << false << int(SendQueue::List) << int(PeerConnection::Lending::Lent);
    QTest::newRow("file body") << true << int(SendQueue::Next) << int(PeerConnection::Lending::BodyLent);
}

void tst_PeerConnection::lendingFollowsTheWorker()
{
    QFETCH(bool, body);
    QFETCH(int, pace);
    QFETCH(int, lending);
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    QVERIFY(confirm(theirs.get()));
    MQFileInfo record(QFileInfo(QString::fromUtf8(__FILE__)));
    QStringList items{"a/:/1/;/"};
    Thread* worker = body ? static_cast<Thread*>(new TUploader(&record, &mutex, conn->socket(), nullptr, 10))
                          : new TSender(items, &mutex, conn->socket(), nullptr);
    conn->lend(worker, SendQueue::Pace(pace));
    // Gone before its start came round: nothing but the state is looked at.
    delete worker;
    QCOMPARE(int(conn->lending()), lending);
    QCOMPARE(conn->bodyMoving(), body);
    QVERIFY(conn->isLent());
    QVERIFY(queue->isHeld());
    // Not read while lent, whatever arrives.
    QSignalSpy readable(conn.get(), &PeerConnection::readyRead);
    theirs->write("x");
    QVERIFY(!readable.wait(300));
    QCOMPARE(conn->bytesAvailable(), 0);

    QVERIFY(conn->handBack());
    QCOMPARE(conn->lending(), PeerConnection::Lending::Home);
    QVERIFY(!conn->isLent());
    QVERIFY(!queue->isHeld());
    // After a list the line stays quiet; after a body the next command may follow at once.
    QCOMPARE(queue->quietLeftMs() > 0, pace == SendQueue::List);
    QTRY_COMPARE(conn->bytesAvailable(), 1);
}

void tst_PeerConnection::handBackInOrder()
{
    // While a worker has ours, a ping waits and the peer's own connection comes.
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    QVERIFY(confirm(theirs.get()));
    QPointer<QTcpSocket> ours(conn->socket());
    lendToGoneWorker();
    post("PING", "ping;");
    QTcpSocket* value = nullptr;
    std::unique_ptr<QTcpSocket> peers = peersConnection(&value);
    QVERIFY(value);
    conn->adopt(value);
    QCOMPARE(conn->socket(), ours.data());

    // What the worker ended is taken with ours still in place and nothing written yet.
    bool tookFirst = false;
    QVERIFY(conn->handBack([&] {
        tookFirst = conn->socket() == ours.data() && queue->isHeld() && !queue->isEmpty() && events.isEmpty();
        events << "take";
    }));
    QVERIFY(tookFirst);
    QCOMPARE(events, QStringList({"take", "attached"}));
    // The ping went out after the peer's connection took ours' place, on it.
    QCOMPARE(conn->socket(), value);
    QCOMPARE(arrived(peers.get(), 5), QByteArray("ping;"));
    QTRY_COMPARE(theirs->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(theirs->readAll(), QByteArray());
}

void tst_PeerConnection::cutWhenBack_data()
{
    QTest::addColumn<bool>("handedBack");
    QTest::newRow("handed back") << true;
    // The node goes: nothing more is read, and the goodbye may still go on it.
    QTest::newRow("lending ended") << false;
}

void tst_PeerConnection::cutWhenBack()
{
    QFETCH(bool, handedBack);
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    QVERIFY(confirm(theirs.get()));
    const int lostBefore = conn->lostCount();
    lendToGoneWorker();
    // A request ran out of answer time: the worker may still be using the socket.
    conn->cutWhenBack();
    QTest::qWait(100);
    QCOMPARE(theirs->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(conn->lostCount(), lostBefore);
    QVERIFY(events.isEmpty());

    if (!handedBack) {
        conn->endLending();
        QVERIFY(!conn->isLent());
        post("BYE", "bye;");
        QCOMPARE(arrived(theirs.get(), 4), QByteArray("bye;"));
        QCOMPARE(conn->lostCount(), lostBefore);
        return;
    }
    QVERIFY(conn->handBack());
    // Cut at once, and what was read on it is void.
    QCOMPARE(events, QStringList({"replaced"}));
    QVERIFY(conn->lostCount() > lostBefore);
    QTRY_COMPARE(theirs->state(), QAbstractSocket::UnconnectedState);
    // Asked once: the next lending comes back whole, and the next write opens a new connection.
    lendToGoneWorker();
    QVERIFY(conn->handBack());
    post("PING", "ping;");
    std::unique_ptr<QTcpSocket> next = accept();
    QVERIFY2(next, "no new connection after the cut");
    QCOMPARE(arrived(next.get(), 5), QByteArray("ping;"));
    QCOMPARE(events, QStringList({"replaced"}));
}

void tst_PeerConnection::holdsPeersOnlyWhileUnconfirmed_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("leaving");
    QTest::addColumn<bool>("held");
    QTest::newRow("unconfirmed") << false << false << true;
    QTest::newRow("confirmed") << true << false << false;
    QTest::newRow("leaving") << false << true << false;
}

void tst_PeerConnection::holdsPeersOnlyWhileUnconfirmed()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, leaving);
    QFETCH(bool, held);
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    if (confirmed)
        QVERIFY(confirm(theirs.get()));
    if (leaving)
        conn->leave();

    QTcpSocket* value = nullptr;
    std::unique_ptr<QTcpSocket> peers = peersConnection(&value);
    QVERIFY(value);
    std::unique_ptr<QTcpSocket> notTaken(value);
    QCOMPARE(conn->holdPeers(value), held);
    if (held) {
        notTaken.release();
        // Held, unread, until one of the two goes: here the peer gives its
        // own up, so a refusal of ours later is asked again, not answered by
        // adopting a closed connection.
        QPointer<QTcpSocket> heldPeers(value);
        peers->close();
        QTRY_VERIFY(!heldPeers);
        theirs->close();
        QTRY_COMPARE(conn->state(), PeerConnection::Refused);
        // Read from the start, never put in place of ours.
        QCOMPARE(events, QStringList{"attached"});
        return;
    }
    if (leaving) {
        // Saying goodbye: a refusal is not asked again.
        theirs->close();
        QTRY_VERIFY(!conn->isUp());
        QVERIFY(conn->state() != PeerConnection::Refused);
    }
}

void tst_PeerConnection::writeAfterRefusal_data()
{
    // When the peer's own connection, held beside ours, closes.
    QTest::addColumn<QString>("peers");
    QTest::newRow("none held") << "none";
    QTest::newRow("held one closed before") << "before";
    QTest::newRow("held one closes with ours") << "with";
    QTest::newRow("held one closes after it took ours' place") << "after";
}

void tst_PeerConnection::writeAfterRefusal()
{
    // The peer refuses ours, and the user presses Ping within the pause
    // before we ask again: what the refused one carried goes first, and the
    // new write behind it, on whichever connection carries them.
    QFETCH(QString, peers);
    postAll();
    std::unique_ptr<QTcpSocket> theirs = accept();
    QVERIFY(theirs);
    QTRY_COMPARE(conn->state(), PeerConnection::Unconfirmed);
    QCOMPARE(arrived(theirs.get(), AllWritten.size()), AllWritten);
    QTcpSocket* held = nullptr;
    std::unique_ptr<QTcpSocket> own;
    if (peers != "none") {
        own = peersConnection(&held);
        QVERIFY(held);
        QVERIFY(conn->holdPeers(held));
    }
    if (peers == "before") {
        own->close();
        QTRY_COMPARE(conn->otherCount(), 0);
    }
    if (peers == "with")
        own->close();
    theirs->close();
    if (peers == "after") {
        QTRY_COMPARE(conn->socket(), held);
        QCOMPARE(arrived(own.get(), AllWritten.size()), AllWritten);
        own->close();
    }
    QTRY_COMPARE(conn->state(), PeerConnection::Refused);
    post("BYE", "bye;");

    std::unique_ptr<QTcpSocket> next = accept();
    QVERIFY2(next, "no new connection after the refusal");
    // A request or a body may have been read before the close: not again.
    const QByteArray expected("ping;items;bye;");
    QCOMPARE(arrived(next.get(), expected.size()), expected);
    QCOMPARE(lines(INFO).filter("not sent again"),
             QStringList{"The connection closed before the peer answered on it; not sent again: NAME 'a', FILE."});
    QVERIFY(lines(ERROR).isEmpty());
    QTest::qWait(200);
    QCOMPARE(next->readAll(), QByteArray());
    QVERIFY(!server.hasPendingConnections());
}

void tst_PeerConnection::unsentCountsWhatThePeerHasNotGot()
{
    std::unique_ptr<QTcpSocket> theirs = unconfirmedConnection();
    QVERIFY(theirs);
    QVERIFY(confirm(theirs.get()));
    // The peer stops reading, as behind a link that is down: Qt hands our
    // bytes to the system, and they wait there.
    theirs->setReadBufferSize(PeerBufferBytes);
    conn->write(QByteArray(HeldUpBytes, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(conn->unsentBytes() > conn->socket()->bytesToWrite(), ArrivalTimeoutMs);
    QVERIFY(conn->unsentBytes() <= HeldUpBytes);

    // Once the peer has it all, nothing is on its way.
    theirs->setReadBufferSize(0);
    QCOMPARE(arrived(theirs.get(), HeldUpBytes).size(), HeldUpBytes);
    QTRY_COMPARE_WITH_TIMEOUT(conn->unsentBytes(), qint64(0), ArrivalTimeoutMs);
}

QTEST_GUILESS_MAIN(tst_PeerConnection)
#include "tst_PeerConnection.moc"
