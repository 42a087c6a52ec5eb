#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class MQFileInfo;

// Lets go of a large catalogue without holding up the window: its records a
// slice at a time on the event loop (what is left when it goes is freed with
// it), the containers that held them in a thread of the pool. Once a large
// catalogue has come or gone, the memory freed is handed back to the system.
class RecordDisposal : public QObject
{
    Q_OBJECT

public:
    static constexpr int SliceRecords = 2000;
    // Past this many entries, what a change of catalogue freed is worth handing back.
    static constexpr int LargeCatalogue = 10000;

    explicit RecordDisposal(QObject* parent = nullptr);
    ~RecordDisposal() override;

    // Takes the records over; nothing else may hold them from now on.
    void dispose(const QList<MQFileInfo*>& records);
    int pending() const { return waiting.size(); }
    // Frees the containers of a catalogue replaced by one of newSize entries
    // (not its records) off this thread, after the current event.
    void release(QHash<QString, MQFileInfo*> catalogue, QStringList lines, int newSize);

private:
    void freeSlice();
    // After the current event, whose arguments may hold much of what was freed.
    void returnFreedMemoryLater();

    QList<MQFileInfo*> waiting;
    bool largeWaiting = false;
    QTimer slices;
};
