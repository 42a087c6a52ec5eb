#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QObject>
#include <QTimer>

#include <functional>

// Writes a node's commands one after the other, in the order they were made,
// and paces them: the peer ends a word or an item list at its first quiet
// second, so after one the line stays quiet for a while before the next
// command goes out. While a worker has the socket nothing is written.
class SendQueue : public QObject
{
    Q_OBJECT

public:
    // What the line needs after a write.
    enum Pace {
        Next,     // the next command may follow at once
        Word,     // quiet for WordGapMs once the bytes have left
        List,     // quiet for ListGapMs once the bytes have left
        Lent      // the socket went to a worker: wait for release()
    };
    using Write = std::function<Pace()>;
    // A write and the name it is reported by.
    using Entry = QPair<QString, Write>;

    // A peer may read a word by waiting a second before it looks, then
    // waiting up to a second for more until a wait brings nothing: a word
    // that came with its command ends two seconds after it. The margin covers
    // the time the bytes take to get there.
    static constexpr int WordGapMs = 2200;
    // An item list is read by polls one second apart and ends at the first
    // poll that finds nothing new, which can come up to two seconds later.
    static constexpr int ListGapMs = 2200;
    // How often the queue looks again while written bytes are still on their way.
    static constexpr int UnsentPollMs = 20;

    explicit SendQueue(QObject* parent = nullptr);

    // unsent tells how many written bytes have not reached the peer yet; the
    // quiet after a word counts from when they have, whether or not a
    // command waits meanwhile.
    void setUnsentBytes(std::function<qint64()> unsent);
    // ready tells whether the line can take a write now (a connection may
    // have to be made first); drain() is called again once it can.
    void setReady(std::function<bool()> ready);

    // Commands that wait past this many are refused: a line that never
    // frees up must not gather the user's commands without end.
    static constexpr int MaxWaiting = 1000;

    // Queues write, named what for a report of what was not sent, and runs
    // what can run now, this one included. False when the queue is full and
    // write was refused.
    bool post(const QString& what, Write write);
    // The same for the last write of all: a full queue is dropped to make way for it.
    void postLast(const QString& what, Write write);
    // The socket is back from a worker; after is the pace its last write needs.
    void release(Pace after = Next);
    // The socket was lent outside the queue (a worker that reads).
    void hold();
    // Drops what waits; returns the names of what was dropped.
    QStringList clear();

    // ran is told of each write as it runs.
    void setRan(std::function<void(const Entry& write)> ran);
    // Queues writes again, in front of what waits, and runs what can run.
    void putFirst(const QList<Entry>& again);

    bool isEmpty() const { return writes.isEmpty(); }
    bool isHeld() const { return held; }
    // Milliseconds the line must still stay quiet (0 when a command may go now).
    int quietLeftMs();

public slots:
    void drain();

signals:
    // clear() dropped what waited.
    void cleared();

private:
    void startQuiet(Pace pace);
    // Written bytes have not reached the peer yet.
    bool stillSending() const;

    QList<Entry> writes;
    std::function<void(const Entry&)> onRan;
    std::function<qint64()> unsentBytes;
    std::function<bool()> isReady;
    QTimer wakeUp;
    QElapsedTimer quietClock;
    int quietGapMs = 0;
    bool held = false;
    // Bytes were still on their way when a worker took the socket: when they
    // arrived is not known, so the quiet counts from the hand-back.
    bool unsentWhenHeld = false;
    bool draining = false;
};
