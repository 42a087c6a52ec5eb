#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include "Messages.h"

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

private:
    bool bindIPv6(quint16 port);
    void announce(quint16 port, bool joined);
    bool refuse(const QString& error);
    void dropDescriptor();
    void receiveOne();
    bool isLocal(const QHostAddress& addr);
    void analyzeDatagram(const QHostAddress& addr, const char* data);
    void log(const QString& message, MSNDR sender = NDS, MTYPE type = INFO);

    QList<QHostAddress> localAddrs;
    QHostAddress allNodesAddr;
    // The links announced on over IPv6, one datagram each; empty on IPv4.
    QList<QNetworkInterface> links;
    MainWindow* parent;
    QUdpSocket socket;
    QTimer helloTimer;
};
