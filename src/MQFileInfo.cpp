#include "MQFileInfo.h"

#include "Messages.h"

#include <algorithm>

MQFileInfo::MQFileInfo(const QString& file)
    : QObject(nullptr)
    , QFileInfo(file)
{
}

MQFileInfo::MQFileInfo(const QFileInfo& stated)
    : QObject(nullptr)
    , QFileInfo(stated)
{
}

namespace {
// The file part of every offered record until it is downloaded: one shared
// value, so that a record of a peer's list does not carry a file information
// of its own (several hundred bytes) that it never uses.
const QFileInfo& noLocalFile()
{
    static const QFileInfo none;
    return none;
}
}

MQFileInfo::MQFileInfo(const QStringList& desc)
    : QObject(nullptr)
    , QFileInfo(noLocalFile())
{
    if (!desc.isEmpty())
        remoteName = desc.at(0);
    if (desc.size() > 1)
        remoteSize = parseSize(desc.at(1));
}

MQFileInfo::~MQFileInfo() = default;

QString MQFileInfo::getRemName() const
{
    return remoteName;
}

qint64 MQFileInfo::getRemSize() const
{
    return remoteSize;
}

qint64 MQFileInfo::parseSize(const QString& text, bool* ok)
{
    // Decimal digits and nothing else: no sign, no space, no line end.
    bool parsed = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= '0' && c <= '9'; });
    const qint64 value = parsed ? text.toLongLong(&parsed, 10) : 0;
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}

QString MQFileInfo::item(const QString& name, qint64 size)
{
    return name + FieldSeparator + QString::number(size);
}
