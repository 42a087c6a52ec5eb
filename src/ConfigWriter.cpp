#include "ConfigWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

#include <functional>

namespace {
void finishWrites();

// The newest write or removal asked for each path, until it is done; a
// reader takes it from here instead of waiting for the writer.
struct Request
{
    quint64 serial = 0;
    ConfigWriter::Entries entries;
    bool removal = false;
};
QMutex pendingMutex;
QHash<QString, Request> pendingWrites;
quint64 lastSerial = 0;

QThreadPool& writer()
{
    // One thread: the writes to one file land in the order they were made.
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        // What is still queued when the program ends is written while Qt is
        // whole: past main, Qt's own statics go while a write may still run.
        qAddPostRoutine(finishWrites);
        return true;
    }();
    Q_UNUSED(once);
    return pool;
}

void finishWrites()
{
    writer().waitForDone();
}

// Queues job for path as the newest request for it; a job that returns false
// is told as a failure.
void queue(const QString& path, const Request& request, std::function<bool()> job)
{
    quint64 serial = 0;
    {
        QMutexLocker locker(&pendingMutex);
        serial = ++lastSerial;
        Request entry = request;
        entry.serial = serial;
        pendingWrites.insert(path, entry);
    }
    // Made here, in the thread that asks, so its signals reach that thread.
    ConfigWriteFailures* failures = ConfigWriter::failures();
    writer().start(QRunnable::create([path, serial, job, failures] {
        const bool ok = job();
        {
            QMutexLocker locker(&pendingMutex);
            const auto it = pendingWrites.constFind(path);
            if (it != pendingWrites.constEnd() && it->serial == serial)
                pendingWrites.erase(it);
        }
        if (!ok)
            emit failures->failed(path);
    }));
}
}

ConfigWriteFailures* ConfigWriter::failures()
{
    // Never freed: a write may still report while the program ends.
    static ConfigWriteFailures* const instance = new ConfigWriteFailures;
    return instance;
}

void ConfigWriter::write(const QString& path, const Entries& entries)
{
    queue(path, Request{0, entries, false}, [path, entries] {
        QSettings settings(path, QSettings::IniFormat);
        settings.clear();
        for (const auto& entry : entries)
            settings.setValue(entry.first, entry.second);
        settings.sync();
        return settings.status() == QSettings::NoError;
    });
}

void ConfigWriter::remove(const QString& path)
{
    queue(path, Request{0, {}, true}, [path] { return !QFile::exists(path) || QFile::remove(path); });
}

ConfigWriter::Pending ConfigWriter::pending(const QString& path, Entries& entries)
{
    QMutexLocker locker(&pendingMutex);
    const auto it = pendingWrites.constFind(path);
    if (it == pendingWrites.constEnd())
        return Pending::Nothing;
    if (it->removal)
        return Pending::Removal;
    entries = it->entries;
    return Pending::Write;
}

void ConfigWriter::waitForDone()
{
    writer().waitForDone();
}
