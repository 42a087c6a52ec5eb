#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>

#include <functional>

// This host's own addresses, for telling its own announcements from a peer's.
// Read once, and read again when an address is asked about that is not among
// them and the system has since reported that an address came or went: an
// address assigned after the start is known as this host's own too.
class OwnAddresses
{
public:
    using Source = std::function<QList<QHostAddress>()>;

    // Every address of every interface, whether the interface is up or not:
    // a link without carrier keeps its addresses, and has them again the
    // moment it comes back.
    static QList<QHostAddress> ofInterfaces();

    explicit OwnAddresses(Source source = ofInterfaces);
    ~OwnAddresses();
    OwnAddresses(const OwnAddresses&) = delete;
    OwnAddresses& operator=(const OwnAddresses&) = delete;

    bool contains(const QHostAddress& addr);

private:
    void read();
    // Takes what the system reported since the last read; true when it was anything.
    bool changedSinceRead();

    Source source;
    QList<QHostAddress> addresses;
    // The system's reports of addresses that came or went (a netlink socket), or
    // -1 when none could be had: then a read is at most once a second.
    int changes = -1;
    QElapsedTimer sinceRead;
};
