#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "MQFileInfo.h"
#include "Thread.h"

// Sends the body of one shared file behind the FILE command, holding the
// node's lock from the first byte to the last.
class TUploader : public Thread
{
    Q_OBJECT

public:
    // Above this much unsent data the uploader waits for the peer to take
    // some, so a slow peer never makes the program hold a whole file.
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    // Unsent blocks are pushed to the system once there is this much of them.
    static constexpr qint64 BatchBytes = 256 * 1024;
    // A peer that takes no byte for this long is gone.
    static constexpr int WriteTimeoutMs = 30000;

    // What the worker needs of the record is copied here, in the node's
    // thread; it never holds the record, which the catalogue may free while
    // the worker runs. size is what the peer was told and is sent exactly
    // (the file's size now when negative).
    TUploader(MQFileInfo* fInfo, QMutex* mutex, QTcpSocket* socket, QObject* parent, qint64 size = -1)
        : Thread(mutex, socket, parent)
        , path(fInfo->absoluteFilePath())
        , name(fInfo->fileName())
        , size(size < 0 ? fInfo->size() : size)
    {
    }

    ~TUploader() override = default;

    void run() override
    {
        if (!upload()) {
            // The peer must fail at once instead of waiting for the rest.
            cut(socket);
        }
        giveSocketBack();
        emit qtReconnSocket();
    }

private:
    bool upload()
    {
        beginTransfer(Origin, MQFileInfo::item(name, size));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail("ERROR: Cannot read " + path + ": " + file.errorString());
            return false;
        }
        emit log(Origin, "Sending " + path);
        QByteArray block(part, Qt::Uninitialized);
        QMutexLocker locker(mutex);
        qint64 written = 0;
        while (written < size) {
            if (isInterruptionRequested()) {
                fail("ERROR: Sending " + path + " stopped after " + QString::number(written) + " bytes.");
                return false;
            }
            const qint64 got = file.read(block.data(), qMin<qint64>(part, size - written));
            if (got <= 0) {
                fail("ERROR: " + path + " shrank to " + QString::number(written) + " bytes while it was sent, "
                     + QString::number(size) + " were announced; dropping the connection.");
                return false;
            }
            // A peer that went away takes no more: the rest is not "sent".
            if (socket->write(block.constData(), got) != got
                || socket->state() != QAbstractSocket::ConnectedState) {
                fail("ERROR: Connection lost while sending " + path + " after " + QString::number(written)
                     + " bytes.");
                return false;
            }
            // Blocks pile up in the socket's buffer and go out together: one
            // system call per block would cost more than the bytes.
            if (socket->bytesToWrite() >= BatchBytes) {
                waitForWrite();
                if (!drainTo(MaxUnsentBytes))
                    return false;
            }
            progress(written, size);
            written += got;
        }
        // Done only once the peer has it all: the socket goes back empty.
        waitForWrite();
        if (!drainTo(0))
            return false;
        transferDone(QFileInfo(path).fileName(), size);
        return true;
    }

    // Waits until at most limit bytes are left unsent, in slices that look
    // at the stop request.
    bool drainTo(qint64 limit)
    {
        QElapsedTimer stalled;
        stalled.start();
        qint64 unsent = socket->bytesToWrite();
        while (unsent > limit) {
            if (isInterruptionRequested()) {
                fail("ERROR: Sending " + path + " stopped.");
                return false;
            }
            if (socket->state() != QAbstractSocket::ConnectedState) {
                fail("ERROR: Connection lost while sending " + path + ".");
                return false;
            }
            socket->waitForBytesWritten(SliceMs);
            const qint64 now = socket->bytesToWrite();
            if (now < unsent)
                stalled.restart();
            else if (stalled.elapsed() >= WriteTimeoutMs)
                return fail("ERROR: The peer took nothing of " + path + " for "
                            + QString::number(WriteTimeoutMs / 1000) + " s; dropping the connection.");
            unsent = now;
        }
        return true;
    }

    static constexpr const char* Origin = "TUploader";

    const QString path;
    const QString name;
    const qint64 size;
};
