#pragma once

#include <QString>
#include <QtGlobal>

// Sends a stretch of a file into a connected socket's descriptor with
// sendfile(2): the bytes go from the page cache to the socket without a copy
// through the program. The socket must be non-blocking, and its Qt write
// buffer empty: what sendfile sends goes out after whatever the kernel
// already holds, ahead of anything Qt still buffers.
class BodySender
{
public:
    // How a step ended.
    enum Step {
        Sent,       // some bytes went into the socket
        Full,       // the socket takes nothing now
        FileEnded,  // the file holds no byte at the offset any more (it shrank)
        PeerGone,   // the connection is closed or reset
        Refused,    // sendfile does not take this file or socket: send another way
        ReadFailed  // the file could not be read (errorString says how)
    };

    // offset is where in the file the stretch starts.
    BodySender(int fileFd, int socketFd, qint64 offset);

    // Sends at most maxBytes from the current offset; sent is set to how many went.
    Step sendSome(qint64 maxBytes, qint64& sent);
    // Waits at most ms for the socket to take more (or to fail).
    bool waitWritable(int ms) const;
    qint64 offset() const { return position; }
    QString errorString() const { return error; }

private:
    const int fileFd;
    const int socketFd;
    qint64 position;
    QString error;
};
