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
    // The catalogue a list was read against: none yet (see parse).
    static constexpr qint64 NotMerged = -1;

    // What a list is read against, taken in the node's thread: the catalogue
    // before (a copy that shares its records, which only that thread frees,
    // and only once the reading is over), its generation, and how many
    // records the catalogue may hold (see OfferBudget).
    struct Basis
    {
        QHash<QString, MQFileInfo*> previous;
        qint64 generation = NotMerged;
        int room = MaxFiles;
        // The window shows this peer's files: their lines come with the list.
        bool withLines = false;
    };

    // Reads items ("name/:/size" each) against the catalogue before, in one
    // pass that needs nothing of the node's thread: a file offered again with
    // the same size takes the record of previous, which is only read; the
    // other records are made here (fresh). The records of previous end up in
    // catalogue or displaced. Past room records the list is over budget: it
    // keeps nothing and displaces nothing.
    static OfferedFiles read(const QStringList& items, const QHash<QString, MQFileInfo*>& previous,
                             int room = MaxFiles);
    // The same against a basis, whose generation the list keeps; with its
    // lines when the basis asks for them.
    static OfferedFiles readAgainst(const QStringList& items, const Basis& basis);

    // Reads items against no catalogue, so merge() must follow.
    static OfferedFiles parse(const QStringList& items);
    // Reads a parsed list against previous in the calling thread, as read() would have.
    void merge(const QHash<QString, MQFileInfo*>& previous);

    // The item description of every record, in the catalogue's order: the window's lines.
    static QStringList linesOf(const QHash<QString, MQFileInfo*>& catalogue);

    QHash<QString, MQFileInfo*> catalogue;
    // linesOf(catalogue), when the basis asked for them; else empty.
    QStringList lines;
    // The records of catalogue made for this list, not taken from previous:
    // the ones to free when the list is not taken.
    QList<MQFileInfo*> fresh;
    // Records of the catalogue before that are no longer offered as they
    // were; the caller frees them.
    QList<MQFileInfo*> displaced;
    qint64 basis = NotMerged;
    // Entries without a valid size, and the first of them.
    int malformed = 0;
    QString firstMalformed;
    // Entries past MaxFiles.
    int overBound = 0;
    // More files than the budget left room for: nothing of the list is kept.
    bool overBudget = false;

    // An error line for the log for each kind of entry that was skipped.
    QStringList problems() const;
};
