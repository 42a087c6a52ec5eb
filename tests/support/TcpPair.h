#pragma once

#include <QByteArray>

#include <thread>

// A connected pair of TCP sockets on loopback, plain descriptors: nothing
// but the code under test reads or writes the one it is given. The other
// side writes from a thread of its own, blocking, as a peer would.
struct TcpPair
{
    int sending = -1;
    // Non-blocking, as Qt leaves a socket's descriptor.
    int receiving = -1;
    std::thread writer;

    bool open();
    // Sends bytes from the writer thread; closes the sending side after them when asked.
    void send(QByteArray bytes, bool closeAfter = false);
    // What the receiving side holds after a body, waiting up to ms for size bytes.
    QByteArray rest(int size, int ms);
    ~TcpPair();
};

// Bytes that differ from one offset to the next, so a shifted or repeated
// piece shows.
QByteArray bodyPattern(qint64 size);
