#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include "OfferedFiles.h"
#include "RecordDisposal.h"
#include "ShareScan.h"

class MQFileInfo;

// A node's files: those shared with the peer and those the peer offers. It
// alone owns the records and may replace or free one at any time: queued
// steps and workers never hold a record, only copies of what they need of it
// (a name, a path, a size), and look it up again by name when they run.
class Catalogue : public QObject
{
    Q_OBJECT

public:
    explicit Catalogue(QObject* parent = nullptr);
    ~Catalogue() override;

    const QHash<QString, MQFileInfo*>& shared() const { return filesShared; }
    const QHash<QString, MQFileInfo*>& available() const { return filesAvailable; }

    // Reads the files to share off this thread, and the ones shared before
    // again, so the next list tells their sizes now; scanned() follows.
    void share(const QStringList& paths);
    bool isScanning() const { return sharing.isBusy(); }
    // (name, path) of every shared file, those still being read last.
    QList<QPair<QString, QString>> sharedPaths() const;

    // The item list for the peer, from the sizes the records were read with
    // (nothing touches the disk); those sizes are the announced ones from now on.
    QStringList announce();
    qint64 announcedSize(const QString& name) const { return announcedSizes.value(name, -1); }
    // Empty when the shared file name can be served: it reads, and has the
    // size the peer was told. Otherwise what is wrong, for the log.
    QString cannotServe(const QString& name) const;

    // What the peer's next list is read against, in the thread that receives it.
    OfferedFiles::Basis offerBasis() const;
    // Replaces what the peer offers with its new list, read against
    // offerBasis() or only parsed (then merged here). Records no longer
    // offered are freed a slice at a time. A list past the budget of all
    // peers' files changes nothing (overBudget); one read against a catalogue
    // that has changed since is read again here from its items.
    OfferedFiles readOffer(OfferedFiles list, const QStringList& items = QStringList());
    // The item description of each shared file, with the size it was read with.
    QStringList sharedLines() const;
    // The item description of each offered file, in the catalogue's order.
    // Made when first asked for, as only the peers shown in the window need
    // them; from then on the peer's lists come with their lines.
    QStringList availableLines() const;
    // The peer's file name has a local copy at path now.
    void setDownloaded(const QString& name, const QString& path);
    // Where the offered file of that name was stored in this run, or empty.
    QString receivedFile(const QString& name) const;

signals:
    // Files asked to be shared have been read and joined the catalogue;
    // missing are those that did not exist.
    void scanned(const QList<QFileInfo>& missing);

private:
    void filesScanned(const QList<QFileInfo>& known, const QList<QFileInfo>& added);
    void insertShared(const QFileInfo& info);

    void setAvailable(OfferedFiles& list);

    QHash<QString, MQFileInfo*> filesAvailable;
    // Counts the changes of filesAvailable, so a list read against it knows whether it still is.
    qint64 availableGeneration = 0;
    mutable QStringList offeredLines;
    mutable bool linesMade = true;
    mutable bool linesShown = false;
    RecordDisposal disposal;
    QHash<QString, MQFileInfo*> filesShared;
    // The size of each shared file as the peer was last told it.
    QHash<QString, qint64> announcedSizes;
    // Files to share are read here before they join filesShared.
    ShareScan sharing;
};
