#pragma once

#include <QObject>
#include <QString>

#include "ChecksumRunner.h"
#include "Messages.h"

class MQFileInfo;
class Thread;

// What becomes of a node's checksums: each is summed by a worker, one at a
// time (ChecksumRunner), and its sum either answers the peer that asked for it
// or is compared with the peer's, the outcome logged.
class ChecksumExchange : public QObject
{
    Q_OBJECT

public:
    explicit ChecksumExchange(QObject* parent = nullptr);

    // False, with a line saying so, when too many checksums wait already and
    // the one of file is not made.
    bool hasRoom(const QString& file);
    // worker (not started) sums record: to answer the peer, or with compare
    // to set beside the peer's sum, which the worker carries.
    void add(Thread* worker, const MQFileInfo* record, bool compare);
    // No sum is used any more (the node goes); those that wait are freed unstarted.
    void stop();

    // The line beside the checksum worker's "Cannot open the file!" when the
    // file compared was never downloaded.
    static QString notDownloadedText(const QString& name);

signals:
    // A line for the node's log.
    void said(const QString& message, MTYPE type, MSNDR sender);
    // Our sum of name, for the peer that asked for it.
    void answer(const QString& name, const QString& sum);

private:
    // The running worker is over; true when its sum is there to use.
    bool done(const QString& sum);

    ChecksumRunner runner;
    bool stopped = false;
};
