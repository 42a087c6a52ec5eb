#include "BodyReceiver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "DescriptorWait.h"

namespace {
// The pipe holds this much between the socket and the file: one splice moves
// up to this many bytes.
constexpr int PipeBytes = 1024 * 1024;
// A read where splice is refused takes at most this much.
constexpr qint64 CopyBytes = 1024 * 1024;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}
}

BodyReceiver::BodyReceiver(int socketFd, int fileFd, qint64 fileOffset)
    : socketFd(socketFd)
    , fileFd(fileFd)
    , written(fileOffset)
    , reservedTo(fileOffset)
    , bodyEnd(fileOffset)
{
    if (fileFd < 0)
        return;
    writeBack = std::make_unique<WriteBack>(fileFd, fileOffset);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pipeRead = fds[0];
    pipeWrite = fds[1];
    // A larger pipe moves more per call; the default size still works.
    fcntl(pipeWrite, F_SETPIPE_SZ, PipeBytes);
}

BodyReceiver::~BodyReceiver()
{
    if (pipeRead >= 0)
        close(pipeRead);
    if (pipeWrite >= 0)
        close(pipeWrite);
}

BodyReceiver::Step BodyReceiver::moveSome(qint64 maxBytes, qint64& moved)
{
    moved = 0;
    if (maxBytes <= 0)
        return Moved;
    const Step step = splicing() ? spliceSome(maxBytes, moved) : copySome(maxBytes, moved);
    if (step == Moved && writeBack) {
        writeBack->writtenTo(written);
        reserveAhead();
    }
    return step;
}

void BodyReceiver::reserveTo(qint64 end)
{
    bodyEnd = end;
    reserveAhead();
}

void BodyReceiver::reserveAhead()
{
    if (fileFd < 0 || reservedTo >= bodyEnd || reservedTo - written > ReserveAheadBytes / 2)
        return;
    const qint64 to = qMin(bodyEnd, qMax(reservedTo, written) + ReserveAheadBytes);
    // Blocks given out beforehand spare the file system its delayed
    // allocation while the body arrives and when it is flushed. Where that
    // fails (no support, no room, a size limit) nothing is lost: the writes
    // still find out what the disk takes.
    if (fallocate(fileFd, 0, reservedTo, to - reservedTo) != 0) {
        bodyEnd = reservedTo;
        return;
    }
    reservedTo = to;
}

bool BodyReceiver::waitReadable(int ms) const
{
    return waitForDescriptor(socketFd, POLLIN, ms);
}

BodyReceiver::Step BodyReceiver::spliceSome(qint64 maxBytes, qint64& moved)
{
    const qint64 wanted = qMin<qint64>(maxBytes, PipeBytes);
    ssize_t in;
    do {
        in = splice(socketFd, nullptr, pipeWrite, nullptr, size_t(wanted), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (in < 0 && errno == EINTR);
    if (in == 0)
        return PeerClosed;
    if (in < 0) {
        if (errno == EAGAIN)
            return NothingYet;
        // A socket that cannot be spliced is still read.
        if (errno == EINVAL && fallBackToCopy())
            return copySome(maxBytes, moved);
        return failed(ReadFailed, "reading the connection", errno);
    }
    pipeBytes += int(in);
    // Taken off the socket, whether or not the file then takes it.
    moved = in;
    return drainPipe() ? Moved : WriteFailed;
}

bool BodyReceiver::drainPipe()
{
    while (pipeBytes > 0) {
        const ssize_t out = splice(pipeRead, nullptr, fileFd, nullptr, size_t(pipeBytes), SPLICE_F_MOVE);
        if (out > 0) {
            pipeBytes -= int(out);
            written += out;
            continue;
        }
        if (out < 0 && errno == EINTR)
            continue;
        // This file system takes no splice (or the file is in append mode).
        if (out < 0 && errno == EINVAL)
            return fallBackToCopy();
        failed(WriteFailed, "writing the file", out < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool BodyReceiver::fallBackToCopy()
{
    if (buffer.size() < size_t(pipeBytes))
        buffer.resize(size_t(pipeBytes));
    while (pipeBytes > 0) {
        const ssize_t got = read(pipeRead, buffer.data(), size_t(pipeBytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed(WriteFailed, "reading the pipe", got < 0 ? errno : EIO);
            return false;
        }
        if (!writeAll(buffer.data(), got))
            return false;
        pipeBytes -= int(got);
    }
    close(pipeRead);
    close(pipeWrite);
    pipeRead = pipeWrite = -1;
    return true;
}

BodyReceiver::Step BodyReceiver::copySome(qint64 maxBytes, qint64& moved)
{
    if (buffer.size() < size_t(CopyBytes))
        buffer.resize(size_t(CopyBytes));
    ssize_t got;
    do {
        got = read(socketFd, buffer.data(), size_t(qMin(maxBytes, CopyBytes)));
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return PeerClosed;
    if (got < 0)
        return errno == EAGAIN ? NothingYet : failed(ReadFailed, "reading the connection", errno);
    moved = got;
    if (fileFd < 0)
        return Moved;
    return writeAll(buffer.data(), got) ? Moved : WriteFailed;
}

bool BodyReceiver::writeAll(const char* data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t out = write(fileFd, data + done, size_t(size - done));
        if (out < 0 && errno == EINTR)
            continue;
        if (out <= 0) {
            failed(WriteFailed, "writing the file", out < 0 ? errno : EIO);
            return false;
        }
        done += out;
        written += out;
    }
    return true;
}

BodyReceiver::Step BodyReceiver::failed(Step step, const QString& what, int err)
{
    error = what + ": " + errnoText(err);
    return step;
}
