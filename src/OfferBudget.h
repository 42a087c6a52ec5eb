#pragma once

#include <QtGlobal>

// How many offered files all peers' catalogues hold together. Every record
// is held in memory, and a list costs its sender next to nothing, so the
// program takes at most Limit of them from all peers at once; each node's
// catalogue draws on this one count. Used from the window's thread only.
class OfferBudget
{
public:
    static constexpr qint64 DefaultLimit = 1000000;

    // Records a catalogue that holds held now may hold instead.
    static qint64 roomFor(qint64 held);
    // A catalogue went from one size to another (to 0 when it goes).
    static void change(qint64 from, qint64 to);
    static qint64 used() { return inUse; }
    static qint64 limit() { return maxRecords; }
    // A smaller budget, to see what happens at its edge without a million records.
    static void setLimit(qint64 records) { maxRecords = records; }

private:
    static qint64 inUse;
    static qint64 maxRecords;
};
