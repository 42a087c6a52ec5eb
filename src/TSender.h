/*
 * Writes a list of strings to a borrowed socket under its lock from a worker thread, then hands
 * the socket back before signalling.
 */
#pragma once

#include <QMutexLocker>

#include "Thread.h"

// Writes a node's item list to the peer behind the ITEMS command.
class TSender : public Thread
{
    Q_OBJECT

public:
    TSender(QStringList& items, QMutex* mutex, QTcpSocket* socket, QObject* parent)
        : Thread(mutex, socket, parent)
        , items(items)
    {
    }

    ~TSender() override = default;

    Work work() const override { return Work::ListWriting; }

    void run() override
    {
        emit log("TSend", "Waiting for mutex");
        {
            QMutexLocker locker(mutex);
            for (const QString& entry : qAsConst(items)) {
                if (isInterruptionRequested())
                    break;
                emit log(objectName(), "Sending " + entry);
                // Only queues the bytes in Qt's buffer; the loop never waits for the peer.
                socket->write(entry.toUtf8());
            }
        }
        giveSocketBack();
        emit qtReconnSocket();
    }

private:
    // A copy, so the caller's list may change while the thread runs.
    QStringList items;
};
