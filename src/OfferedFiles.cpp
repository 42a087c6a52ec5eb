#include "OfferedFiles.h"

#include "MQFileInfo.h"
#include "Messages.h"

OfferedFiles OfferedFiles::read(const QStringList& items, const QHash<QString, MQFileInfo*>& previous)
{
    OfferedFiles result = parse(items);
    result.merge(previous);
    return result;
}

OfferedFiles OfferedFiles::parse(const QStringList& items)
{
    OfferedFiles result;
    QHash<QString, MQFileInfo*>& offered = result.catalogue;
    for (const QString& desc : items) {
        const QStringList parts = desc.split(FieldSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
        // A size that is no 64-bit decimal would be taken as 0, and its
        // download would end in an empty file.
        bool parsed = false;
        const qint64 size = parts.size() >= 2 ? MQFileInfo::parseSize(parts.at(1), &parsed) : -1;
        if (!parsed || size < 0) {
            if (result.malformed++ == 0)
                result.firstMalformed = desc.left(MaxQuotedChars);
            continue;
        }
        const QString& name = parts.at(0);
        if (offered.size() >= MaxFiles && !offered.contains(name)) {
            ++result.overBound;
            continue;
        }
        // A name listed twice: the later entry wins.
        delete offered.value(name, nullptr);
        offered.insert(name, new MQFileInfo(parts));
    }
    result.lines.reserve(offered.size());
    for (const MQFileInfo* record : qAsConst(offered))
        result.lines.append(record->getRemName() + FieldSeparator + QString::number(record->getRemSize()));
    return result;
}

void OfferedFiles::merge(const QHash<QString, MQFileInfo*>& previous)
{
    // Only values are replaced, so the order of catalogue, and with it
    // lines, stays; a record kept has the name and size of its line.
    QHash<QString, MQFileInfo*>& offered = catalogue;
    for (MQFileInfo* old : previous) {
        MQFileInfo* fresh = offered.value(old->getRemName(), nullptr);
        if (fresh && fresh->getRemSize() == old->getRemSize()) {
            offered.insert(old->getRemName(), old);
            delete fresh;
        } else {
            displaced.append(old);
        }
    }
}

QStringList OfferedFiles::problems() const
{
    QStringList lines;
    if (malformed > 0)
        lines << QString("ERROR: %1 item(s) without a valid size skipped, the first: ").arg(malformed) + firstMalformed;
    if (overBound > 0)
        lines << QString("ERROR: The peer offers more than %1 files; %2 more skipped.").arg(MaxFiles).arg(overBound);
    return lines;
}
