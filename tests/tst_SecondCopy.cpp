// ctest-labels: unit;net
// ctest-lock: ports
//
// A second copy started on a host where one runs already: it says, once per
// port, that another copy may be running, and claims to listen on nothing;
// the first copy goes on hearing announcements. On an IPv4 host and on one
// with IPv6 only.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Messages.h"
#include "PrivateNetwork.h"
#include "WindowFixture.h"

namespace {
const QStringList PortsTaken = {"ERROR: Port 7000 is already in use; another copy may be running.",
                                "ERROR: Port 7001 is already in use; another copy may be running."};

// Only this test's own network has the setting.
bool allowNonLocalBind(bool allowed)
{
    QFile setting("/proc/sys/net/ipv6/ip_nonlocal_bind");
    return setting.open(QIODevice::WriteOnly) && setting.write(allowed ? "1\n" : "0\n") == 2;
}
}

class tst_SecondCopy : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondCopySaysPortsTaken_data();
    void secondCopySaysPortsTaken();
};

void tst_SecondCopy::initTestCase()
{
    if (!PrivateNetwork::wasEntered())
        QSKIP(qPrintable("Needs a network namespace of its own for ports 7000 and 7001: " + PrivateNetwork::error()));
    QVERIFY2(PrivateNetwork::error().isEmpty(), qPrintable(PrivateNetwork::error()));
    WindowFixture::initTestCase();
}

void tst_SecondCopy::secondCopySaysPortsTaken_data()
{
    QTest::addColumn<bool>("ipv6Only");
    QTest::addColumn<QString>("helloFrom");
    QTest::addColumn<QString>("to");

    QTest::newRow("IPv4 host") << false << "127.0.0.2" << "127.0.0.1";
    QTest::newRow("IPv6-only host") << true << "fd77::2" << "fd77::1";
}

void tst_SecondCopy::secondCopySaysPortsTaken()
{
    QFETCH(bool, ipv6Only);
    QFETCH(QString, helloFrom);
    QFETCH(QString, to);

    std::unique_ptr<PrivateNetwork::IPv6Link> link;
    if (ipv6Only) {
        link = std::make_unique<PrivateNetwork::IPv6Link>("fd77::1", true);
        QVERIFY2(link->error().isEmpty(), qPrintable(link->error()));
        // The peer that says HELLO below sends from an address on none of
        // this host's interfaces, so that it is not one of the window's own,
        // as 127.0.0.2 is on IPv4; the private network lets a socket bind it.
        QVERIFY(allowNonLocalBind(true));
    }
    const int firstMark = logs->mark();
    window->findChild<QPushButton*>("btStart")->click();
    QVERIFY2(logs->has(ipv6Only ? "Listen IPv6 ok" : "Listen IPv4 ok", firstMark), qPrintable(logs->dump(firstMark)));

    QTemporaryDir secondHome;
    QVERIFY(secondHome.isValid());
    QVERIFY(useAsHome(secondHome));
    auto second = std::make_unique<MainWindow>(nullptr);
    auto secondLogs = std::make_unique<LogCapture>(second.get());
    second->findChild<QPushButton*>("btStart")->click();
    // Nothing else: no bind, no listening, no fallback to the other family.
    QVERIFY2(secondLogs->messages() == PortsTaken, qPrintable(secondLogs->dump()));
    secondLogs.reset();
    second.reset();
    QVERIFY(useAsHome(home));

    // The first copy still holds its ports and hears a peer.
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress(helloFrom), 0), qPrintable(peer.errorString()));
    const int mark = logs->mark();
    QCOMPARE(peer.writeDatagram("0", 1, QHostAddress(to), DiscoveryPort), qint64(1));
    QTRY_VERIFY2_WITH_TIMEOUT(logs->has("Received HELLO from " + helloFrom, mark), qPrintable(logs->dump(mark)), 10000);

    window->findChild<QPushButton*>("btStop")->click();
    clearNodes();
    if (ipv6Only)
        allowNonLocalBind(false);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_SecondCopy, true)
#include "tst_SecondCopy.moc"
