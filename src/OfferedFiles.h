#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class MQFileInfo;

// A peer's item list read into the catalogue of what it offers now. The list
// replaces the catalogue before it, so a peer cannot pile up records by
// sending list after list; a file offered again with the same size keeps its
// record, and with it the copy already downloaded.
struct OfferedFiles
{
    // A catalogue is held in memory and listed in the window: past this many
    // files a list is cut.
    static constexpr int MaxFiles = 100000;
    // How much of a malformed entry is kept to quote.
    static constexpr int MaxQuotedChars = 200;

    // Reads items ("name/:/size" each) against the catalogue before; the
    // records of previous end up in catalogue or displaced. The same as
    // parse, then merge.
    static OfferedFiles read(const QStringList& items, const QHash<QString, MQFileInfo*>& previous);

    // The part that needs nothing of the node, so a large list can be read
    // in the thread that received it: the records are made in the calling
    // thread.
    static OfferedFiles parse(const QStringList& items);
    // The rest, with the node's catalogue before: it touches only the
    // records of previous.
    void merge(const QHash<QString, MQFileInfo*>& previous);

    QHash<QString, MQFileInfo*> catalogue;
    // The item description of every record of catalogue, in its order: the
    // window's lines, made once here rather than on every showing.
    QStringList lines;
    // Records of the catalogue before that are no longer offered as they
    // were; the caller frees them.
    QList<MQFileInfo*> displaced;
    // Entries without a valid size, and the first of them.
    int malformed = 0;
    QString firstMalformed;
    // Entries past MaxFiles.
    int overBound = 0;

    // An error line for the log for each kind of entry that was skipped.
    QStringList problems() const;
};
