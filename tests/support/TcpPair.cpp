/*
 * Connects two loopback TCP sockets through a short-lived listener, writes to one from a thread
 * and reads the other with a time limit. open() must succeed before send(), and send() may be used
 * once per pair, since assigning to a thread that is still joinable ends the program. The
 * destructor joins the writer before it closes the descriptors that thread uses.
 */
#include "TcpPair.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool TcpPair::open()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is left 0, so the system picks a free one, and getsockname() writes it into address
    // for the connect below.
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0
        && listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    sending = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The listener's backlog completes the connection, so this blocking connect returns before
    // accept4() is called.
    ok = ok && sending >= 0 && connect(sending, reinterpret_cast<sockaddr*>(&address), length) == 0;
    receiving = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    if (listener >= 0)
        ::close(listener);
    return receiving >= 0;
}

void TcpPair::send(QByteArray bytes, bool closeAfter)
{
    writer = std::thread([this, bytes, closeAfter] {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t n = ::write(sending, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        if (closeAfter)
            ::shutdown(sending, SHUT_WR);
    });
}

QByteArray TcpPair::rest(int size, int ms)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < size && clock.elapsed() < ms) {
        pollfd fd {receiving, POLLIN, 0};
        // Waiting in steps of 100 ms lets the loop check the clock, so the total can overrun ms by
        // about one step. The result can be longer than size, as one read takes up to 4096 bytes.
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(receiving, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        bytes.append(buffer, int(n));
    }
    return bytes;
}

TcpPair::~TcpPair()
{
    if (writer.joinable()) {
        // A writer still blocked (the receiver gave up) ends with its socket.
        ::shutdown(sending, SHUT_RDWR);
        ::shutdown(receiving, SHUT_RDWR);
        writer.join();
    }
    if (sending >= 0)
        ::close(sending);
    if (receiving >= 0)
        ::close(receiving);
}

QByteArray bodyPattern(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: offset 0 gives 0, offset
    // 256 gives 1. The 64-bit product does not overflow for large offsets, as an int would past
    // about 16 million.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((qint64(i) * 131 + i / 251) & 0xff);
    return bytes;
}
