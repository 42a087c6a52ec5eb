#include "MQFileInfo.h"

#include <QRegularExpression>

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
    // Decimal digits with an optional minus, nothing around them.
    static const QRegularExpression decimal("^-?[0-9]+$");
    bool parsed = decimal.match(text).hasMatch();
    const qint64 value = parsed ? text.toLongLong(&parsed, 10) : 0;
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}
