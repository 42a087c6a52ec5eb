#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

#include "WriteBack.h"

// Moves a file body from a connected socket's descriptor straight into a
// file's descriptor, past the user-space buffers: with splice(2) through a
// pipe where the file system takes it, with large reads and writes where it
// does not. The write-back of what it has written starts while the body still
// arrives (WriteBack), so the final flush to the disk finds little left to do.
// The socket must be non-blocking, and nothing else may read it meanwhile.
class BodyReceiver
{
public:
    // How a step ended.
    enum Step {
        Moved,        // some bytes went from the socket into the file
        NothingYet,   // the socket holds no byte now
        PeerClosed,   // the peer closed the connection
        ReadFailed,   // the socket failed (errorString says how)
        WriteFailed   // the file failed (errorString says how)
    };

    // fileFd -1: the bytes are read and dropped (a body that has no file).
    // fileOffset is where the file's own offset stands now.
    BodyReceiver(int socketFd, int fileFd, qint64 fileOffset);
    ~BodyReceiver();
    BodyReceiver(const BodyReceiver&) = delete;
    BodyReceiver& operator=(const BodyReceiver&) = delete;

    // Moves what the socket holds now, at most maxBytes and never more, so
    // that what follows the body stays in the socket for the next reader.
    // moved is set to the bytes taken off the socket, also when the file
    // then failed to take them (WriteFailed).
    Step moveSome(qint64 maxBytes, qint64& moved);
    // Waits at most ms for the socket to become readable (or closed).
    bool waitReadable(int ms) const;
    // What failed, after ReadFailed or WriteFailed.
    QString errorString() const { return error; }
    // Whether the bytes go through splice (false: reads and writes).
    bool splicing() const { return pipeRead >= 0; }

private:
    Step spliceSome(qint64 maxBytes, qint64& moved);
    Step copySome(qint64 maxBytes, qint64& moved);
    // The file refused splice: the pipe's bytes go by write, and the rest by copying.
    bool fallBackToCopy();
    bool drainPipe();
    Step failed(Step step, const QString& what, int err);

    const int socketFd;
    const int fileFd;
    int pipeRead = -1;
    int pipeWrite = -1;
    int pipeBytes = 0;
    qint64 written = 0;
    std::unique_ptr<WriteBack> writeBack;
    // Where splice is refused, bytes pass through this.
    std::vector<char> buffer;
    QString error;
};
