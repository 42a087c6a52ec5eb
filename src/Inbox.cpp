/*
 * Buffers a byte stream, first in memory and then in a temporary file, and gives it back in order.
 * Positions are offsets counted over the object's whole life: storing bytes moves appended on,
 * takeBytes moves consumed on, and marks lie between the two. A lending runs from expect through
 * take or append to seal; afterwards read stops at each mark until passQuiet removes it. A failure
 * refuses further bytes until the next expect.
 */
#include "Inbox.h"

#include <QDir>
#include <QTcpSocket>
#include <QTemporaryFile>

namespace {
// Bytes read off the front of the memory part are dropped once there are this many.
constexpr qint64 CompactBytes = 64 * 1024;
}

Inbox::Inbox() = default;

Inbox::~Inbox() = default;

// Bytes and marks still unread from an earlier lending stay, and those bytes count against the new
// limit.
void Inbox::expect(const QString& dir, qint64 explainedBytes)
{
    spillDir = dir;
    explained = qMax<qint64>(0, explainedBytes);
    sinceExpect.start();
    lastArrivalMs = 0;
    arrivedSinceExpect = false;
    failure.clear();
}

bool Inbox::take(QTcpSocket* socket)
{
    if (socket->bytesAvailable() <= 0)
        return failure.isEmpty();
    return append(socket->readAll(), sinceExpect.isValid() ? sinceExpect.elapsed() : 0);
}

bool Inbox::append(const QByteArray& bytes, qint64 nowMs)
{
    if (!failure.isEmpty())
        return false;
    if (bytes.isEmpty())
        return true;
    // The mark goes in before the new bytes are counted: arrivals at 200 and 1300 ms leave a gap
    // of 1100, marked at the first new byte. An offset is marked once only, else passQuiet would
    // have to be called twice for one silence.
    if (nowMs - lastArrivalMs >= QuietMs && (marks.isEmpty() || marks.last() != appended))
        marks.append(appended);
    lastArrivalMs = nowMs;
    arrivedSinceExpect = true;
    const qint64 n = bytes.size();
    if (size() + n > limit()) {
        return fail(QString("ERROR: The peer sent more than %1 bytes while its socket was busy sending; "
                            "dropping the connection.")
                        .arg(limit()));
    }
    // Once a spill file exists everything goes there, even if memory has room again: memory is
    // read first, so newer bytes would overtake older ones.
    if (!spill && head.size() - headRead + n <= MemoryBytes) {
        head.append(bytes);
    } else {
        if (!spill) {
            // Linux makes it without a name where it can, so nothing is left behind even by a crash.
            spill = std::make_unique<QTemporaryFile>(spillDir + QDir::separator() + ".Tarnwick-inbox-XXXXXX");
            if (!spill->open()) {
                const QString why = spill->errorString();
                spill.reset();
                return fail("ERROR: Cannot keep what the peer sent while its socket was busy in " + spillDir + ": "
                            + why + "; dropping the connection.");
            }
            spillRead = 0;
            spillSize = 0;
        }
        // Reads and writes share the file's one position, so each seeks first.
        if (!spill->seek(spillSize) || spill->write(bytes) != n) {
            return fail("ERROR: Cannot keep what the peer sent while its socket was busy in " + spillDir + ": "
                        + spill->errorString() + "; dropping the connection.");
        }
        spillSize += n;
    }
    appended += n;
    return true;
}

void Inbox::seal(qint64 nowMs)
{
    if (arrivedSinceExpect && nowMs - lastArrivalMs >= QuietMs && (marks.isEmpty() || marks.last() != appended))
        marks.append(appended);
    sinceExpect.invalidate();
    arrivedSinceExpect = false;
}

void Inbox::passQuiet()
{
    if (atQuiet())
        marks.removeFirst();
}

QByteArray Inbox::read(qint64 maxBytes)
{
    if (atQuiet())
        return QByteArray();
    // With consumed at 10 and a mark at 25, a request for 100 bytes gets at most 15.
    if (!marks.isEmpty())
        maxBytes = qMin(maxBytes, marks.first() - consumed);
    return takeBytes(maxBytes);
}

QByteArray Inbox::readThrough(qint64 maxBytes)
{
    const QByteArray bytes = takeBytes(maxBytes);
    // The quiet seconds inside a body mean nothing; one right after it may.
    while (!marks.isEmpty() && marks.first() < consumed)
        marks.removeFirst();
    return bytes;
}

QByteArray Inbox::takeBytes(qint64 maxBytes)
{
    QByteArray bytes;
    if (maxBytes <= 0 || size() == 0)
        return bytes;
    const qint64 inMemory = head.size() - headRead;
    // One call takes from memory or from the file, not both, so it may return less than asked
    // while more is held.
    if (inMemory > 0) {
        const qint64 n = qMin(maxBytes, inMemory);
        bytes = head.mid(int(headRead), int(n));
        headRead += n;
        if (headRead == head.size()) {
            head.clear();
            headRead = 0;
        } else if (headRead >= CompactBytes) {
            head.remove(0, int(headRead));
            headRead = 0;
        }
    } else if (spill) {
        const qint64 n = qMin(maxBytes, spillSize - spillRead);
        if (spill->seek(spillRead))
            bytes = spill->read(n);
        if (bytes.size() != n) {
            // The file let us down: what it held is lost, and with it the order of the stream.
            failure = "ERROR: Cannot read back what the peer sent while its socket was busy: " + spill->errorString()
                + ".";
            clear();
            return QByteArray();
        }
        spillRead += n;
        if (spillRead == spillSize) {
            spill.reset();
            spillRead = 0;
            spillSize = 0;
        }
    }
    consumed += bytes.size();
    return bytes;
}

void Inbox::clear()
{
    head.clear();
    headRead = 0;
    spill.reset();
    spillRead = 0;
    spillSize = 0;
    marks.clear();
    // The offsets are not reset to zero; equal, they make size() 0.
    consumed = appended;
}

bool Inbox::fail(const QString& why)
{
    failure = why;
    return false;
}
