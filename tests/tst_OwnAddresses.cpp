// ctest-labels: unit;net
//
// This host's own addresses: known when they came after the start or sit on
// a link without carrier, and read again only when the system reported a
// change. Runs in a network namespace of its own, where the test adds and
// removes addresses and links as it likes.
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "OwnAddresses.h"
#include "PrivateNetwork.h"

namespace {
const char* const LinkName = "kstown-a";
const char* const LinkPeerName = "kstown-b";

bool ip(const QString& arguments)
{
    return QProcess::execute("ip", arguments.split(' ')) == 0;
}
}

class tst_OwnAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void laterAddressKnown_data();
    void laterAddressKnown();
    void readAgainOnlyAfterAChange();
};

void tst_OwnAddresses::initTestCase()
{
    if (!PrivateNetwork::wasEntered())
        QSKIP(qPrintable("Needs a network namespace of its own to change its links: " + PrivateNetwork::error()));
    QVERIFY2(PrivateNetwork::error().isEmpty(), qPrintable(PrivateNetwork::error()));
}

void tst_OwnAddresses::laterAddressKnown_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("undo");
    QTest::addColumn<QString>("address");

    const QString veth = QString("link add %1 type veth peer name %2").arg(LinkName, LinkPeerName);
    const QString deleteVeth = QString("link del %1").arg(LinkName);
    const QString address = QString("addr add 10.81.1.1/24 dev %1").arg(LinkName);
    const QString up = QString("link set %1 up").arg(LinkName);
    const QString peerUp = QString("link set %1 up").arg(LinkPeerName);

    QTest::newRow("address added after the start")
        << QStringList() << QStringList{"addr add 10.81.0.1/32 dev lo"} << "addr del 10.81.0.1/32 dev lo"
        << "10.81.0.1";
    // As when the cable (or the veth's other end) is out while the copy starts.
    QTest::newRow("link without carrier at the start")
        << QStringList{veth, address, up} << QStringList{peerUp} << deleteVeth << "10.81.1.1";
    QTest::newRow("link down at the start") << QStringList{veth, address} << QStringList{up, peerUp}
                                            << deleteVeth << "10.81.1.1";
    QTest::newRow("link added after the start")
        << QStringList() << QStringList{veth, address, up, peerUp} << deleteVeth << "10.81.1.1";
}

void tst_OwnAddresses::laterAddressKnown()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, undo);
    QFETCH(QString, address);

    const auto undoing = qScopeGuard([&] { ip(undo); });
    for (const QString& step : qAsConst(before))
        QVERIFY2(ip(step), qPrintable(step));
    OwnAddresses own;
    // Where the address is already assigned, it is known at once.
    QCOMPARE(own.contains(QHostAddress(address)), !before.isEmpty());
    for (const QString& step : qAsConst(after))
        QVERIFY2(ip(step), qPrintable(step));
    QVERIFY2(own.contains(QHostAddress(address)), qPrintable(address));
    QVERIFY(own.contains(QHostAddress::LocalHost));
    QVERIFY(!own.contains(QHostAddress("10.81.2.1")));
}

// A crowd of peers announcing themselves costs no read of the host's
// addresses each; a change costs one.
void tst_OwnAddresses::readAgainOnlyAfterAChange()
{
    constexpr int Peers = 1000;
    int reads = 0;
    OwnAddresses own([&reads] {
        ++reads;
        return OwnAddresses::ofInterfaces();
    });
    QCOMPARE(reads, 1);
    for (int i = 0; i < Peers; ++i)
        QVERIFY(!own.contains(QHostAddress(QString("10.82.%1.%2").arg(i / 250).arg(1 + i % 250))));
    QCOMPARE(reads, 1);

    const auto undoing = qScopeGuard([] { ip("addr del 10.81.3.1/32 dev lo"); });
    QVERIFY(ip("addr add 10.81.3.1/32 dev lo"));
    QVERIFY(own.contains(QHostAddress("10.81.3.1")));
    QCOMPARE(reads, 2);
    for (int i = 0; i < Peers; ++i)
        QVERIFY(!own.contains(QHostAddress(QString("10.82.%1.%2").arg(i / 250).arg(1 + i % 250))));
    QCOMPARE(reads, 2);
}

QTEST_MAIN_PRIVATE_NETWORK(tst_OwnAddresses, false)

#include "tst_OwnAddresses.moc"
