#include "BodySender.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/sendfile.h>

#include "DescriptorWait.h"

namespace {
// One call hands the socket at most this much, so the caller looks at its
// stop request and its progress often enough.
constexpr qint64 MaxStepBytes = 4 * 1024 * 1024;

// sendfile into a connection the peer has reset raises SIGPIPE, which would
// end the program: the thread blocks it and takes the pending one off again.
void blockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void dropPendingBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec now {0, 0};
    while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
}
}

BodySender::BodySender(int fileFd, int socketFd, qint64 offset)
    : fileFd(fileFd)
    , socketFd(socketFd)
    , position(offset)
{
    blockBrokenPipe();
}

BodySender::Step BodySender::sendSome(qint64 maxBytes, qint64& sent)
{
    sent = 0;
    if (maxBytes <= 0)
        return Sent;
    off_t at = off_t(position);
    ssize_t n;
    do {
        n = sendfile(socketFd, fileFd, &at, size_t(qMin(maxBytes, MaxStepBytes)));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        sent = n;
        position += n;
        return Sent;
    }
    if (n == 0)
        return FileEnded;
    switch (errno) {
    case EAGAIN:
        return Full;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        dropPendingBrokenPipe();
        return PeerGone;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case ESPIPE:
        return Refused;
    default:
        error = QString::fromLocal8Bit(std::strerror(errno));
        return ReadFailed;
    }
}

bool BodySender::waitWritable(int ms) const
{
    return waitForDescriptor(socketFd, POLLOUT, ms);
}
