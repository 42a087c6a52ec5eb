#include "ConfigWriter.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

namespace {
void finishWrites();

// The newest write asked for each path, until it is on the disk; a reader
// takes it from here instead of waiting for the writer.
struct Pending
{
    quint64 serial = 0;
    ConfigWriter::Entries entries;
};
QMutex pendingMutex;
QHash<QString, Pending> pendingWrites;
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
}

void ConfigWriter::write(const QString& path, const Entries& entries)
{
    quint64 serial = 0;
    {
        QMutexLocker locker(&pendingMutex);
        serial = ++lastSerial;
        pendingWrites.insert(path, Pending{serial, entries});
    }
    writer().start(QRunnable::create([path, entries, serial] {
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.clear();
            for (const auto& entry : entries)
                settings.setValue(entry.first, entry.second);
            settings.sync();
        }
        QMutexLocker locker(&pendingMutex);
        const auto it = pendingWrites.constFind(path);
        if (it != pendingWrites.constEnd() && it->serial == serial)
            pendingWrites.erase(it);
    }));
}

bool ConfigWriter::pending(const QString& path, Entries& entries)
{
    QMutexLocker locker(&pendingMutex);
    const auto it = pendingWrites.constFind(path);
    if (it == pendingWrites.constEnd())
        return false;
    entries = it->entries;
    return true;
}

void ConfigWriter::waitForDone()
{
    writer().waitForDone();
}
