#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include "Messages.h"
#include "OwnAddresses.h"

class MainWindow;

// Announces this copy by multicast every few seconds and reports the
// announcements (HELLO) and goodbyes (BYE) of other hosts.
class NDserver : public QObject
{
    Q_OBJECT

public:
    explicit NDserver(MainWindow* parent);
    ~NDserver() override;

    bool bind(quint16 port);
    void close();
    void send(const MSG& com);

signals:
    void removeAddr(const QHostAddress& addr);
    void checkAddr(const QHostAddress& addr);

public slots:
    void sendHello();
    void receive();

    // Addresses whose datagrams wait to be handled.
    int pendingCount() const { return pendingOrder.size(); }

private:
    bool bindIPv6(quint16 port);
    void announce(quint16 port, bool joined);
    bool refuse(const QString& error);
    void dropDescriptor();
    void enlargeReceiveBuffer();
    // Takes every waiting datagram off the socket into the pending addresses.
    void drain();
    // Handles the datagrams of the first few pending addresses.
    void handleSlice();
    bool isLocal(const QHostAddress& addr);
    void analyzeDatagram(const QHostAddress& addr, const char* data);
    void log(const QString& message, MSNDR sender = NDS, MTYPE type = INFO);

    // Re-read when a sender is not among them and the system reported a new
    // address since: a link may gain its address after the start.
    OwnAddresses localAddrs;
    QHostAddress allNodesAddr;
    // The links announced on over IPv6, one datagram each; empty on IPv4.
    QList<QNetworkInterface> links;
    MainWindow* parent;
    QUdpSocket socket;
    QTimer helloTimer;
    // What waits to be handled, one entry per sender in the order they were
    // first heard: the first bytes of its datagrams, each repeat of the one
    // before dropped (NoByte: an empty datagram).
    QList<QHostAddress> pendingOrder;
    QHash<QHostAddress, QVector<int>> pendingCodes;
    // Datagrams this pass of the event loop may still take off the socket.
    int drainBudget = 0;
    QTimer slices;
};
