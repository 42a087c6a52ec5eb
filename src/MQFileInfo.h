#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

// One file in a node's catalogues: a local file by its path, or a file the peer
// offers by the name and size it announced (and, once fetched, the local copy).
class MQFileInfo : public QObject, public QFileInfo
{
    Q_OBJECT

public:
    explicit MQFileInfo(const QString& file);
    // A local record from a file already read elsewhere: it keeps what was
    // read (size, existence) without asking the disk again.
    explicit MQFileInfo(const QFileInfo& stated);
    explicit MQFileInfo(const QStringList& desc);
    ~MQFileInfo() override;

    QString getRemName() const;
    qint64 getRemSize() const;

    // A file as lists and the log name it: "name/:/size".
    static QString item(const QString& name, qint64 size);

    // Reads a size field: ASCII decimal digits and nothing else; anything else is 0.
    static qint64 parseSize(const QString& text, bool* ok = nullptr);

private:
    qint64 remoteSize = 0;
    QString remoteName;
};
