/*
 * Gathers bytes from start() until the line falls quiet. Each feed() within the bounds restarts
 * the single-shot timer, whose timeout calls end() to emit the word. A broken bound goes through
 * fail() instead, which discards the bytes.
 */
#include "WordReader.h"

WordReader::WordReader(QObject* parent)
    : QObject(parent)
{
    quiet.setSingleShot(true);
    connect(&quiet, &QTimer::timeout, this, &WordReader::end);
}

void WordReader::end()
{
    if (!active)
        return;
    active = false;
    quiet.stop();
    // The reader is idle and empty before the signal, so a slot may call start() at once.
    QByteArray done;
    done.swap(word);
    const int zero = done.indexOf('\0');
    if (zero >= 0)
        done.truncate(zero);
    emit wordRead(done);
}

void WordReader::start()
{
    word.clear();
    active = true;
    elapsed.start();
    quiet.start(QuietMs);
}

void WordReader::feed(const QByteArray& bytes)
{
    if (!active || bytes.isEmpty())
        return;
    word += bytes;
    if (word.size() > MaxWordBytes) {
        fail(QString("ERROR: Word longer than %1 bytes, dropping the connection.").arg(MaxWordBytes));
        return;
    }
    // Counted from start(), so a byte every 900 ms cannot hold the reader open forever.
    if (elapsed.elapsed() > MaxWordMs) {
        fail(QString("ERROR: Peer kept the line busy for more than %1 s, dropping the connection.")
                 .arg(MaxWordMs / 1000));
        return;
    }
    quiet.start(QuietMs);
}

void WordReader::abort()
{
    active = false;
    quiet.stop();
    word.clear();
}

void WordReader::fail(const QString& reason)
{
    abort();
    emit failed(reason);
}
