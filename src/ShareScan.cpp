#include "ShareScan.h"

#include <QtConcurrent/QtConcurrentRun>

ShareScan::ShareScan(QObject* parent)
    : QObject(parent)
{
    connect(&watcher, &QFutureWatcherBase::finished, this, &ShareScan::batchDone);
}

// A batch still being read finishes on its own and is dropped.
ShareScan::~ShareScan() = default;

void ShareScan::scan(const QStringList& known, const QStringList& added)
{
    batches.append({known, added});
    if (batches.size() == 1)
        startNext();
}

QStringList ShareScan::pendingAdded() const
{
    QStringList paths;
    for (const Batch& batch : batches)
        paths += batch.added;
    return paths;
}

QList<QFileInfo> ShareScan::stat(const QStringList& paths)
{
    QList<QFileInfo> infos;
    infos.reserve(paths.size());
    for (const QString& path : paths) {
        QFileInfo info(path);
        // One stat fills the cache for both.
        if (info.exists())
            info.size();
        infos.append(info);
    }
    return infos;
}

void ShareScan::startNext()
{
    if (batches.isEmpty())
        return;
    const Batch& batch = batches.first();
    watcher.setFuture(QtConcurrent::run(&ShareScan::stat, batch.known + batch.added));
}

void ShareScan::batchDone()
{
    if (batches.isEmpty())
        return;
    const Batch batch = batches.takeFirst();
    const QList<QFileInfo> infos = watcher.result();
    const int known = batch.known.size();
    // The next batch is read while this one is applied.
    startNext();
    emit scanned(infos.mid(0, known), infos.mid(known));
}
