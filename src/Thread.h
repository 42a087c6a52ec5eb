#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

#include <poll.h>

#include <atomic>

#include "Inbox.h"
#include "Messages.h"

// Base of the transfer workers: a thread that borrows its node's socket and
// lock for one long exchange and gives the socket back when it is done.
class Thread : public QThread
{
    Q_OBJECT

public:
    // A worker looks at its stop request at least this often.
    static constexpr int SliceMs = 100;
    // A wait for body bytes gives up after this long without a new byte.
    static constexpr int ReadTimeoutMs = 30000;
    // A file body tells its progress at most this often.
    static constexpr int ProgressIntervalMs = 1500;

    Thread(QMutex* mutex, QTcpSocket* socket, QObject* parent)
        : QThread(parent)
        , socket(socket)
        , mutex(mutex)
        , part(16384)
    {
    }

    ~Thread() override { socket = nullptr; }

    // How far a file body has got, as moved() reports it.
    enum Phase { Moving = 0, Done = 1, Stopped = 2, Cancelled = 3 };

    // Asks a file worker to give its body up the way a cut connection ends
    // it. Unlike an interruption it holds before the thread has started, and
    // the worker reports it as the user's wish, not as a fault.
    void cancel() { cancelled.store(true); }
    // What a worker does with the connection it is lent: the lender and the
    // node tell the kinds apart by it.
    enum class Work {
        Other,       // no socket of its own (a checksum), or a test's probe
        ListWriting, // writes our item list and never waits on the peer
        ListReading, // reads the peer's item list
        Upload,      // sends a file body
        Download     // receives a file body
    };
    virtual Work work() const { return Work::Other; }
    bool movesBody() const { return work() == Work::Upload || work() == Work::Download; }
    // The item ("name/:/size") whose body a file worker moves; empty for the others.
    virtual QString bodyItem() const { return QString(); }
    // Where what the peer sends while a worker writes is kept, and where a
    // worker that reads finds it first: the node's, for every worker it
    // lends the socket to. Without one a worker only uses the socket.
    void useInbox(Inbox* value) { inbox = value; }

    // Ends the connection and drops what it still buffers. abort() alone
    // leaves the bytes of a peer that has already closed readable, and they
    // must never be read as commands.
    static void cut(QTcpSocket* socket)
    {
        socket->abort();
        if (socket->isOpen())
            socket->close();
    }

    // The same from a thread that does not hold the lock: a worker may be using the socket.
    static void cut(QMutex* mutex, QTcpSocket* socket)
    {
        QMutexLocker locker(mutex);
        if (socket)
            cut(socket);
    }

    // The line a finished transfer leaves in the log, such as
    // "big.bin: 1.0 GiB in 1.4 s, 730 MB/s".
    static QString rateLine(const QString& name, qint64 bytes, qint64 elapsedMs)
    {
        constexpr qint64 MsPerSecond = 1000;
        constexpr double BytesPerMB = 1e6;
        const QLocale c = QLocale::c();
        const QString size = c.formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
        const QString time = elapsedMs < MsPerSecond ? QString::number(elapsedMs) + " ms"
                                                     : QString::number(elapsedMs / double(MsPerSecond), 'f', 1) + " s";
        // A transfer within one millisecond counts as taking one.
        const double mbPerSecond = bytes / BytesPerMB / (qMax<qint64>(elapsedMs, 1) / double(MsPerSecond));
        const QString rate = QString::number(mbPerSecond, 'f', mbPerSecond < 10 ? 1 : 0) + " MB/s";
        return name + ": " + size + " in " + time + ", " + rate;
    }

signals:
    void log(const QString& orig, const QString& msg, int type = INFO, int msnd = THREAD);
    void crc(const QString& name, const QString& sum, const QString& remSum = "");
    void itemList(QStringList items);
    // path is the received copy, empty when the download failed.
    void downloadComplete(const QString& path);
    void qtReconnSocket();
    // A file body's bytes so far and the time since it began: at the start,
    // with every progress message, and once at the end with the final phase;
    // why is what stopped it, the first error line without its "ERROR: ".
    void moved(const QString& orig, const QString& item, qint64 bytes, qint64 elapsedMs, int phase,
               const QString& why = QString());

protected:
    // The body's progress clock starts now.
    void startProgress() { sinceProgress.start(); }
    // done of total bytes of item, elapsedMs into the body: to its bar and by
    // moved(), no more often than every ProgressIntervalMs.
    void progressAt(const char* origin, const QString& item, qint64 done, qint64 total, qint64 elapsedMs)
    {
        if (sinceProgress.elapsed() <= ProgressIntervalMs)
            return;
        sinceProgress.restart();
        emit log(origin, item, PROGRESS, int(done * 100 / total));
        emit moved(origin, item, done, elapsedMs, Moving);
    }
    // An error line of origin; always false, so that a failing step can return it.
    bool failAs(const char* origin, const QString& message)
    {
        const QString errorMark = "ERROR: ";
        if (failure.isEmpty())
            failure = message.startsWith(errorMark) ? message.mid(errorMark.size()) : message;
        emit log(origin, message, ERROR, THREAD);
        return false;
    }

    bool stopRequested() const { return isInterruptionRequested() || cancelled.load(); }
    bool isCancelled() const { return cancelled.load(); }

    // Bytes to read: those the inbox kept first, then the socket's.
    qint64 available() const { return (inbox ? inbox->size() : 0) + socket->bytesAvailable(); }

    // Up to maxBytes of a body, from the inbox first; what a body holds has no
    // quiet seconds that matter. The number of bytes read, or -1.
    qint64 readBody(char* data, qint64 maxBytes)
    {
        if (inbox && inbox->size() > 0) {
            const QByteArray kept = inbox->readThrough(maxBytes);
            memcpy(data, kept.constData(), size_t(kept.size()));
            return kept.isEmpty() ? -1 : kept.size();
        }
        return socket->read(data, maxBytes);
    }

    // Takes what the peer has sent off the socket into the inbox, so that a
    // peer that sends while we send never waits on us. Apart from how the
    // body goes out: it only reads. False once that broke the inbox's bound.
    bool absorbIncoming()
    {
        if (!inbox)
            return true;
        // Qt takes at most its buffer's size from the system at a time; a
        // few rounds empty the system's buffer, and the sending goes on.
        constexpr int MaxRounds = 16;
        for (int round = 0; round < MaxRounds; ++round) {
            if (!inbox->take(socket))
                return false;
            if (!readable(0) || !socket->waitForReadyRead(0))
                break;
        }
        return inbox->take(socket);
    }

    // Waits up to ms until the socket can take more (of what Qt holds unsent,
    // or of what the caller sends past Qt when sendingDirect),
    // or until bytes arrive (taken into the inbox). Qt's own waits are not
    // used: their time-outs are reported as socket errors. False only when
    // what arrived broke the inbox's bound.
    bool waitDuplex(int ms, bool sendingDirect = false)
    {
        const bool sending = sendingDirect || socket->bytesToWrite() > 0;
        pollfd watched{int(socket->socketDescriptor()), short((inbox ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0};
        if (watched.fd < 0 || watched.events == 0 || poll(&watched, 1, ms) <= 0)
            return true;
        if (watched.revents & POLLOUT)
            socket->flush();
        if (inbox && (watched.revents & (POLLIN | POLLHUP | POLLERR)))
            return absorbIncoming();
        return true;
    }

    // Waits until the socket holds at least part bytes. False when the
    // connection closed, no byte came for ReadTimeoutMs, or a stop was requested.
    bool waitForRead(int part)
    {
        QElapsedTimer quiet;
        quiet.start();
        while (available() < part) {
            if (stopRequested() || socket->state() != QAbstractSocket::ConnectedState)
                return false;
            if (socket->waitForReadyRead(SliceMs))
                quiet.restart();
            else if (quiet.elapsed() >= ReadTimeoutMs)
                return false;
        }
        return true;
    }

    // Pushes the write buffer out until the system takes no more at once.
    void waitForWrite()
    {
        while (socket->flush()) {
        }
    }

    // The socket goes back to the main thread before the final signal, so the
    // node's slot always finds it there.
    void giveSocketBack() { socket->moveToThread(QCoreApplication::instance()->thread()); }

    QTcpSocket* socket;
    QMutex* mutex;
    int part;
    // The first error of the worker, for the final moved().
    QString failure;
    Inbox* inbox = nullptr;

private:
    // Bytes (or the end of the connection) wait in the system within ms.
    bool readable(int ms) const
    {
        pollfd watched{int(socket->socketDescriptor()), POLLIN, 0};
        return watched.fd >= 0 && poll(&watched, 1, ms) > 0;
    }

    std::atomic<bool> cancelled{false};
    QElapsedTimer sinceProgress;
};
