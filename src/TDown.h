#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "BodyReceiver.h"
#include "MQFileInfo.h"
#include "Thread.h"

// Receives the body of the requested file into the target directory. The
// body has no length of its own: it is as long as the peer announced.
class TDown : public Thread
{
    Q_OBJECT

public:
    // What Qt's socket already holds goes to the file in pieces of at most this much.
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

    Work work() const override { return Work::Download; }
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
        emit moved(Origin, item, received, ms, phase, phase == Stopped ? failure : QString());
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

        startProgress();
        emit moved(Origin, item, 0, took.elapsed(), Moving);
        {
            QMutexLocker locker(mutex);
            if (!takeBuffered(file, path))
                return QString();
            if (received < size && !receiveDirect(file, path))
                return QString();
        }
        if (!file)
            return QString();
        emit log(Origin, "Flushing to hdd.");
        if (!file->commit()) {
            fail("ERROR: Cannot write " + path + ": " + file->errorString());
            return QString();
        }
        syncDirectory(targetDir);
        tookMs = took.elapsed();
        progress(100);
        emit log(Origin, rateLine(remoteName, size, tookMs));
        return path;
    }

    // The body's first bytes, which the inbox kept or Qt's socket already
    // holds, go to the file first; false when the socket failed.
    bool takeBuffered(std::unique_ptr<QSaveFile>& file, const QString& path)
    {
        QByteArray batch;
        while (received < size && available() > 0) {
            // Never more than is missing: what follows belongs to the next command.
            const qint64 wanted = qMin<qint64>(size - received, available());
            batch.resize(int(qMin<qint64>(wanted, BatchBytes)));
            const qint64 got = readBody(batch.data(), batch.size());
            if (got <= 0) {
                fail("ERROR: Download of " + printable(remoteName) + ": " + socket->errorString());
                cut(socket);
                return false;
            }
            received += got;
            if (file && file->write(batch.constData(), got) != got)
                dropFile(file, path);
        }
        if (file && !file->flush())
            dropFile(file, path);
        return true;
    }

    // The rest of the body, straight from the socket's descriptor into the
    // file's (Qt's buffer is empty now and stays so: nothing else reads the
    // socket meanwhile); false when it did not all arrive.
    bool receiveDirect(std::unique_ptr<QSaveFile>& file, const QString& path)
    {
        const int socketFd = int(socket->socketDescriptor());
        auto direct = std::make_unique<BodyReceiver>(socketFd, file ? int(file->handle()) : -1,
                                                     file ? file->pos() : 0);
        if (file)
            direct->reserveTo(file->pos() + size - received);
        QElapsedTimer quiet;
        quiet.start();
        while (received < size) {
            const char* why = nullptr;
            qint64 moved = 0;
            const BodyReceiver::Step step = stopRequested() ? BodyReceiver::NothingYet
                                                            : direct->moveSome(size - received, moved);
            if (stopRequested()) {
                why = "stopped";
            } else if (step == BodyReceiver::Moved) {
                received += moved;
                quiet.restart();
                progressAt(Origin, item, received, size, took.elapsed());
                continue;
            } else if (step == BodyReceiver::WriteFailed) {
                received += moved;
                // The rest of the body is still read, so the connection stays in step.
                dropFile(file, path, direct->errorString());
                direct = std::make_unique<BodyReceiver>(socketFd, -1, 0);
                continue;
            } else if (step == BodyReceiver::NothingYet) {
                if (quiet.elapsed() < ReadTimeoutMs) {
                    direct->waitReadable(SliceMs);
                    continue;
                }
                why = "the peer went silent";
            } else {
                why = "connection lost";
            }
            if (isCancelled()) {
                emit log(Origin, "Download of " + printable(remoteName) + " cancelled after "
                                     + QString::number(received) + " of " + QString::number(size) + " bytes.");
            } else {
                fail("ERROR: Download of " + printable(remoteName) + " cut off after " + QString::number(received)
                     + " of " + QString::number(size) + " bytes (" + why + ").");
            }
            // The rest of the body must never be read as commands.
            cut(socket);
            return false;
        }
        return true;
    }

    // The file failed: it goes, and the rest of the body is read and dropped.
    void dropFile(std::unique_ptr<QSaveFile>& file, const QString& path, const QString& why = QString())
    {
        if (!file)
            return;
        fail("ERROR: Cannot write " + path + ": " + (why.isEmpty() ? file->errorString() : why)
             + "; the rest of its body is dropped.");
        file->cancelWriting();
        file.reset();
    }

    // A renamed file is only durable once its directory is on the disk too.
    static void syncDirectory(const QString& dir)
    {
        const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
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
