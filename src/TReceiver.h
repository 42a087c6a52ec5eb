#pragma once

#include <QMutexLocker>

#include "Thread.h"

// Reads the item list that follows an ITEMS command. The list has no length:
// it ends at the first one-second poll that finds no new byte.
class TReceiver : public Thread
{
    Q_OBJECT

public:
    static constexpr int PollMs = 1000;
    // A longer list is not an item list any more; the connection is dropped.
    static constexpr int MaxListBytes = 16 * 1024 * 1024;

    TReceiver(QMutex* mutex, QTcpSocket* socket, QObject* parent)
        : Thread(mutex, socket, parent)
    {
    }

    ~TReceiver() override = default;

    void run() override
    {
        emit log("TRec", "Waiting for mutex");
        QString text;
        if (!readFromBuffer(text)) {
            giveSocketBack();
            emit qtReconnSocket();
            return;
        }
        const QStringList parts = text.split(ItemSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
        emit log("TRec", "Received items: " + QString::number(parts.size()));
        giveSocketBack();
        emit itemList(parts);
    }

    // False when the list was given up: too long, or a stop was requested.
    bool readFromBuffer(QString& output)
    {
        if (!pollFor(PollMs))
            return false;
        QByteArray buffer;
        {
            QMutexLocker locker(mutex);
            while (socket->bytesAvailable() > 0) {
                emit log("TRec", "reading socket");
                buffer += socket->readAll();
                if (buffer.size() > MaxListBytes) {
                    emit log("TRec", "ERROR: Item list longer than 16 MiB, dropping the connection.", ERROR);
                    socket->abort();
                    return false;
                }
                if (!pollFor(PollMs))
                    return false;
            }
        }
        const int zero = buffer.indexOf('\0');
        if (zero >= 0)
            buffer.truncate(zero);
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // The peer went away: keep only the entries it finished.
            const int lastEnd = buffer.lastIndexOf(ItemSeparator);
            const int complete = lastEnd < 0 ? 0 : lastEnd + int(qstrlen(ItemSeparator));
            if (complete < buffer.size())
                emit log("TRec", "ERROR: Connection closed in the middle of the item list.", ERROR);
            buffer.truncate(complete);
        }
        output = QString::fromUtf8(buffer);
        return true;
    }
};
