// ctest-labels: unit;net
// ctest-lock: ports
//
// Discovery server: binding port 7000, classifying the datagrams of other
// hosts, dropping its own, closing and binding again, a port another program
// holds, and a host with IPv6 only or both.
//
// The program announces itself to a multicast group every 5 s once bound. So
// that nothing leaves this machine, the test runs in a network namespace of
// its own (loopback only, with the group routed to it).
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "NDserver.h"
#include "PrivateNetwork.h"
#include "WindowFixture.h"

Q_DECLARE_METATYPE(QHostAddress)

namespace {
const char* const Origin = "NDServer";
const QHostAddress OtherHost("127.0.0.2");
const char* const PortTaken7000 = "ERROR: Port 7000 is already in use; another copy may be running.";

// A socket that holds a port the way another program would.
std::unique_ptr<QUdpSocket> takePort(const QHostAddress& any, quint16 port)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(any, port, QAbstractSocket::DontShareAddress))
        return nullptr;
    return socket;
}

// Sends bursts the way peers powered on together do: each from an address of
// its own (127.0.40.1 and on), sent from a thread of its own, as fast as the
// system takes them, while the test's thread goes on handling events.
class Burst
{
public:
    explicit Burst(int senders)
    {
        for (int i = 0; i < senders; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(address(i).toIPv4Address());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0)
                fds.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
        }
    }
    ~Burst()
    {
        if (sender.joinable())
            sender.join();
        for (int fd : fds)
            ::close(fd);
    }

    static QHostAddress address(int index)
    {
        return QHostAddress(QString("127.0.%1.%2").arg(40 + index / 250).arg(1 + index % 250));
    }
    int size() const { return int(fds.size()); }
    void start()
    {
        sender = std::thread([this] {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(DiscoveryPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char hello = '0';
            for (int fd : fds)
                sent += ::sendto(fd, &hello, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
        });
    }
    void wait()
    {
        if (sender.joinable())
            sender.join();
    }
    int sentCount() const { return sent; }

private:
    std::vector<int> fds;
    std::thread sender;
    std::atomic<int> sent {0};
};
}

class tst_NDserver : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void bindReportsEachStep();
    void datagram_data();
    void datagram();
    void unknownShownWithDiscoveryHidden();
    void floodHandledInPasses();
    void oneEntryPerSender_data();
    void oneEntryPerSender();
    void burstFromManyAddresses();
    void ownAddressDropped();
    void firstHelloAfterFiveSecondsAndOwnDropped();
    void closeThenBindAgain();
    void portTakenIsSaid_data();
    void portTakenIsSaid();
    void familyFromLinks_data();
    void familyFromLinks();
    void laterOwnAddressDropped_data();
    void laterOwnAddressDropped();

private:
    // Sends one datagram to the server from the given address.
    bool sendFrom(const QHostAddress& from, const QByteArray& payload);
    QStringList ownMessages(int from) const { return logs->messagesFrom(Origin, from); }

    std::unique_ptr<NDserver> server;
    std::unique_ptr<QSignalSpy> hellos;
    std::unique_ptr<QSignalSpy> byes;
    QElapsedTimer sinceBind;
};

bool tst_NDserver::sendFrom(const QHostAddress& from, const QByteArray& payload)
{
    QUdpSocket sender;
    if (!sender.bind(from, 0)) {
        qWarning("cannot bind %s: %s", qPrintable(from.toString()), qPrintable(sender.errorString()));
        return false;
    }
    const qint64 written = sender.writeDatagram(payload, QHostAddress::LocalHost, DiscoveryPort);
    if (written != payload.size())
        qWarning("writeDatagram: %s", qPrintable(sender.errorString()));
    return written == payload.size();
}

void tst_NDserver::initTestCase()
{
    if (!PrivateNetwork::wasEntered())
        QSKIP(qPrintable("Needs a network namespace of its own so no datagram leaves the host: "
                         + PrivateNetwork::error()));
    QVERIFY2(PrivateNetwork::error().isEmpty(), qPrintable(PrivateNetwork::error()));
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));

    qRegisterMetaType<QHostAddress>();
    openWindow();
    // Used directly: the window's own server stays unbound.
    server = std::make_unique<NDserver>(window.get());
    hellos = std::make_unique<QSignalSpy>(server.get(), SIGNAL(checkAddr(QHostAddress)));
    byes = std::make_unique<QSignalSpy>(server.get(), SIGNAL(removeAddr(QHostAddress)));
}

void tst_NDserver::cleanupTestCase()
{
    hellos.reset();
    byes.reset();
    server.reset();
    closeWindow();
}

void tst_NDserver::cleanup()
{
    if (window)
        window->findChild<QCheckBox*>("cbNDSv")->setChecked(true);
    if (hellos)
        hellos->clear();
    if (byes)
        byes->clear();
}

void tst_NDserver::bindReportsEachStep()
{
    const int mark = logs->mark();
    QVERIFY(server->bind(DiscoveryPort));
    sinceBind.start();
    QCOMPARE(ownMessages(mark),
             QStringList({"Bind IPv4 ok", "Server listening on 0.0.0.0:7000", "Multicast = 1"}));
}

void tst_NDserver::datagram_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("helloCount");
    QTest::addColumn<int>("byeCount");

    const QString hello = "Received HELLO from 127.0.0.2";
    const QString bye = "Received BYE from 127.0.0.2";
    const QString unknown = "received unknown command";
    QTest::newRow("HELLO") << QByteArray("0") << hello << 1 << 0;
    QTest::newRow("BYE") << QByteArray("7") << bye << 0 << 1;
    QTest::newRow("only the first byte counts: 70 is BYE") << QByteArray("70") << bye << 0 << 1;
    QTest::newRow("only the first byte counts: 07 is HELLO") << QByteArray("07") << hello << 1 << 0;
    QTest::newRow("other code") << QByteArray("5") << unknown << 0 << 0;
    QTest::newRow("ITEMS code is not for discovery") << QByteArray("1") << unknown << 0 << 0;
    QTest::newRow("only the first byte counts: 12 is unknown") << QByteArray("12") << unknown << 0 << 0;
    QTest::newRow("letter counts as HELLO") << QByteArray("x") << hello << 1 << 0;
    QTest::newRow("zero byte counts as HELLO") << QByteArray(1, '\0') << hello << 1 << 0;
    QTest::newRow("empty datagram") << QByteArray() << unknown << 0 << 0;
}

void tst_NDserver::datagram()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, message);
    QFETCH(int, helloCount);
    QFETCH(int, byeCount);

    const int mark = logs->mark();
    QVERIFY(sendFrom(OtherHost, payload));
    QVERIFY2(logs->waitFor(message, 3000, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(ownMessages(mark), QStringList{message});
    QCOMPARE(hellos->count(), helloCount);
    QCOMPARE(byes->count(), byeCount);
    for (const QList<QVariant>& signal : *hellos + *byes)
        QCOMPARE(signal.at(0).value<QHostAddress>(), OtherHost);
}

void tst_NDserver::floodHandledInPasses()
{
    // Datagrams of many senders that wait together are not all handled in
    // one pass: the window's own events come between the passes, and none is lost.
    constexpr int Flood = 100;
    for (int i = 0; i < Flood; ++i)
        QVERIFY(sendFrom(QHostAddress(QString("127.0.5.%1").arg(i + 1)), "5"));
    const QString unknown = "received unknown command";
    const int mark = logs->mark();
    server->receive();
    const int firstPass = logs->count(unknown, mark);
    QVERIFY2(firstPass > 0 && firstPass < Flood, qPrintable(QString("%1 handled in one pass").arg(firstPass)));
    QTRY_COMPARE(logs->count(unknown, mark), Flood);
    QCOMPARE(ownMessages(mark).size(), Flood);
}

// Whatever waits for a sender is one entry: a sender repeating itself says
// it once; one that says different things keeps the last few, in order.
void tst_NDserver::oneEntryPerSender_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QStringList>("messages");

    const QString hello = "Received HELLO from 127.0.0.2";
    const QString bye = "Received BYE from 127.0.0.2";
    const QString unknown = "received unknown command";
    QList<QByteArray> hellos;
    QList<QByteArray> alternating;
    QList<QByteArray> empties;
    for (int i = 0; i < 300; ++i) {
        hellos << "0";
        alternating << "0" << "7";
        empties << QByteArray();
    }
    QTest::newRow("a flood of HELLOs") << hellos << QStringList{hello};
    QTest::newRow("HELLO then BYE") << QList<QByteArray>{"0", "7"} << QStringList{hello, bye};
    QTest::newRow("HELLO, BYE, HELLO") << QList<QByteArray>{"0", "0", "7", "0"} << QStringList{hello, bye, hello};
    QTest::newRow("a flood of HELLO and BYE: the last four") << alternating << QStringList{hello, bye, hello, bye};
    QTest::newRow("empty datagrams") << empties << QStringList{unknown};
}

void tst_NDserver::oneEntryPerSender()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QStringList, messages);

    const int mark = logs->mark();
    QUdpSocket sender;
    QVERIFY(sender.bind(OtherHost, 0));
    // All of them wait before the server reads any.
    for (const QByteArray& datagram : datagrams)
        QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, DiscoveryPort), qint64(datagram.size()));
    // A datagram of another sender after them: once it is handled, they were.
    QVERIFY(sendFrom(QHostAddress("127.0.0.3"), "5"));
    QVERIFY2(LogCapture::waitUntil([&] { return ownMessages(mark).size() >= messages.size() + 1; }, 3000),
             qPrintable(logs->dump(mark)));
    QCOMPARE(ownMessages(mark), messages + QStringList{"received unknown command"});
    QCOMPARE(hellos->count(), messages.filter("HELLO").size());
    QCOMPARE(byes->count(), messages.filter("BYE").size());
}

// A thousand peers powered on together: every HELLO of the burst is heard,
// though each of them costs the window some time to register.
void tst_NDserver::burstFromManyAddresses()
{
    constexpr int Senders = 1000;
    constexpr int ListedWithinMs = 10000;
    // About what a lookup and a new node cost the window's thread.
    constexpr auto RegistrationCost = std::chrono::microseconds(200);
    Burst burst(Senders);
    QCOMPARE(burst.size(), Senders);
    QSet<QString> heard;
    const QMetaObject::Connection registering = connect(server.get(), &NDserver::checkAddr, this,
                                                        [&](const QHostAddress& addr) {
                                                            heard.insert(addr.toString());
                                                            const auto until = std::chrono::steady_clock::now() + RegistrationCost;
                                                            while (std::chrono::steady_clock::now() < until) {
                                                            }
                                                        });
    window->findChild<QCheckBox*>("cbNDSv")->setChecked(false);
    burst.start();
    burst.wait();
    QCOMPARE(burst.sentCount(), Senders);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), Senders, ListedWithinMs);
    disconnect(registering);
    for (int i = 0; i < Senders; i += 97)
        QVERIFY2(heard.contains(Burst::address(i).toString()), qPrintable(Burst::address(i).toString()));
    QCOMPARE(hellos->count(), Senders);
    QCOMPARE(server->pendingCount(), 0);
}

void tst_NDserver::unknownShownWithDiscoveryHidden()
{
    window->findChild<QCheckBox*>("cbNDSv")->setChecked(false);
    const int mark = logs->mark();
    QVERIFY(sendFrom(OtherHost, "0"));
    QVERIFY(sendFrom(OtherHost, "5"));
    QVERIFY2(logs->waitFor("received unknown command", 3000, mark), qPrintable(logs->dump(mark)));
    // The HELLO is handled but its line is filtered; the unknown one never is.
    QCOMPARE(ownMessages(mark), QStringList{"received unknown command"});
    QCOMPARE(hellos->count(), 1);
}

void tst_NDserver::ownAddressDropped()
{
    const int mark = logs->mark();
    QVERIFY(sendFrom(QHostAddress::LocalHost, "0"));
    QVERIFY(sendFrom(QHostAddress::LocalHost, "7"));
    // Datagrams are taken in order: once this one is seen the two before it were handled.
    QVERIFY(sendFrom(OtherHost, "5"));
    QVERIFY2(logs->waitFor("received unknown command", 3000, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(ownMessages(mark), QStringList{"received unknown command"});
    QCOMPARE(hellos->count(), 0);
    QCOMPARE(byes->count(), 0);
}

void tst_NDserver::firstHelloAfterFiveSecondsAndOwnDropped()
{
    QVERIFY2(sinceBind.isValid(), "the bind test did not run");
    const int mark = logs->mark();
    QVERIFY2(logs->waitFor("Sending HELLO.", 8000, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(sinceBind.elapsed() >= 4500, qPrintable(QString("first HELLO %1 ms after bind").arg(sinceBind.elapsed())));
    // The announcement comes back through multicast loopback from 127.0.0.1;
    // a datagram sent after it is handled after it.
    QVERIFY(sendFrom(OtherHost, "5"));
    QVERIFY2(logs->waitFor("received unknown command", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(ownMessages(mark) == QStringList({"Sending HELLO.", "received unknown command"}),
             qPrintable(logs->dump(mark)));
    QCOMPARE(hellos->count(), 0);
}

void tst_NDserver::closeThenBindAgain()
{
    int mark = logs->mark();
    server->close();
    QCOMPARE(ownMessages(mark), QStringList{"Timer stopped, Closing."});
    // The port is free again: another socket can take it.
    QVERIFY(takePort(QHostAddress::AnyIPv4, DiscoveryPort) != nullptr);

    mark = logs->mark();
    QVERIFY(server->bind(DiscoveryPort));
    QCOMPARE(ownMessages(mark),
             QStringList({"Bind IPv4 ok", "Server listening on 0.0.0.0:7000", "Multicast = 1"}));
    QVERIFY(sendFrom(OtherHost, "0"));
    QVERIFY2(logs->waitFor("Received HELLO from 127.0.0.2", 3000, mark), qPrintable(logs->dump(mark)));
    QCOMPARE(hellos->count(), 1);

    mark = logs->mark();
    server->close();
    QCOMPARE(ownMessages(mark), QStringList{"Timer stopped, Closing."});
}

void tst_NDserver::portTakenIsSaid_data()
{
    QTest::addColumn<bool>("takeIPv6");

    // IPv6 would only hide the copy that holds the port, and hear nothing on an IPv4 network.
    QTest::newRow("IPv4 taken") << false;
    QTest::newRow("IPv4 and IPv6 taken") << true;
}

void tst_NDserver::portTakenIsSaid()
{
    QFETCH(bool, takeIPv6);

    auto v4 = takePort(QHostAddress::AnyIPv4, DiscoveryPort);
    QVERIFY2(v4, "cannot take UDP 0.0.0.0:7000");
    std::unique_ptr<QUdpSocket> v6;
    if (takeIPv6) {
        v6 = takePort(QHostAddress::AnyIPv6, DiscoveryPort);
        QVERIFY2(v6, "cannot take UDP [::]:7000");
    }

    NDserver other(window.get());
    // Said even with the discovery lines hidden.
    QCheckBox* discoveryShown = window->findChild<QCheckBox*>("cbNDSv");
    discoveryShown->setChecked(false);
    int mark = logs->mark();
    QVERIFY(!other.bind(DiscoveryPort));
    QVERIFY2(ownMessages(mark) == QStringList{PortTaken7000}, qPrintable(logs->dump(mark)));

    // Once the port is free, Start binds it as ever.
    discoveryShown->setChecked(true);
    v4.reset();
    v6.reset();
    mark = logs->mark();
    QVERIFY(other.bind(DiscoveryPort));
    QCOMPARE(ownMessages(mark), QStringList({"Bind IPv4 ok", "Server listening on 0.0.0.0:7000", "Multicast = 1"}));
    other.close();
}

void tst_NDserver::familyFromLinks_data()
{
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<bool>("takeIPv6");
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("multicast link") << true << false << "" << true
                                    << QStringList({"Bind IPv6 ok", "Server listening on :::7000", "Multicast = 1"});
    QTest::newRow("no multicast link") << false << false << "" << false
                                       << QStringList{"No interface for IPv6 multicast; peers on IPv6 will not be found."};
    QTest::newRow("port taken") << true << true << "" << false << QStringList{PortTaken7000};
    // Peers on a dual-stack network find each other over IPv4, as ever.
    QTest::newRow("IPv4 as well") << true << false << "10.78.0.1/24" << true
                                  << QStringList({"Bind IPv4 ok", "Server listening on 0.0.0.0:7000", "Multicast = 1"});
}

void tst_NDserver::familyFromLinks()
{
    QFETCH(bool, multicast);
    QFETCH(bool, takeIPv6);
    QFETCH(QString, ipv4);
    QFETCH(bool, bound);
    QFETCH(QStringList, messages);

    // The IPv4 any-address still binds here, but no link has IPv4.
    PrivateNetwork::IPv6Link link("fd77::1", multicast);
    QVERIFY2(link.error().isEmpty(), qPrintable(link.error()));
    if (!ipv4.isEmpty())
        QCOMPARE(QProcess::execute("ip", {"addr", "add", ipv4, "dev", link.name()}), 0);
    std::unique_ptr<QUdpSocket> v6;
    if (takeIPv6) {
        v6 = takePort(QHostAddress::AnyIPv6, DiscoveryPort);
        QVERIFY2(v6, "cannot take UDP [::]:7000");
    }

    NDserver other(window.get());
    const int mark = logs->mark();
    QCOMPARE(other.bind(DiscoveryPort), bound);
    QVERIFY2(ownMessages(mark) == messages, qPrintable(logs->dump(mark)));
    other.close();
}

// An address that becomes this host's after the start is still its own: the
// copy never takes its own announcement for a peer's.
void tst_NDserver::laterOwnAddressDropped_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("undo");
    QTest::addColumn<QString>("address");

    QTest::newRow("address added after the start") << QStringList() << QStringList{"addr add 10.81.0.1/32 dev lo"}
                                                   << "addr del 10.81.0.1/32 dev lo" << "10.81.0.1";
    // The veth's other end down, as when the cable is out while the copy starts.
    QTest::newRow("link without carrier at the start")
        << QStringList{"link add kstown-a type veth peer name kstown-b", "addr add 10.81.1.1/24 dev kstown-a",
                       "link set kstown-a up"}
        << QStringList{"link set kstown-b up"} << "link del kstown-a" << "10.81.1.1";
}

void tst_NDserver::laterOwnAddressDropped()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, undo);
    QFETCH(QString, address);

    const auto ip = [](const QString& arguments) { return QProcess::execute("ip", arguments.split(' ')) == 0; };
    const auto undoing = qScopeGuard([&] { ip(undo); });
    for (const QString& step : qAsConst(before))
        QVERIFY2(ip(step), qPrintable(step));
    NDserver other(window.get());
    QSignalSpy otherHellos(&other, SIGNAL(checkAddr(QHostAddress)));
    QVERIFY(other.bind(DiscoveryPort));
    for (const QString& step : qAsConst(after))
        QVERIFY2(ip(step), qPrintable(step));

    const int mark = logs->mark();
    QVERIFY(sendFrom(QHostAddress(address), "0"));
    QVERIFY(sendFrom(OtherHost, "5"));
    QVERIFY2(logs->waitFor("received unknown command", 3000, mark), qPrintable(logs->dump(mark)));
    QVERIFY2(ownMessages(mark) == QStringList{"received unknown command"}, qPrintable(logs->dump(mark)));
    QCOMPARE(otherHellos.count(), 0);
    // A peer is still heard.
    QVERIFY(sendFrom(OtherHost, "0"));
    QTRY_COMPARE(otherHellos.count(), 1);
    other.close();
}

QTEST_MAIN_PRIVATE_NETWORK(tst_NDserver, true)

#include "tst_NDserver.moc"
