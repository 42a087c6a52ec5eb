#include "CommandReader.h"

#include "PeerConnection.h"

/*
 * The peer protocol. One TCP connection per pair of peers, on port 7001; both
 * directions use it. There are no length fields and no terminators:
 *
 *   command   one ASCII digit, the MSG code: "1" ITEMS .. "7" BYE
 *   word      UTF-8 text that ends at the first quiet second (no new byte for
 *             1000 ms); a sender leaves the line quiet after a word
 *   item list entries "name/:/size/;/" back to back, ending like a word
 *             (read by TReceiver after ITEMS, written by TSender)
 *
 *   "1" + item list   the sender's shared files
 *   "2"               ping, no reply
 *   "3" + word        NAME: the peer asks for the named file
 *   "4" + body        FILE: the raw body of the requested file
 *   "5" + word        CRC: the peer asks for the checksum of the named file
 *   "6" + word        SUM: "name/:/sha256hex"
 *   "7"               BYE: the peer closes its side of us
 *
 * The body behind "4" is exactly as long as the size the serving side last
 * announced for the file; only one NAME is answered at a time, so the body
 * that comes is always the one asked for. Since words and lists end at a
 * quiet second, the next command byte after one waits until the peer has
 * seen the line go quiet (see SendQueue).
 *
 * The node's mutex serialises every use of the socket between this thread
 * and a worker; while a worker holds the socket, command reading is off. An
 * uploader takes what the peer sends meanwhile into the connection's inbox,
 * with the quiet seconds marked, and it is read here first once the socket
 * is back.
 */

namespace {
int commandFrom(const QByteArray& byte)
{
    if (byte.isEmpty() || byte.at(0) < '0' || byte.at(0) > '9')
        return 0;
    return byte.at(0) - '0';
}
}

CommandReader::CommandReader(PeerConnection* connection)
    : connection(connection)
{
    nextPass.setSingleShot(true);
    nextPass.setInterval(0);
    connect(&nextPass, &QTimer::timeout, this, [this] {
        if (hasWork())
            read();
    });
    connect(&words, &WordReader::wordRead, this, &CommandReader::wordRead);
    connect(&words, &WordReader::failed, this, [this](const QString& reason) {
        wordHandler = nullptr;
        emit wordFailed(reason);
    });
}

void CommandReader::read()
{
    // A handler may read on, through a notification of its own.
    if (reading)
        return;
    connection->noteIncoming();
    reading = true;
    int handled = 0;
    // A word is read whole from the connection it began on; between two
    // commands the next one comes from whichever connection holds bytes.
    while (!stopped && hasWork()) {
        if (++handled > MaxCommandsPerPass) {
            readLater();
            break;
        }
        // What came while the socket was busy sending shows where the line
        // went quiet: a word ends there (and what follows waits for its handler).
        if (connection->atQuiet()) {
            connection->passQuiet();
            if (words.isActive()) {
                words.end();
                break;
            }
            continue;
        }
        // The bytes of a word: it ends at the first quiet second.
        if (words.isActive()) {
            words.feed(connection->readAll());
            continue;
        }
        const QByteArray byte = connection->read(1);
        if (byte.isEmpty())
            break;
        emit command(commandFrom(byte));
    }
    reading = false;
}

bool CommandReader::hasWork() const
{
    return words.isActive() ? connection->hasIncoming() : connection->pickSource();
}

void CommandReader::readLater()
{
    nextPass.start();
}

void CommandReader::expectWord(WordHandler handler)
{
    wordHandler = std::move(handler);
    words.start();
}

void CommandReader::abortWord()
{
    words.abort();
    wordHandler = nullptr;
}

void CommandReader::stop()
{
    stopped = true;
}

void CommandReader::wordRead(const QByteArray& bytes)
{
    const WordHandler handler = std::move(wordHandler);
    wordHandler = nullptr;
    if (handler && !stopped)
        handler(QString::fromUtf8(bytes));
    // What came behind the word is the next command.
    readLater();
}
