#include "ConfigWriter.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

namespace {
void finishWrites();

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
    writer().start(QRunnable::create([path, entries] {
        QSettings settings(path, QSettings::IniFormat);
        settings.clear();
        for (const auto& entry : entries)
            settings.setValue(entry.first, entry.second);
        settings.sync();
    }));
}

void ConfigWriter::waitForDone()
{
    writer().waitForDone();
}
