#pragma once

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <functional>

class QObject;
class QTcpServer;
class QTcpSocket;

// What the test peers (FakePeer, LiteralPeer) are built on: a thread of their
// own for their sockets, the object there that owns them (context), and a
// listener on their address that hands every accepted connection to them.
class PeerThread
{
public:
    // Stops accepting; connections already made stay open.
    void stopListening();

protected:
    // kind names the thread, with the address: "FakePeer 127.0.0.2".
    PeerThread(const QString& kind, const QHostAddress& address);
    ~PeerThread();

    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    // Runs work in the peer's thread and waits for it.
    void run(const std::function<void()>& work);
    // Listens on address:port, or goes on listening. Each accepted socket,
    // made a child of context, goes to accept (the one given first) in the
    // peer's thread.
    bool listenOn(quint16 port, const std::function<void(QTcpSocket*)>& accept);
    // In the peer's thread: a socket of context bound to the address, for a
    // connection of the peer's own; null when the bind fails.
    QTcpSocket* boundSocket();
    // Deletes context, and with it every socket, in the peer's thread, then
    // ends the thread. The peer calls it in its destructor, before its own
    // members go, since the sockets' handlers use them.
    void stop();

    const QHostAddress addr;
    QObject* context = nullptr;

private:
    QThread thread;
    QTcpServer* server = nullptr;
};
