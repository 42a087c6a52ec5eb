/*
 * Counts records across catalogues against one shared limit.
 */
#include "OfferBudget.h"

qint64 OfferBudget::inUse = 0;
qint64 OfferBudget::maxRecords = OfferBudget::DefaultLimit;

qint64 OfferBudget::roomFor(qint64 held)
{
    // Clamped to 0 when others exceed the limit.
    return qMax<qint64>(0, maxRecords - (inUse - held));
}

void OfferBudget::change(qint64 from, qint64 to)
{
    inUse += to - from;
}
