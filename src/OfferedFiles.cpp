#include "OfferedFiles.h"

#include <QVector>
#include <QtConcurrent>

#include <utility>

#include "MQFileInfo.h"
#include "Messages.h"

OfferedFiles OfferedFiles::readAgainst(const QStringList& items, const Basis& basis)
{
    OfferedFiles result = read(items, basis.previous, basis.room);
    result.basis = basis.generation;
    // Made here, where the records are at hand: in the window's thread they
    // would cost a cache miss or three each.
    if (basis.withLines)
        result.lines = linesOf(result.catalogue);
    return result;
}

OfferedFiles OfferedFiles::read(const QStringList& items, const QHash<QString, MQFileInfo*>& previous, int room)
{
    OfferedFiles result;
    // Past MaxFiles a list is cut; short of it, the budget refuses the list whole.
    const int bound = qBound(0, room, int(MaxFiles));
    QHash<QString, MQFileInfo*>& offered = result.catalogue;
    for (const QString& desc : items) {
        const QStringList parts = itemFields(desc);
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
        MQFileInfo* listed = offered.value(name, nullptr);
        if (!listed && offered.size() >= bound) {
            if (bound < MaxFiles) {
                result.overBudget = true;
                break;
            }
            ++result.overBound;
            continue;
        }
        MQFileInfo* old = previous.value(name, nullptr);
        // A name listed twice: the later entry wins.
        if (listed && listed != old)
            delete listed;
        if (old && old->getRemSize() == size) {
            // Keyed by the record's own name, so the key costs nothing more.
            offered.insert(old->getRemName(), old);
        } else {
            auto* record = new MQFileInfo(parts);
            offered.insert(record->getRemName(), record);
        }
    }
    for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
        if (previous.value(it.key(), nullptr) != it.value())
            result.fresh.append(it.value());
    }
    if (result.overBudget) {
        qDeleteAll(result.fresh);
        result.fresh.clear();
        offered.clear();
        return result;
    }
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (offered.value(it.key(), nullptr) != it.value())
            result.displaced.append(it.value());
    }
    return result;
}

OfferedFiles OfferedFiles::parse(const QStringList& items)
{
    return read(items, QHash<QString, MQFileInfo*>());
}

void OfferedFiles::merge(const QHash<QString, MQFileInfo*>& previous)
{
    // Only values are replaced, so the order of catalogue stays.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        MQFileInfo* old = it.value();
        auto found = catalogue.find(it.key());
        if (found != catalogue.end() && found.value()->getRemSize() == old->getRemSize()) {
            delete found.value();
            found.value() = old;
        } else {
            displaced.append(old);
        }
    }
    fresh.clear();
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
        if (previous.value(it.key(), nullptr) != it.value())
            fresh.append(it.value());
    }
}

QStringList OfferedFiles::linesOf(const QHash<QString, MQFileInfo*>& catalogue)
{
    // Each line costs a cache miss or three (the entry, its name, its
    // record), so a large catalogue's lines are made by the threads of the
    // pool, a block each, while the caller waits.
    constexpr int LinesPerBlock = 8192;
    QVector<const MQFileInfo*> records;
    records.reserve(catalogue.size());
    for (const MQFileInfo* record : catalogue)
        records.append(record);
    QVector<QString> made(records.size());
    const auto makeBlock = [&](int first) {
        const int end = qMin(first + LinesPerBlock, records.size());
        for (int i = first; i < end; ++i)
            made[i] = MQFileInfo::item(records.at(i)->getRemName(), records.at(i)->getRemSize());
    };
    QVector<int> blocks;
    for (int first = 0; first < records.size(); first += LinesPerBlock)
        blocks.append(first);
    if (blocks.size() > 1)
        QtConcurrent::blockingMap(blocks, makeBlock);
    else if (!blocks.isEmpty())
        makeBlock(0);
    QStringList lines;
    lines.reserve(made.size());
    for (QString& line : made)
        lines.append(std::move(line));
    return lines;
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
