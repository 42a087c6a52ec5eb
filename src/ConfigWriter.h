#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

// Says, in the thread that asked for the first write (the window's), which
// file a write or a removal could not change.
class ConfigWriteFailures : public QObject
{
    Q_OBJECT

signals:
    void failed(const QString& path);
};

// Writes the peers' configuration files in a thread of its own, one after the
// other in the order asked, so that saving many peers at once (Stop) never
// holds up the window on the disk.
class ConfigWriter
{
public:
    // Keys are "Group/key".
    using Entries = QList<QPair<QString, QVariant>>;
    // What waits to be done to a file.
    enum class Pending { Nothing, Write, Removal };

    // Replaces the file at path with entries, soon.
    static void write(const QString& path, const Entries& entries);
    // Removes the file at path, soon, after the writes asked before.
    static void remove(const QString& path);
    // What the newest request for path that may not be done yet asks for,
    // with its entries for a write; Nothing when the file is as last written.
    static Pending pending(const QString& path, Entries& entries);
    // Returns once every write asked for so far is on the disk.
    static void waitForDone();

    // Tells of the writes and removals that failed.
    static ConfigWriteFailures* failures();
};
