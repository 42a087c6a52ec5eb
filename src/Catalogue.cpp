#include "Catalogue.h"

#include <QFile>

#include <utility>

#include "MQFileInfo.h"
#include "Messages.h"
#include "OfferBudget.h"

Catalogue::Catalogue(QObject* parent)
    : QObject(parent)
{
    connect(&sharing, &ShareScan::scanned, this, &Catalogue::filesScanned);
}

Catalogue::~Catalogue()
{
    OfferBudget::change(filesAvailable.size(), 0);
    qDeleteAll(filesAvailable);
    qDeleteAll(filesShared);
}

void Catalogue::share(const QStringList& paths)
{
    QStringList known;
    known.reserve(filesShared.size());
    for (const MQFileInfo* record : qAsConst(filesShared))
        known.append(record->absoluteFilePath());
    sharing.scan(known, paths);
}

void Catalogue::insertShared(const QFileInfo& info)
{
    // Nothing but the catalogue holds a record, so the one it replaces goes now.
    MQFileInfo* old = filesShared.value(info.fileName(), nullptr);
    filesShared.insert(info.fileName(), new MQFileInfo(info));
    delete old;
}

void Catalogue::filesScanned(const QList<QFileInfo>& known, const QList<QFileInfo>& added)
{
    for (const QFileInfo& info : known) {
        // Unless a later share put another file under that name meanwhile.
        const MQFileInfo* record = filesShared.value(info.fileName(), nullptr);
        if (record && record->absoluteFilePath() == info.absoluteFilePath())
            insertShared(info);
    }
    QList<QFileInfo> missing;
    for (const QFileInfo& info : added) {
        if (info.exists())
            insertShared(info);
        else
            missing.append(info);
    }
    emit scanned(missing);
}

QList<QPair<QString, QString>> Catalogue::sharedPaths() const
{
    QList<QPair<QString, QString>> files;
    for (const MQFileInfo* record : qAsConst(filesShared))
        files.append({record->fileName(), record->absoluteFilePath()});
    // Files still being read were shared all the same.
    for (const QString& path : sharing.pendingAdded()) {
        const QFileInfo file(path);
        files.append({file.fileName(), file.absoluteFilePath()});
    }
    return files;
}

QStringList Catalogue::announce()
{
    announcedSizes.clear();
    QStringList items;
    for (const MQFileInfo* record : qAsConst(filesShared)) {
        announcedSizes.insert(record->fileName(), record->size());
        items.append(MQFileInfo::item(record->fileName(), record->size()) + ItemSeparator);
    }
    return items;
}

QString Catalogue::cannotServe(const QString& name) const
{
    // The peer reads exactly the size it was told: a file that cannot be
    // read, or that has another size now, is not sent at all. The record
    // keeps the size it was listed with.
    const MQFileInfo* record = filesShared.value(name, nullptr);
    if (!record)
        return QString();
    const QString path = record->absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "ERROR: Cannot read " + path + ": " + file.errorString() + "; nothing sent.";
    const qint64 announced = announcedSize(name);
    if (file.size() != announced)
        return "ERROR: " + path + " is " + QString::number(file.size()) + " bytes now, the peer was told "
            + QString::number(announced) + "; nothing sent. Share it again to send it.";
    return QString();
}

OfferedFiles::Basis Catalogue::offerBasis() const
{
    OfferedFiles::Basis basis;
    basis.previous = filesAvailable;
    basis.generation = availableGeneration;
    basis.room = int(qMin<qint64>(OfferedFiles::MaxFiles, OfferBudget::roomFor(filesAvailable.size())));
    basis.withLines = linesShown;
    return basis;
}

OfferedFiles Catalogue::readOffer(OfferedFiles list, const QStringList& items)
{
    if (list.basis == OfferedFiles::NotMerged) {
        list.merge(filesAvailable);
        list.lines.clear();
    } else if (list.basis != availableGeneration) {
        // Records it took from the catalogue of then may be gone: only its own are touched.
        disposal.dispose(list.fresh);
        list = OfferedFiles::read(items, filesAvailable);
    }
    // Another peer's list may have come in since the room was taken.
    if (!list.overBudget && list.catalogue.size() > OfferBudget::roomFor(filesAvailable.size())) {
        list.overBudget = true;
        disposal.dispose(list.fresh);
    }
    if (list.overBudget) {
        list.catalogue.clear();
        list.lines.clear();
        list.fresh.clear();
        list.displaced.clear();
        return list;
    }
    setAvailable(list);
    return list;
}

void Catalogue::setAvailable(OfferedFiles& list)
{
    OfferBudget::change(filesAvailable.size(), list.catalogue.size());
    // The catalogue before was made in another thread: freeing it here would
    // cost the window a cache miss or more for each of its entries.
    disposal.release(std::exchange(filesAvailable, list.catalogue), std::exchange(offeredLines, list.lines),
                     list.catalogue.size());
    ++availableGeneration;
    linesMade = list.catalogue.size() == list.lines.size();
    disposal.dispose(list.displaced);
    list.displaced.clear();
}

QStringList Catalogue::availableLines() const
{
    linesShown = true;
    if (!linesMade) {
        offeredLines = OfferedFiles::linesOf(filesAvailable);
        linesMade = true;
    }
    return offeredLines;
}

void Catalogue::setDownloaded(const QString& name, const QString& path)
{
    if (MQFileInfo* record = filesAvailable.value(name, nullptr))
        record->setFile(path);
}

QString Catalogue::receivedFile(const QString& name) const
{
    // An offered file has a local path only once a download has stored it.
    const MQFileInfo* record = filesAvailable.value(name, nullptr);
    if (!record || record->filePath().isEmpty())
        return QString();
    const QString path = record->absoluteFilePath();
    return QFileInfo::exists(path) ? path : QString();
}

QStringList Catalogue::sharedLines() const
{
    QStringList lines;
    for (const MQFileInfo* record : filesShared)
        lines.append(MQFileInfo::item(record->fileName(), record->size()));
    return lines;
}
