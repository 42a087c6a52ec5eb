#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// An append-only record of what one copy of the program did, for the soak
// scenario's checks: one line per event, "KIND EPOCH_MS TEXT". Each line goes
// out in one write() of its own, so a copy killed outright (SIGKILL) leaves
// only whole lines, and two copies of one side append to the same file.
// The writes are made by a thread of the journal's: a disk busy with other
// work holds up a write for a second at times, and the window's thread, which
// journals every log line, must not stall for it (the stalls are what the
// soak measures). A copy killed outright may lose the lines of its last moment.
class SoakJournal
{
public:
    explicit SoakJournal(const QString& path)
    {
        if (path.isEmpty())
            return;
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            writer = std::thread([this] { writeLines(); });
    }
    ~SoakJournal()
    {
        if (writer.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                closing = true;
            }
            wake.notify_one();
            writer.join();
        }
        if (fd >= 0)
            ::close(fd);
    }
    SoakJournal(const SoakJournal&) = delete;
    SoakJournal& operator=(const SoakJournal&) = delete;

    bool isOpen() const { return fd >= 0; }

    void add(char kind, const QString& text) const
    {
        if (fd < 0)
            return;
        QByteArray line;
        line += kind;
        line += ' ';
        line += QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        line += ' ';
        // A log line never holds a newline of its own in this journal.
        line += text.toUtf8().replace('\n', "\\n");
        line += '\n';
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.push_back(std::move(line));
        }
        wake.notify_one();
    }

private:
    void writeLines()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return closing || !pending.empty(); });
            if (pending.empty())
                return;
            std::deque<QByteArray> lines;
            lines.swap(pending);
            lock.unlock();
            // Short local writes to a regular file are whole; a failed one is not retried.
            for (const QByteArray& line : lines)
                [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
            lock.lock();
        }
    }

    int fd = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable wake;
    mutable std::deque<QByteArray> pending;
    bool closing = false;
    std::thread writer;
};

// Figures of this process taken from /proc, for the stall and memory checks.
namespace ProcFigures {

// Resident memory in KiB, or -1.
inline qint64 residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// How long the calling thread has waited, runnable, for a processor, in ns
// (-1 when unknown). A tick that comes late only because the machine was
// busy with other programs is no stall of this one: that time is taken off.
inline qint64 runQueueWaitNs()
{
    QFile schedstat("/proc/thread-self/schedstat");
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : -1;
}

} // namespace ProcFigures
