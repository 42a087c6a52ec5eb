#include "RecordDisposal.h"

#include <QThreadPool>

#include <functional>
#include <utility>

#include "MQFileInfo.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Memory one thread frees of blocks another thread made stays with the
// allocator, in pages still counted as ours, until it is asked to let go.
void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void inPool(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}
}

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
    largeWaiting = largeWaiting || records.size() >= LargeCatalogue;
    slices.start();
}

void RecordDisposal::freeSlice()
{
    for (int i = 0; i < SliceRecords && !waiting.isEmpty(); ++i)
        delete waiting.takeLast();
    if (!waiting.isEmpty())
        return;
    slices.stop();
    if (std::exchange(largeWaiting, false))
        inPool(returnFreedMemory);
}

void RecordDisposal::release(QHash<QString, MQFileInfo*> catalogue, QStringList lines, int newSize)
{
    const bool large = qMax(catalogue.size(), newSize) >= LargeCatalogue;
    if (catalogue.isEmpty() && lines.isEmpty() && !large)
        return;
    QTimer::singleShot(0, this, [catalogue = std::move(catalogue), lines = std::move(lines), large]() mutable {
        inPool([catalogue = std::move(catalogue), lines = std::move(lines), large]() mutable {
            catalogue = QHash<QString, MQFileInfo*>();
            lines = QStringList();
            if (large)
                returnFreedMemory();
        });
    });
}
