#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <memory>

#include "MQFileInfo.h"
#include "Thread.h"

// Receives the body of the requested file into the target directory. The
// body has no length of its own: it is as long as the peer announced.
class TDown : public Thread
{
    Q_OBJECT

public:
    // At most this much of the body is taken from the socket before it goes to the file.
    static constexpr int BatchBytes = 1024 * 1024;

    // What the worker needs of the record is copied here, in the node's
    // thread, when the body begins; it never holds the record, which the
    // catalogue may free while the worker runs.
    TDown(MQFileInfo* reqFileInfo, QString& targetDir, QMutex* mutex, QTcpSocket* socket, QObject* parent)
        : Thread(mutex, socket, parent)
        , targetDir(targetDir)
        , remoteName(reqFileInfo->getRemName())
        , size(reqFileInfo->getRemSize())
        , item(MQFileInfo::item(remoteName, size))
    {
    }

    ~TDown() override = default;

    // The name a received file is stored under: the part of the remote name
    // after its last "/". Empty when that is no plain, visible file name, so
    // that a peer can never write outside the target directory or plant a
    // hidden file such as .profile in it.
    static QString localName(const QString& remoteName)
    {
        const QString name = remoteName.mid(remoteName.lastIndexOf('/') + 1);
        if (name.isEmpty() || name.startsWith('.'))
            return QString();
        for (const QChar c : name) {
            if (c.category() == QChar::Other_Control)
                return QString();
        }
        return name;
    }

    // The remote name as it can be shown in one log line.
    static QString printable(const QString& remoteName)
    {
        QString shown = remoteName;
        for (QChar& c : shown) {
            if (c.category() == QChar::Other_Control)
                c = '?';
        }
        return shown;
    }

    QString bodyItem() const override { return item; }

    void run() override
    {
        took.start();
        const QString path = receive();
        const int phase = !path.isEmpty() ? Done : isCancelled() ? Cancelled : Stopped;
        const qint64 ms = phase == Done ? tookMs : took.elapsed();
        giveSocketBack();
        emit downloadComplete(path);
        // After the final signal: the node takes its socket back no later than before.
        emit moved(Origin, item, received, ms, phase);
    }

private:
    // The path of the received copy, or empty when there is none. Until the
    // whole body is in, it goes to a temporary file beside the final one, so
    // a failed download leaves an existing file of that name as it was.
    QString receive()
    {
        emit log(Origin, "Receiving " + remoteName);
        const QString name = localName(remoteName);
        std::unique_ptr<QSaveFile> file;
        QString path;
        if (name.isEmpty()) {
            fail("ERROR: Refusing to store '" + printable(remoteName)
                 + "': not a plain file name; its body is dropped.");
        } else {
            path = targetDir + QDir::separator() + name;
            // A saved file would replace what a link there points at, which may lie anywhere.
            if (QFileInfo(path).isSymLink()) {
                fail("ERROR: Refusing to store '" + printable(remoteName) + "': " + path
                     + " is a symbolic link; its body is dropped.");
            } else {
                file = std::make_unique<QSaveFile>(path);
                if (!file->open(QIODevice::WriteOnly)) {
                    fail("ERROR: Cannot write " + path + ": " + file->errorString() + "; its body is dropped.");
                    file.reset();
                }
            }
        }

        // What the socket holds is taken in blocks into one batch, which goes
        // to the file in one write: a system call per block would cost more
        // than the copying.
        QByteArray batch(BatchBytes, Qt::Uninitialized);
        startProgress();
        emit moved(Origin, item, 0, took.elapsed(), Moving);
        {
            QMutexLocker locker(mutex);
            while (received < size) {
                // Never more than is missing: what follows belongs to the next command.
                const int wanted = int(qMin<qint64>(part, size - received));
                // A body that streams in never makes the wait look at the stop request.
                if (stopRequested() || !waitForRead(wanted)) {
                    if (isCancelled()) {
                        emit log(Origin, "Download of " + printable(remoteName) + " cancelled after "
                                             + QString::number(received) + " of " + QString::number(size)
                                             + " bytes.");
                        cut(socket);
                        return QString();
                    }
                    const QString why = isInterruptionRequested() ? "stopped"
                        : socket->state() != QAbstractSocket::ConnectedState ? "connection lost"
                                                                              : "the peer went silent";
                    // What arrived counts, taken or still buffered.
                    const qint64 arrived = received + available();
                    fail("ERROR: Download of " + printable(remoteName) + " cut off after " + QString::number(arrived)
                         + " of " + QString::number(size) + " bytes (" + why + ").");
                    // The rest of the body must never be read as commands.
                    cut(socket);
                    return QString();
                }
                int filled = 0;
                while (received < size && filled + part <= BatchBytes) {
                    const int block = int(qMin<qint64>(part, size - received));
                    if (available() < block)
                        break;
                    const qint64 got = readBody(batch.data() + filled, block);
                    if (got <= 0) {
                        fail("ERROR: Download of " + printable(remoteName) + ": " + socket->errorString());
                        cut(socket);
                        return QString();
                    }
                    filled += int(got);
                    received += got;
                }
                if (file && (file->write(batch.constData(), filled) != filled || !file->flush())) {
                    fail("ERROR: Cannot write " + path + ": " + file->errorString()
                         + "; the rest of its body is dropped.");
                    file->cancelWriting();
                    file.reset();
                }
                progressAt(Origin, item, received, size, took.elapsed());
            }
        }
        if (!file)
            return QString();
        emit log(Origin, "Flushing to hdd.");
        if (!file->commit()) {
            fail("ERROR: Cannot write " + path + ": " + file->errorString());
            return QString();
        }
        tookMs = took.elapsed();
        progress(100);
        emit log(Origin, rateLine(remoteName, size, tookMs));
        return path;
    }

    void progress(int percent) { emit log(Origin, item, PROGRESS, percent); }
    void fail(const QString& message) { failAs(Origin, message); }

    static constexpr const char* Origin = "TDown";

    const QString targetDir;
    const QString remoteName;
    const qint64 size;
    const QString item;
    QElapsedTimer took;
    qint64 received = 0;
    qint64 tookMs = 0;
};
