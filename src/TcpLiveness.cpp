/*
 * Sets TCP options on a Qt socket's descriptor and asks the kernel about the connection, past Qt's
 * own view of it. Nothing is kept between calls, and a socket without a descriptor is left alone.
 */
#include "TcpLiveness.h"

#include <QTcpSocket>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

void TcpLiveness::keepAlive(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int idle = KeepIdleS;
    const int interval = KeepIntervalS;
    const int count = KeepCount;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Overwrites an earlier limit with (5 + 5 * 2) * 1000 = 15000 ms, so a different one must be
    // set after this.
    limitUnacked(socket, UnackedLimitMs);
}

void TcpLiveness::limitUnacked(QTcpSocket* socket, unsigned int ms)
{
    const int fd = socket ? int(socket->socketDescriptor()) : -1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

bool TcpLiveness::closedByPeer(QTcpSocket* socket)
{
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return false;
    pollfd look{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&look, 1, 0) <= 0)
        return false;
    // Seen even while unread bytes are queued ahead of the close, where the peek below would find
    // only data.
    if (look.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

qint64 TcpLiveness::unacknowledged(QTcpSocket* socket)
{
    const int fd = socket ? int(socket->socketDescriptor()) : -1;
    int bytes = 0;
    // Leaves out what Qt still buffers; 0 can also mean the query failed.
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &bytes) < 0)
        return 0;
    return bytes;
}
