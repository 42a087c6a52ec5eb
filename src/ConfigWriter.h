#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Writes the peers' configuration files in a thread of its own, one after the
// other in the order asked, so that saving many peers at once (Stop) never
// holds up the window on the disk.
class ConfigWriter
{
public:
    // Keys are "Group/key".
    using Entries = QList<QPair<QString, QVariant>>;

    // Replaces the file at path with entries, soon.
    static void write(const QString& path, const Entries& entries);
    // The entries of the newest write to path that may not be on the disk
    // yet; false when none is waiting, and the file is as last written.
    static bool pending(const QString& path, Entries& entries);
    // Returns once every write asked for so far is on the disk.
    static void waitForDone();
};
