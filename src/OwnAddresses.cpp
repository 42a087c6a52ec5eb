#include "OwnAddresses.h"

#include <QNetworkInterface>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Without the system's reports, how often the addresses are read at most.
constexpr qint64 ReadIntervalWithoutReportsMs = 1000;
// Room for one report; only whether one came counts, not what it says.
constexpr int ReportBufferBytes = 8192;
// Reports taken in one check at most.
constexpr int MaxReportsPerCheck = 256;

int openChangeReports()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    // Addresses only: a link's own reports come often on some hosts (a
    // wireless link's scans), and a link coming or going keeps its addresses.
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}

QList<QHostAddress> OwnAddresses::ofInterfaces()
{
    // QNetworkInterface::allAddresses() leaves out the links that are not up,
    // which a link without carrier is not.
    QList<QHostAddress> found;
    for (const QNetworkInterface& link : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : link.addressEntries())
            found.append(entry.ip());
    }
    return found;
}

OwnAddresses::OwnAddresses(Source source)
    : source(std::move(source))
    , changes(openChangeReports())
{
    read();
}

OwnAddresses::~OwnAddresses()
{
    if (changes >= 0)
        ::close(changes);
}

bool OwnAddresses::contains(const QHostAddress& addr)
{
    if (addresses.contains(addr))
        return true;
    // The reports are taken before the read, so a change after them is
    // either in this read or reported for the next.
    if (!changedSinceRead())
        return false;
    read();
    return addresses.contains(addr);
}

void OwnAddresses::read()
{
    addresses = source();
    sinceRead.start();
}

bool OwnAddresses::changedSinceRead()
{
    if (changes < 0)
        return sinceRead.elapsed() >= ReadIntervalWithoutReportsMs;
    bool changed = false;
    char report[ReportBufferBytes];
    // Bounded, so a link that flaps without end cannot hold the caller here;
    // what is left only costs one more read later.
    for (int taken = 0; taken < MaxReportsPerCheck; ++taken) {
        if (::recv(changes, report, sizeof report, MSG_DONTWAIT) >= 0) {
            changed = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        // Reports came faster than they were taken, and some were lost.
        if (errno == ENOBUFS) {
            changed = true;
            continue;
        }
        break;
    }
    return changed;
}
