#include "ConfigWriter.h"

#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

namespace {
QThreadPool& writer()
{
    // One thread: the writes to one file land in the order they were made.
    // Its destruction at exit waits for what is still to be written.
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    return pool;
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
