#include "MQFileInfo.h"

MQFileInfo::MQFileInfo(const QString& file)
    : QObject(nullptr)
    , QFileInfo(file)
{
}

MQFileInfo::MQFileInfo(const QStringList& desc)
    : QObject(nullptr)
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
    bool parsed = false;
    const qint64 value = text.toLongLong(&parsed, 10);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}
