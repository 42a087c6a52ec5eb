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
    if (size < 0)
        return name + FieldSeparator + QString::number(size);
    // Written into one string of its final length: the window makes one of
    // these for every file a peer offers, a hundred thousand at a time.
    constexpr int MaxDigits = 20;
    QChar digits[MaxDigits];
    int count = 0;
    quint64 value = quint64(size);
    do {
        digits[count++] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    } while (value != 0);
    const int separatorLength = int(qstrlen(FieldSeparator));
    QString line(name.size() + separatorLength + count, Qt::Uninitialized);
    QChar* out = std::copy(name.cbegin(), name.cend(), line.data());
    for (int i = 0; i < separatorLength; ++i)
        *out++ = QLatin1Char(FieldSeparator[i]);
    while (count > 0)
        *out++ = digits[--count];
    return line;
}
