#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "WordReader.h"

class PeerConnection;

// Reads a peer's commands off its connection: one byte a command, and for a
// command that takes one, the word after it, which ends at the first quiet
// second. A flood is read a slice at a time, so the window keeps answering.
class CommandReader : public QObject
{
    Q_OBJECT

public:
    // Commands read in one pass before the window gets its turn; each one
    // logs a line, which costs up to a few hundred microseconds once the log is full.
    static constexpr int MaxCommandsPerPass = 100;
    using WordHandler = std::function<void(const QString& word)>;

    // connection must outlive the reader.
    explicit CommandReader(PeerConnection* connection);

    // Reads what the connection holds; command() for each command byte.
    void read();
    // Reads again once the current notification is over: bytes that came
    // while nobody read (the socket was lent, a word ended) raise no new one.
    void readLater();
    // The next bytes are the word of the command just read; handler gets it.
    void expectWord(WordHandler handler);
    // A word half read is never handed on: the peer may have given its request up.
    void abortWord();
    // Nothing more is read or handed on.
    void stop();

signals:
    // A command byte, as its code (0 for a byte that is no digit).
    void command(int msg);
    // The peer broke a bound of the word; nothing of it is handed on.
    void wordFailed(const QString& reason);

private:
    // Something to read: the rest of a word on its connection, or a next command on any.
    bool hasWork() const;
    void wordRead(const QByteArray& bytes);

    PeerConnection* connection;
    WordReader words;
    WordHandler wordHandler;
    // The next pass of a flood. A timer, not a queued call: in the window's
    // GLib event loop a chain of queued calls held the timers back (the
    // window's and the word reader's) for up to 150 ms at a time.
    QTimer nextPass;
    bool reading = false;
    bool stopped = false;
};
