#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

// What this host's interfaces offer for finding peers: whether it has IPv4 at
// all, which links carry IPv6 multicast, and the line that says a port is taken.
namespace HostNetwork {

// True when an up link other than loopback has IPv6 and none has IPv4.
// Binding the IPv4 any-address still succeeds on such a host, but nothing on
// IPv4 reaches it. A host with nothing but loopback keeps to IPv4.
bool lacksIPv4();

// The up, multicast-capable links other than loopback that have an IPv6 address.
QList<QNetworkInterface> ipv6MulticastLinks();

// The address a link is best announced from: one that needs no scope (a
// unique local or global one) where the link has it, else none (the system
// then picks the link-local one).
QHostAddress announcedAddress(const QNetworkInterface& link);

// The error line for a port that another program (most likely another copy) holds.
QString portTakenText(quint16 port);

}
