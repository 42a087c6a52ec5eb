#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// An append-only record of what one copy of the program did, for the soak
// scenario's checks: one line per event, "KIND EPOCH_MS TEXT". Each line goes
// out in one write() of its own, so a copy killed outright (SIGKILL) leaves
// only whole lines, and two copies of one side append to the same file.
class SoakJournal
{
public:
    explicit SoakJournal(const QString& path)
    {
        if (!path.isEmpty())
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    ~SoakJournal()
    {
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
        // Short local writes to a regular file are whole; a failed one is not retried.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    }

private:
    int fd = -1;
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
