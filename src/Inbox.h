#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>

#include "Messages.h"

class QTcpSocket;
class QTemporaryFile;

// What a peer sends while its socket is lent to a worker that writes (an
// upload), kept in arrival order so that the node's readers take it once the
// socket is back, as if it had just arrived. Words and item lists end at a
// quiet second, which the bytes alone no longer show, so the quiet seconds
// between arrivals are kept as marks in the stream.
//
// The first MemoryBytes stay in memory. Beyond them only what the answer to
// our own outstanding request can explain is kept (its body's announced
// size and a little more), in a temporary file in the spill directory; what
// goes past that breaks the bound, as a flood does.
//
// One thread at a time uses it, under the node's lock: the worker that has
// the socket, or the node's thread once the socket is back.
class Inbox
{
public:
    // As much as the socket itself buffers unread.
    static constexpr qint64 MemoryBytes = PeerReadBufferBytes;
    // Room beyond an announced body: the commands and words around it.
    static constexpr qint64 SlackBytes = 64 * 1024;
    // A gap this long between arrivals ends a word or an item list.
    static constexpr int QuietMs = 1000;

    Inbox();
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // Before a lending: where bytes beyond MemoryBytes go, and how many our
    // own request explains (0 without one). The quiet before the first
    // arrival counts from now.
    void expect(const QString& spillDir, qint64 explainedBytes);
    // The most it may hold.
    qint64 limit() const { return MemoryBytes + explained; }

    // Takes what the socket has buffered. False once the bound is broken or
    // the spill file cannot be written; error() says why.
    bool take(QTcpSocket* socket);
    // The same for bytes that arrived nowMs after expect().
    bool append(const QByteArray& bytes, qint64 nowMs);
    // The lending is over: a line quiet since the last arrival is marked.
    void seal() { seal(sinceExpect.isValid() ? sinceExpect.elapsed() : 0); }
    void seal(qint64 nowMs);
    QString error() const { return failure; }

    qint64 size() const { return appended - consumed; }
    bool isEmpty() const { return size() == 0 && marks.isEmpty(); }
    // The line was quiet before the next byte (or, with none left, after the last).
    bool atQuiet() const { return !marks.isEmpty() && marks.first() == consumed; }
    void passQuiet();
    // Up to maxBytes, never across a quiet mark: a word or a list ends there.
    QByteArray read(qint64 maxBytes);
    // Up to maxBytes, across quiet marks: a body has a length of its own.
    QByteArray readThrough(qint64 maxBytes);
    // The connection is gone: what it carried is void.
    void clear();
    // Bytes held in the spill file now.
    qint64 spilled() const { return spill ? spillSize - spillRead : 0; }

private:
    QByteArray takeBytes(qint64 maxBytes);
    bool fail(const QString& why);

    QByteArray head;
    qint64 headRead = 0;
    std::unique_ptr<QTemporaryFile> spill;
    qint64 spillRead = 0;
    qint64 spillSize = 0;
    QString spillDir;
    qint64 explained = 0;
    // Stream offsets: everything ever appended, everything read.
    qint64 appended = 0;
    qint64 consumed = 0;
    // Offsets of the bytes a quiet second came before, in order.
    QList<qint64> marks;
    QElapsedTimer sinceExpect;
    qint64 lastArrivalMs = 0;
    bool arrivedSinceExpect = false;
    QString failure;
};
