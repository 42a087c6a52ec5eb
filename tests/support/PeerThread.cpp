/*
 * Gives a test peer its own thread and does the socket work there through context, an object that
 * lives in that thread. run() queues work to context and blocks until it has finished, so callers
 * may capture locals by reference and read the results afterwards. For the same reason run() must
 * not be called from the peer's own thread, which would wait for itself.
 */
#include "PeerThread.h"

#include <QMetaObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

PeerThread::PeerThread(const QString& kind, const QHostAddress& address)
    : addr(address)
{
    thread.setObjectName(kind + " " + address.toString());
    context = new QObject();
    context->moveToThread(&thread);
    thread.start();
}

PeerThread::~PeerThread()
{
    stop();
}

void PeerThread::stop()
{
    run([this] {
        // Sockets and server are children of the context and go with it, in this thread.
        delete context;
        // With context null, run() does nothing, so the stop() in the base destructor can follow
        // one made by the derived class.
        context = nullptr;
        server = nullptr;
    });
    thread.quit();
    thread.wait();
}

void PeerThread::run(const std::function<void()>& work)
{
    if (context)
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

bool PeerThread::listenOn(quint16 port, const std::function<void(QTcpSocket*)>& accept)
{
    bool ok = false;
    run([this, port, accept, &ok] {
        if (!server) {
            server = new QTcpServer(context);
            QObject::connect(server, &QTcpServer::newConnection, context, [this, accept] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    socket->setParent(context);
                    accept(socket);
                }
            });
        }
        // While the server listens, another port is ignored and the result is true; after
        // stopListening() the same server listens again.
        ok = server->isListening() || server->listen(addr, port);
        if (!ok)
            qWarning("%s:%u cannot listen: %s", qPrintable(thread.objectName()), port,
                     qPrintable(server->errorString()));
    });
    return ok;
}

void PeerThread::stopListening()
{
    run([this] {
        if (server)
            server->close();
    });
}

QTcpSocket* PeerThread::boundSocket()
{
    // Port 0 below lets the system pick a free port; just the address is fixed.
    auto* socket = new QTcpSocket(context);
    // Bound first, so the node's side sees the connection come from our address.
    if (!socket->bind(addr, 0)) {
        qWarning("%s cannot bind: %s", qPrintable(thread.objectName()), qPrintable(socket->errorString()));
        delete socket;
        return nullptr;
    }
    return socket;
}
