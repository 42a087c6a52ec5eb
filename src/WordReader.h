#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// Collects the word that follows a command. A word has no length and no
// terminator: it ends when the line has been quiet for a second. Its bytes
// are fed in as they arrive, so nothing waits for the quiet second.
class WordReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int QuietMs = 1000;
    // A word never legitimately comes near these; past them the peer is misbehaving.
    static constexpr int MaxWordBytes = 64 * 1024;
    static constexpr int MaxWordMs = 10000;

    explicit WordReader(QObject* parent = nullptr);

    void start();
    void feed(const QByteArray& bytes);
    // The line went quiet a second after the bytes fed: the word is over now.
    void end();
    void abort();
    bool isActive() const { return active; }

signals:
    // The word is over: its bytes, cut at the first zero byte.
    void wordRead(const QByteArray& word);
    // The peer broke a bound; the reader has stopped.
    void failed(const QString& reason);

private:
    void fail(const QString& reason);

    QTimer quiet;
    QElapsedTimer elapsed;
    QByteArray word;
    bool active = false;
};
