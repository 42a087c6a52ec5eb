#include "ChecksumExchange.h"

#include "MQFileInfo.h"
#include "Thread.h"

ChecksumExchange::ChecksumExchange(QObject* parent)
    : QObject(parent)
{
}

bool ChecksumExchange::hasRoom(const QString& file)
{
    if (!runner.isFull())
        return true;
    emit said(QString("ERROR: %1 checksums already wait; %2 not checked.").arg(ChecksumRunner::MaxWaiting).arg(file),
              ERROR, NODE);
    return false;
}

void ChecksumExchange::add(Thread* worker, const MQFileInfo* record, bool compare)
{
    // An offered file gets a local path only when it is downloaded: the
    // worker's "cannot open" then needs the name of what is missing.
    const QString neverFetched = compare && record->filePath().isEmpty() ? record->getRemName() : QString();
    connect(worker, &Thread::crc, this,
            [this, compare, neverFetched](const QString& name, const QString& sum, const QString& remSum) {
                if (sum.isEmpty() && !neverFetched.isEmpty() && !stopped)
                    emit said(notDownloadedText(neverFetched), ERROR, NONE);
                if (!done(sum))
                    return;
                if (!compare) {
                    emit answer(name, sum);
                    return;
                }
                for (const QString& line : ChecksumRunner::comparison(name, sum, remSum))
                    emit said(line, INFO, NODE);
            });
    runner.add(worker);
}

bool ChecksumExchange::done(const QString& sum)
{
    if (stopped)
        return false;
    runner.done();
    // An empty sum: the file could not be read whole, and the worker said why.
    return !sum.isEmpty();
}

void ChecksumExchange::stop()
{
    stopped = true;
    runner.stop();
}

QString ChecksumExchange::notDownloadedText(const QString& name)
{
    return "ERROR: " + name + " has not been downloaded here in this run: there is no copy to compare.";
}
