#pragma once

#include <QElapsedTimer>
#include <QMutexLocker>

#include <utility>

#include "MQFileInfo.h"
#include "OfferedFiles.h"
#include "Thread.h"

// Reads the item list that follows an ITEMS command. The list has no length:
// it ends once no new byte has come for a second.
class TReceiver : public Thread
{
    Q_OBJECT

public:
    static constexpr int PollMs = 1000;
    // A longer list is not an item list any more; the connection is dropped.
    static constexpr int MaxListBytes = 16 * 1024 * 1024;
    // Nor is one that never ends: a peer dripping a byte now and then would
    // otherwise keep the socket, and every command waiting for it, for ever.
    static constexpr int MaxListMs = 30000;
    // The socket buffers no more than this between two reads, so a flood
    // waits in the system's buffers, not in ours.
    static constexpr qint64 ReadBufferBytes = 256 * 1024;

    TReceiver(QMutex* mutex, QTcpSocket* socket, QObject* parent)
        : Thread(mutex, socket, parent)
    {
    }

    // A list that its node never took: only the records made for it are its own.
    ~TReceiver() override { qDeleteAll(offered.fresh); }

    Work work() const override { return Work::ListReading; }

    // What the list is read against (see OfferedFiles::Basis); set before the start.
    void readAgainst(const OfferedFiles::Basis& value) { basis = value; }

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
        // Read and merged with the catalogue before here, so that the node's
        // thread, the window's, only swaps the new catalogue in; before the
        // line below, which its node's line follows at once.
        offered = OfferedFiles::readAgainst(parts, basis);
        // The catalogue before is its node's again from here on.
        basis.previous.clear();
        QThread* home = QCoreApplication::instance()->thread();
        for (MQFileInfo* record : qAsConst(offered.fresh))
            record->moveToThread(home);
        emit log("TRec", "Received items: " + QString::number(parts.size()));
        giveSocketBack();
        emit itemList(parts);
    }

    // The list of itemList read as OfferedFiles::read reads it, once; its
    // fresh records belong to the caller.
    OfferedFiles takeOffered() { return std::exchange(offered, OfferedFiles()); }

    // False when the list was given up: too long, too slow, or a stop was requested.
    bool readFromBuffer(QString& output)
    {
        QByteArray buffer;
        {
            QMutexLocker locker(mutex);
            const qint64 oldBufferSize = socket->readBufferSize();
            socket->setReadBufferSize(ReadBufferBytes);
            const bool complete = readList(buffer);
            socket->setReadBufferSize(oldBufferSize);
            if (!complete)
                return false;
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

private:
    OfferedFiles::Basis basis;
    OfferedFiles offered;

    bool tooLong()
    {
        emit log("TRec", "ERROR: Item list longer than 16 MiB, dropping the connection.", ERROR);
        cut(socket);
        return false;
    }

    // Takes bytes as they come until a quiet second; the caller holds the mutex.
    bool readList(QByteArray& buffer)
    {
        QElapsedTimer total;
        QElapsedTimer quiet;
        QElapsedTimer sinceReport;
        total.start();
        quiet.start();
        for (;;) {
            if (isInterruptionRequested())
                return false;
            // What came while the socket was busy sending comes first; the
            // line went quiet where it is marked, and the list ends there.
            if (inbox && !inbox->isEmpty()) {
                if (inbox->atQuiet()) {
                    inbox->passQuiet();
                    return true;
                }
                buffer += inbox->read(MaxListBytes + 1 - buffer.size());
                quiet.start();
                if (buffer.size() > MaxListBytes)
                    return tooLong();
                continue;
            }
            if (socket->bytesAvailable() > 0) {
                // One line a second is enough to show that a list is coming in.
                if (!sinceReport.isValid() || sinceReport.elapsed() >= PollMs) {
                    emit log("TRec", "reading socket");
                    sinceReport.start();
                }
                buffer += socket->readAll();
                quiet.start();
                if (buffer.size() > MaxListBytes)
                    return tooLong();
            }
            if (quiet.elapsed() >= PollMs)
                return true;
            if (total.elapsed() >= MaxListMs) {
                emit log("TRec",
                         QString("ERROR: Item list not over after %1 s, dropping the connection.").arg(MaxListMs / 1000),
                         ERROR);
                cut(socket);
                return false;
            }
            const int slice = int(qMin<qint64>(SliceMs, PollMs - quiet.elapsed()));
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForReadyRead(qMax(slice, 1));
            else if (socket->bytesAvailable() == 0)
                return true;
        }
    }
};
