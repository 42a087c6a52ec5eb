/*
 * Answers questions about the host's network by asking Qt for the interfaces anew on each query,
 * so nothing is cached and an answer holds only for the moment it was given. The two queries over
 * all links share the helpers, which pass over down and loopback links and look for an address of
 * one family.
 */
#include "HostNetwork.h"

#include <algorithm>

namespace {
bool usable(const QNetworkInterface& link)
{
    return link.flags().testFlag(QNetworkInterface::IsUp)
        && !link.flags().testFlag(QNetworkInterface::IsLoopBack);
}

bool hasAddress(const QNetworkInterface& link, QAbstractSocket::NetworkLayerProtocol family)
{
    const QList<QNetworkAddressEntry> entries = link.addressEntries();
    return std::any_of(entries.cbegin(), entries.cend(), [family](const QNetworkAddressEntry& entry) {
        return entry.ip().protocol() == family && !entry.ip().isLoopback();
    });
}
}

namespace HostNetwork {

bool lacksIPv4()
{
    bool ipv6 = false;
    for (const QNetworkInterface& link : QNetworkInterface::allInterfaces()) {
        if (!usable(link))
            continue;
        if (hasAddress(link, QAbstractSocket::IPv4Protocol))
            return false;
        ipv6 = ipv6 || hasAddress(link, QAbstractSocket::IPv6Protocol);
    }
    return ipv6;
}

QList<QNetworkInterface> ipv6MulticastLinks()
{
    QList<QNetworkInterface> links;
    for (const QNetworkInterface& link : QNetworkInterface::allInterfaces()) {
        if (usable(link) && link.flags().testFlag(QNetworkInterface::CanMulticast)
            && hasAddress(link, QAbstractSocket::IPv6Protocol))
            links.append(link);
    }
    return links;
}

QHostAddress announcedAddress(const QNetworkInterface& link)
{
    for (const QNetworkAddressEntry& entry : link.addressEntries()) {
        const QHostAddress ip = entry.ip();
        // Temporary addresses are replaced after a while, so a peer told one would be left with an
        // address that stops working.
        if (ip.protocol() == QAbstractSocket::IPv6Protocol && !ip.isLinkLocal() && !ip.isLoopback()
            && !entry.isTemporary())
            return ip;
    }
    return QHostAddress();
}

QString portTakenText(quint16 port)
{
    return QString("ERROR: Port %1 is already in use; another copy may be running.").arg(port);
}

}
