#include "RecordDisposal.h"

#include "MQFileInfo.h"

RecordDisposal::RecordDisposal(QObject* parent)
    : QObject(parent)
{
    // One slice per pass of the event loop, between the window's own events.
    slices.setInterval(0);
    connect(&slices, &QTimer::timeout, this, &RecordDisposal::freeSlice);
}

RecordDisposal::~RecordDisposal()
{
    qDeleteAll(waiting);
}

void RecordDisposal::dispose(const QList<MQFileInfo*>& records)
{
    if (records.isEmpty())
        return;
    waiting += records;
    slices.start();
}

void RecordDisposal::freeSlice()
{
    for (int i = 0; i < SliceRecords && !waiting.isEmpty(); ++i)
        delete waiting.takeLast();
    if (waiting.isEmpty())
        slices.stop();
}
