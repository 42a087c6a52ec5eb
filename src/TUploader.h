#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "BodySender.h"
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
        , size(size < 0 ? fInfo->size() : size)
        , item(MQFileInfo::item(fInfo->fileName(), this->size))
    {
    }

    ~TUploader() override = default;

    Work work() const override { return Work::Upload; }
    QString bodyItem() const override { return item; }

    void run() override
    {
        took.start();
        const bool sent = upload();
        if (!sent) {
            // The peer must fail at once instead of waiting for the rest.
            cut(socket);
        }
        // What came until now is all the peer said while we sent; what comes
        // later is read from the socket, behind it.
        if (inbox)
            inbox->seal();
        const int phase = sent ? Done : isCancelled() ? Cancelled : Stopped;
        const qint64 ms = sent ? tookMs : took.elapsed();
        giveSocketBack();
        emit qtReconnSocket();
        // After the final signal: the node takes its socket back no later than before.
        emit moved(Origin, item, written, ms, phase, phase == Stopped ? failure : QString());
    }

    // Bytes of the body handed to the socket so far; read from any thread.
    qint64 handedOver() const { return written.load(); }

private:
    bool upload()
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail("ERROR: Cannot read " + path + ": " + file.errorString());
            return false;
        }
        emit log(Origin, "Sending " + path);
        startProgress();
        emit moved(Origin, item, 0, took.elapsed(), Moving);
        QMutexLocker locker(mutex);
        // What Qt still holds unsent (the command before the body) leaves
        // first: the kernel's copy goes behind whatever the socket has taken.
        waitForWrite();
        if (!drainTo(0, Cancellable))
            return false;
        const Direct direct = sendDirect(file);
        if (direct == DirectFailed || (direct == DirectRefused && !sendBlocks(file)))
            return false;
        // Done only once the peer has it all: the socket goes back empty.
        // Every byte is handed over: a cancel now would cut a whole body.
        waitForWrite();
        if (!drainTo(0, Whole))
            return false;
        tookMs = took.elapsed();
        progress(100);
        emit log(Origin, rateLine(QFileInfo(path).fileName(), size, tookMs));
        return true;
    }

    enum Direct { DirectSent, DirectFailed, DirectRefused };

    // The body from the page cache straight into the socket (sendfile), in
    // steps that look at the stop request, tell the progress and take in
    // what the peer sends meanwhile.
    Direct sendDirect(QFile& file)
    {
        const qintptr socketFd = socket->socketDescriptor();
        BodySender sender(file.handle(), int(socketFd), written);
        QElapsedTimer stalled;
        stalled.start();
        while (written < size) {
            if (isCancelled()) {
                reportCancel();
                return DirectFailed;
            }
            if (isInterruptionRequested()) {
                fail("ERROR: Sending " + path + " stopped after " + QString::number(written) + " bytes.");
                return DirectFailed;
            }
            // Taking in what arrives may have seen the connection end, and
            // Qt then closed the descriptor: it must not be written to again.
            if (socket->state() != QAbstractSocket::ConnectedState
                || socket->socketDescriptor() != socketFd) {
                fail("ERROR: Connection lost while sending " + path + " after " + QString::number(written)
                     + " bytes.");
                return DirectFailed;
            }
            qint64 sent = 0;
            switch (sender.sendSome(size - written, sent)) {
            case BodySender::Sent:
                written += sent;
                stalled.restart();
                progressAt(Origin, item, written, size, took.elapsed());
                if (!absorbIncoming()) {
                    fail(inbox->error());
                    return DirectFailed;
                }
                break;
            case BodySender::Full: {
                const qint64 kept = inbox ? inbox->size() : 0;
                if (!waitDuplex(SliceMs, true)) {
                    fail(inbox->error());
                    return DirectFailed;
                }
                // A peer busy sending us its answer may read nothing until it
                // is done: it is alive all the same.
                if (inbox && inbox->size() > kept)
                    stalled.restart();
                if (stalled.elapsed() >= WriteTimeoutMs) {
                    fail("ERROR: The peer took nothing of " + path + " for "
                         + QString::number(WriteTimeoutMs / 1000) + " s; dropping the connection.");
                    return DirectFailed;
                }
                break;
            }
            case BodySender::FileEnded:
                fail("ERROR: " + path + " shrank to " + QString::number(written) + " bytes while it was sent, "
                     + QString::number(size) + " were announced; dropping the connection.");
                return DirectFailed;
            case BodySender::PeerGone:
                fail("ERROR: Connection lost while sending " + path + " after " + QString::number(written)
                     + " bytes.");
                return DirectFailed;
            case BodySender::Refused:
                return DirectRefused;
            case BodySender::ReadFailed:
                fail("ERROR: Cannot read " + path + ": " + sender.errorString());
                return DirectFailed;
            }
        }
        return DirectSent;
    }

    // The body in blocks through Qt's buffer, where sendfile does not take
    // the file; from where the kernel's copy stopped.
    bool sendBlocks(QFile& file)
    {
        if (!file.seek(written)) {
            fail("ERROR: Cannot read " + path + ": " + file.errorString());
            return false;
        }
        QByteArray block(part, Qt::Uninitialized);
        while (written < size) {
            if (isCancelled())
                return reportCancel();
            if (stopRequested()) {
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
                if (!absorbIncoming())
                    return fail(inbox->error());
                if (!drainTo(MaxUnsentBytes, Cancellable))
                    return false;
            }
            progressAt(Origin, item, written, size, took.elapsed());
            written += got;
        }
        return true;
    }

    enum Cancel { Cancellable, Whole };

    // Waits until at most limit bytes are left unsent, in slices that look
    // at the stop request, taking in what the peer sends meanwhile. Once the
    // body is Whole, a cancel changes nothing.
    bool drainTo(qint64 limit, Cancel cancel)
    {
        QElapsedTimer stalled;
        stalled.start();
        qint64 unsent = socket->bytesToWrite();
        while (unsent > limit) {
            if (cancel == Cancellable && isCancelled())
                return reportCancel();
            if (isInterruptionRequested()) {
                fail("ERROR: Sending " + path + " stopped.");
                return false;
            }
            if (socket->state() != QAbstractSocket::ConnectedState) {
                fail("ERROR: Connection lost while sending " + path + ".");
                return false;
            }
            const qint64 kept = inbox ? inbox->size() : 0;
            if (!waitDuplex(SliceMs))
                return fail(inbox->error());
            const qint64 now = socket->bytesToWrite();
            // A peer busy sending us its answer may read nothing until it is
            // done: it is alive all the same.
            if (now < unsent || (inbox && inbox->size() > kept))
                stalled.restart();
            else if (stalled.elapsed() >= WriteTimeoutMs)
                return fail("ERROR: The peer took nothing of " + path + " for "
                            + QString::number(WriteTimeoutMs / 1000) + " s; dropping the connection.");
            unsent = now;
        }
        return true;
    }

    void progress(int percent) { emit log(Origin, item, PROGRESS, percent); }

    // The user's wish, not a fault: one plain line, and the body ends as a cut connection ends it.
    bool reportCancel()
    {
        // What still waits in the socket's buffer never leaves: the cut drops it.
        const qint64 sent = qMax<qint64>(0, written - socket->bytesToWrite());
        emit log(Origin, "Sending " + path + " cancelled after " + QString::number(sent) + " bytes.");
        return false;
    }

    bool fail(const QString& message) { return failAs(Origin, message); }

    static constexpr const char* Origin = "TUploader";

    const QString path;
    const qint64 size;
    const QString item;
    QElapsedTimer took;
    // Bytes handed to the socket so far.
    std::atomic<qint64> written{0};
    qint64 tookMs = 0;
};
