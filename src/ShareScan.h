#pragma once

#include <QFileInfo>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QStringList>

// Reads what files to share are (whether they exist, their size) off the
// window's thread, where a stat of thousands of files, or of one on a slow
// mount, would freeze it. Batches are read one at a time and handed back in
// the order they were asked for. The reading holds only its own copies of
// the paths, so it may outlive this object.
class ShareScan : public QObject
{
    Q_OBJECT

public:
    explicit ShareScan(QObject* parent = nullptr);
    ~ShareScan() override;

    // Reads known (paths already shared, whose sizes may have changed) and
    // added (paths to share); scanned() follows once for this batch.
    void scan(const QStringList& known, const QStringList& added);
    bool isBusy() const { return !batches.isEmpty(); }
    // The added paths of every batch not yet handed back, in order.
    QStringList pendingAdded() const;

    // One QFileInfo per path with its metadata read and kept: asking it
    // again (exists(), size()) does not touch the disk.
    static QList<QFileInfo> stat(const QStringList& paths);

signals:
    // known and added as given to scan(), each path as a read QFileInfo.
    void scanned(const QList<QFileInfo>& known, const QList<QFileInfo>& added);

private:
    struct Batch
    {
        QStringList known;
        QStringList added;
    };
    void startNext();
    void batchDone();

    QList<Batch> batches;
    QFutureWatcher<QList<QFileInfo>> watcher;
};
