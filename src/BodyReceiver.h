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
// arrives (WriteBack), so the final flush to the disk finds little left to do,
// and the file's blocks are reserved a stretch ahead of the writing.
// The socket must be non-blocking, and nothing else may read it meanwhile.
class BodyReceiver
{
public:
    // The file's blocks are reserved this far ahead of the writing: a peer
    // that announces a large body and sends little takes no more of the disk.
    static constexpr qint64 ReserveAheadBytes = 256 * 1024 * 1024;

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
    // The body ends at offset end of the file: from now on its blocks are
    // reserved ahead of the writing, never past end.
    void reserveTo(qint64 end);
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
    void reserveAhead();
    // Writes all of size bytes at data to the file.
    bool writeAll(const char* data, qint64 size);
    Step failed(Step step, const QString& what, int err);

    const int socketFd;
    const int fileFd;
    int pipeRead = -1;
    int pipeWrite = -1;
    int pipeBytes = 0;
    qint64 written = 0;
    // Blocks are reserved up to reservedTo, and are to be up to bodyEnd.
    qint64 reservedTo = 0;
    qint64 bodyEnd = 0;
    std::unique_ptr<WriteBack> writeBack;
    // Where splice is refused, bytes pass through this.
    std::vector<char> buffer;
    QString error;
};
