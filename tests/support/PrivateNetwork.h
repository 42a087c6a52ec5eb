#pragma once

#include <QApplication>
#include <QString>
#include <QTest>

// Moves the test process into a network namespace of its own, with only a
// loopback interface, so the ports and addresses a test uses are its own:
// nothing it sends leaves the machine, and no other program (a running copy
// of Tarnwick, another test run) can take or answer them. Needs root; a
// namespace is entered per thread, so this must run before any thread exists,
// that is first thing in main (see QTEST_MAIN_PRIVATE_NETWORK).
//
// With multicast, the IPv4 multicast range is routed to lo from 127.0.0.1, so
// the program's own announcements come back from a local address as they do
// on a real network (this uses ip from iproute2).
//
// Returns an error text, empty on success, also kept for error(). Not root:
// nothing is done and the text says so (wasEntered() is false).
namespace PrivateNetwork {
QString enter(bool multicast);
bool wasEntered();
QString error();

// A link of the private network (one end of a veth pair whose other end
// has no address) with one IPv6 address and no IPv4, as on a host without
// IPv4; removed when it goes. Only inside a private network (wasEntered()).
class IPv6Link
{
public:
    IPv6Link(const QString& address, bool multicast);
    ~IPv6Link();
    IPv6Link(const IPv6Link&) = delete;
    IPv6Link& operator=(const IPv6Link&) = delete;

    // Empty when the link is up with its address, else what failed.
    QString error() const { return failure; }
    static QString name();

private:
    QString failure;
};
}

// QTEST_MAIN, run in a private network when the process may make one. A test
// that cannot do without it checks PrivateNetwork::wasEntered() itself.
#define QTEST_MAIN_PRIVATE_NETWORK(TestObject, multicast)                                                    \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        const QString networkError = PrivateNetwork::enter(multicast);                                       \
        QApplication app(argc, argv);                                                                        \
        if (!networkError.isEmpty())                                                                         \
            qInfo("Running in the host's network: %s", qPrintable(networkError));                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
