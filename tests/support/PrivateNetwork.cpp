/*
 * Moves the process into a new network namespace, brings loopback up there and, when asked, routes
 * multicast to it; a veth link can be added for as long as a test needs it. Each step reports an
 * empty string on success or a text saying what failed, and the first failure ends the sequence.
 * The entered flag is shared: IPv6Link checks it before making or deleting an interface, so
 * enter() has to come first.
 */
#include "PrivateNetwork.h"

#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool entered = false;
QString failure;
// The names are fixed, so only one IPv6Link may exist at a time.
const char* const LinkName = "kst6a";
const char* const LinkPeerName = "kst6b";

// Runs one ip command; empty on success, else the command.
QString ip(const QString& arguments)
{
    const QString command = "ip " + arguments + " 2>&1";
    return std::system(qPrintable(command)) == 0 ? QString() : "'" + command + "' failed";
}

QString bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QString("socket: ") + std::strerror(errno);
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const int result = ioctl(fd, SIOCSIFFLAGS, &ifr);
    // Kept because close() may change errno before the message is built.
    const int saved = errno;
    ::close(fd);
    return result == 0 ? QString() : QString("bringing lo up: ") + std::strerror(saved);
}

QString setUp(bool multicast)
{
    if (geteuid() != 0)
        return "not root, cannot make a network namespace";
    if (unshare(CLONE_NEWNET) != 0)
        return QString("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    // From here on the process is in the new namespace, whatever else fails.
    entered = true;
    const QString loopback = bringLoopbackUp();
    if (!loopback.isEmpty())
        return loopback;
    if (multicast) {
        const int status = std::system("ip route add 224.0.0.0/4 dev lo src 127.0.0.1");
        if (status != 0)
            return QString("routing multicast to lo with ip (iproute2) failed: status %1").arg(status);
    }
    return QString();
}
}

namespace PrivateNetwork {

QString enter(bool multicast)
{
    failure = setUp(multicast);
    return failure;
}

QString error()
{
    return failure;
}

bool wasEntered()
{
    return entered;
}

IPv6Link::IPv6Link(const QString& address, bool multicast)
{
    if (!entered) {
        failure = "not in a private network";
        return;
    }
    // No address of the system's own making (DAD, a link-local one) comes and goes meanwhile.
    const QStringList steps = {
        QString("link add %1 type veth peer name %2").arg(LinkName, LinkPeerName),
        QString("link set %1 multicast %2").arg(LinkName, multicast ? "on" : "off"),
        QString("link set %1 addrgenmode none").arg(LinkName),
        QString("link set %1 addrgenmode none").arg(LinkPeerName),
        QString("-6 addr add %1/64 dev %2 nodad").arg(address, LinkName),
        QString("link set %1 up").arg(LinkPeerName),
        QString("link set %1 up").arg(LinkName),
    };
    // The order matters: the pair must exist before it is configured, and address generation is
    // turned off before either end goes up, which is when a link-local address would appear.
    for (const QString& step : steps) {
        failure = ip(step);
        if (!failure.isEmpty())
            return;
    }
}

QString IPv6Link::name()
{
    return LinkName;
}

IPv6Link::~IPv6Link()
{
    // Deleting one end of a veth pair removes the other too. This also runs after a failed step in
    // the constructor, so a half-configured pair goes as well.
    if (entered)
        ip(QString("link del %1").arg(LinkName));
}

}
