#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <utility>

#include "MQFileInfo.h"
#include "Thread.h"

// Computes the SHA-256 of one local file off the main thread and hands it to
// the node together with the sum to compare it with (the peer's, or none).
class TChecksum : public Thread
{
    Q_OBJECT

public:
    // Large enough that the per-read cost vanishes against the hashing, small
    // enough that a stop request is seen within a few milliseconds.
    static constexpr qint64 BlockBytes = 1 << 20;

    // Runs in the main thread: the worker keeps copies of what it needs of
    // the record and never holds the record itself, which the catalogue may
    // free while the worker waits or runs.
    TChecksum(MQFileInfo* fInfo, QMutex* mutex, QTcpSocket* socket, QObject* parent, QString remSum)
        : Thread(mutex, socket, parent)
        , remSum(std::move(remSum))
        , path(fInfo->absoluteFilePath())
        , name(fInfo->fileName())
    {
    }

    ~TChecksum() override = default;

    // The socket and the mutex stay with the node: only the file is read.
    void run() override
    {
        QString sum;
        QFile file(path);
        checksum(file, sum);
        emit crc(name, sum, remSum);
    }

    // Leaves sum untouched unless the whole file was hashed.
    void checksum(QFile& file, QString& sum)
    {
        if (file.isOpen())
            file.close();
        // A record never fetched has no path; Qt would warn on stderr about it.
        // Unbuffered: the blocks go straight from the system into our buffer.
        if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            emit log("TChecksum", "Cannot open the file!", ERROR, THREAD);
            return;
        }

        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                             &EVP_MD_CTX_free);
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
            emit log("TChecksum", "Cannot count checksum!", ERROR, THREAD);
            return;
        }

        QByteArray block(int(BlockBytes), Qt::Uninitialized);
        for (;;) {
            if (isInterruptionRequested())
                return;
            const qint64 got = file.read(block.data(), BlockBytes);
            if (got == 0)
                break;
            if (got < 0 || EVP_DigestUpdate(context.get(), block.constData(), size_t(got)) != 1) {
                emit log("TChecksum", "Cannot count checksum!", ERROR, THREAD);
                return;
            }
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestBytes = 0;
        if (EVP_DigestFinal_ex(context.get(), digest, &digestBytes) != 1) {
            emit log("TChecksum", "Cannot count checksum!", ERROR, THREAD);
            return;
        }
        file.close();
        sum = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(digestBytes)).toHex());
    }

protected:
    QString remSum;

private:
    const QString path;
    const QString name;
};
