#pragma once

#include <QHostAddress>
#include <QList>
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
    void dropDescriptor();
    void receiveOne();
    bool isLocal(const QHostAddress& addr);
    void analyzeDatagram(const QHostAddress& addr, const char* data);
    void log(const QString& message, MSNDR sender = NDS);

    QList<QHostAddress> localAddrs;
    QHostAddress allNodesAddr;
    MainWindow* parent;
    QUdpSocket socket;
    QTimer helloTimer;
};
