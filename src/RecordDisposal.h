#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class MQFileInfo;

// Frees records a slice at a time on the event loop, so that letting go of a
// large catalogue never holds up the window; what is left when it goes is
// freed with it.
class RecordDisposal : public QObject
{
    Q_OBJECT

public:
    static constexpr int SliceRecords = 2000;

    explicit RecordDisposal(QObject* parent = nullptr);
    ~RecordDisposal() override;

    // Takes the records over; nothing else may hold them from now on.
    void dispose(const QList<MQFileInfo*>& records);
    int pending() const { return waiting.size(); }

private:
    void freeSlice();

    QList<MQFileInfo*> waiting;
    QTimer slices;
};
