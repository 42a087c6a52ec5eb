// Records let go by a catalogue are freed a slice at a time on the event
// loop, never all at once, and none outlives the disposal.
#include <QPointer>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include "MQFileInfo.h"
#include "RecordDisposal.h"

namespace {
QList<MQFileInfo*> records(int count)
{
    QList<MQFileInfo*> made;
    for (int i = 0; i < count; ++i)
        made.append(new MQFileInfo(QStringList{QString("f%1").arg(i), "1"}));
    return made;
}

QList<QPointer<MQFileInfo>> watch(const QList<MQFileInfo*>& made)
{
    QList<QPointer<MQFileInfo>> watched;
    for (MQFileInfo* record : made)
        watched.append(record);
    return watched;
}

int alive(const QList<QPointer<MQFileInfo>>& watched)
{
    return int(std::count_if(watched.cbegin(), watched.cend(), [](const QPointer<MQFileInfo>& p) { return !p.isNull(); }));
}
}

class tst_RecordDisposal : public QObject
{
    Q_OBJECT

private slots:
    void freedInSlices();
    void restFreedWithIt();
    void containersReleasedRecordsKept();
};

void tst_RecordDisposal::freedInSlices()
{
    constexpr int Count = RecordDisposal::SliceRecords * 2 + 7;
    RecordDisposal disposal;
    const QList<MQFileInfo*> made = records(Count);
    const auto watched = watch(made);
    disposal.dispose(made);
    disposal.dispose({});
    // Nothing is freed inside the call that lets them go.
    QCOMPARE(alive(watched), Count);
    QCOMPARE(disposal.pending(), Count);
    QCoreApplication::processEvents();
    QVERIFY2(alive(watched) >= Count - RecordDisposal::SliceRecords, "more than a slice freed in one pass");
    QTRY_COMPARE(alive(watched), 0);
    QCOMPARE(disposal.pending(), 0);
    // Later records go the same way.
    const auto later = watch(records(3));
    QList<MQFileInfo*> laterRecords;
    for (const auto& record : later)
        laterRecords.append(record.data());
    disposal.dispose(laterRecords);
    QTRY_COMPARE(alive(later), 0);
}

void tst_RecordDisposal::restFreedWithIt()
{
    auto disposal = std::make_unique<RecordDisposal>();
    const QList<MQFileInfo*> made = records(RecordDisposal::SliceRecords + 1);
    const auto watched = watch(made);
    disposal->dispose(made);
    disposal.reset();
    QCOMPARE(alive(watched), 0);
}

// The containers of a replaced catalogue go off this thread; the records they
// held are not theirs to free.
void tst_RecordDisposal::containersReleasedRecordsKept()
{
    RecordDisposal disposal;
    const QList<MQFileInfo*> made = records(RecordDisposal::LargeCatalogue);
    const auto watched = watch(made);
    QHash<QString, MQFileInfo*> catalogue;
    QStringList lines;
    for (MQFileInfo* record : made) {
        catalogue.insert(record->getRemName(), record);
        lines << MQFileInfo::item(record->getRemName(), record->getRemSize());
    }
    disposal.release(catalogue, lines, 0);
    catalogue.clear();
    lines.clear();
    // The release starts after the current event, in the pool.
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(alive(watched), made.size());
    qDeleteAll(made);
}

QTEST_GUILESS_MAIN(tst_RecordDisposal)
#include "tst_RecordDisposal.moc"
