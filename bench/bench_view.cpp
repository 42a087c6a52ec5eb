// Prints the longest stall of the window's event loop while the node view
// shows many files, and the memory such a view takes:
//   1-6  a peer offers 1 000, 10 000 or 100 000 files, with the peer selected
//        while its list arrives, or selected once the list is in;
//   7    progress messages and the end of a download while 100 000 rows are shown;
//   8    scrolling from the top to the bottom of 100 000 rows, in 1 000 steps
//        as when the scroll bar's thumb is dragged;
//   9    the user sharing 10 000 files with a peer (dropped onto "Shared by me");
//   10-11 a peer offering 99 999 files sends its list again with one more
//        (as it does each time it shares one), its view not shown or shown;
//   12-13 the resident memory that one peer's list of 100 000 files takes, and
//        twenty peers' lists of 100 000 files each.
// A repeating precise timer ticks all the time; how late a tick comes is how
// long the loop could not answer the user.
//
// Every scenario runs in a process of its own, so that one which freezes the
// window is cut off after VIEW_CAP_S seconds (default 60) and reported as
// "> N s", and every memory figure starts from a fresh program. The peer is a
// fake one on 127.0.0.2:7001, so this needs a network namespace of its own:
// run bench/view, not this.
//
// Usage: bench_view [scenario number ...]   (all by default)
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "FakePeer.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "StallMeter.h"

namespace {

// main() decides PASS or MISS on this value alone, while the aim below is only printed in the
// header line.
constexpr double StallGoalMs = 100.0;
constexpr double StallAimMs = 50.0;
// offer() spells the figure 64 out in its verdict text, so a new goal has to be written there too.
constexpr double MemoryGoalMiB = 64.0;
constexpr int DefaultCapS = 60;

constexpr int ShownFiles = 100000;
constexpr int SharedFiles = 10000;
constexpr qint64 DownloadBytes = 64LL * 1024 * 1024;
constexpr int ProgressMessages = 20;
// Twenty rounds with this gap spread the messages over about one second.
constexpr int ProgressGapMs = 50;
// After the last change the loop still has the painting to do.
constexpr int SettleMs = 1000;
// Upper limit of one wait, not a delay. Waits of four times this, 120 s, outlast the default cap
// of 60 s, so there the parent's cut-off comes first unless VIEW_CAP_S is raised.
constexpr int SetupWaitMs = 30000;
constexpr int ConnectWaitMs = 5000;
constexpr int HelloIntervalMs = 5000;
constexpr int ScrollSteps = 1000;
// The length of the second list in resend(); the first one has 99 999 items.
constexpr int ResentFiles = 100000;
constexpr int ListPeers = 20;
constexpr double OneListGoalMiB = 32.0;
constexpr double ListsGoalMiB = 512.0;

const QHostAddress PeerAddress("127.0.0.2");

// Runs the event loop by hand until done() holds or the time is up. done() is asked between slices
// of about 10 ms, so it must be cheap and free of lasting effects. A handler that blocks is not
// interrupted, and the call can then return well after timeoutMs.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    // No exec() runs in the child, and processEvents() leaves objects given to deleteLater()
    // waiting. Without this line they would pile up and distort the counts of bars and the memory
    // figures.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Asked once more, so that a condition met in the last slice, or by the deletions just made,
    // still counts.
    return done();
}

// The condition never holds, so the loop is served for the full time.
void spin(int ms)
{
    spinUntil([] { return false; }, ms);
}

// Resident memory of this process, or -1 when it cannot be read. The kernel gives the figure in
// kB: a line "VmRSS:   204800 kB" loses its key, is trimmed, and its first word divided by 1024
// gives 200 MiB.
double residentMiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Builds name/:/size/;/ records, such as "photo-000042.jpg/:/100042/;/" for i = 42. An extra name
// takes the place of photo-000000 and goes last, so the list has count items either way and
// callers can wait for exactly that number.
QByteArray itemList(int count, const QString& extraName = QString(), qint64 extraSize = 0)
{
    QByteArray list;
    // A photo record is 28 bytes long (16 for the name, 3, 6 and 3), and the extra ones used here
    // are shorter, so 32 per item avoids growing the buffer on the way.
    list.reserve(count * 32);
    for (int i = extraName.isEmpty() ? 0 : 1; i < count; ++i)
        list += "photo-" + QByteArray::number(i).rightJustified(6, '0') + ".jpg/:/" + QByteArray::number(100000 + i)
            + "/;/";
    if (!extraName.isEmpty())
        list += extraName.toUtf8() + "/:/" + QByteArray::number(extraSize) + "/;/";
    return list;
}

// One run of one scenario, in its own process.
class Scenario
{
public:
    // The lists are looked up by object name, and findChild() gives null for a name the window
    // does not use, so renaming a list in the window means renaming it here.
    Scenario(MainWindow& window, const QString& scratch)
        : window(window)
        , scratch(scratch)
        , mgr(window.manager())
        , nodeList(window.findChild<QListWidget*>("nodeList"))
        , localList(window.findChild<QListWidget*>("localList"))
        , remoteList(window.findChild<QListWidget*>("remoteList"))
        , logList(window.findChild<QListWidget*>("logList"))
    {
        // The peer announces itself as peers do, or its node would be put on hold and removed.
        hellos.setInterval(HelloIntervalMs);
        // The lambda uses this without a context object. That holds because the timer is the last
        // member, and so the first destroyed: it cannot fire once the others are gone.
        QObject::connect(&hellos, &QTimer::timeout, [this] { mgr->checkNode(PeerAddress); });
        hellos.start();
    }

    // The figure line; empty stall when setup failed.
    QString offer(int files, bool selectedFirst);
    QString progressAndDownloadEnd();
    QString scroll();
    QString share();
    QString resend(bool shown);
    QString listMemory(int peers);

    // Stays at -1 when a scenario gives up before its measure ends; main() counts a negative stall
    // as a miss.
    double stallMs = -1;

private:
    // Returns an empty string on success and otherwise the reason, which the scenarios pass on as
    // their figure.
    QString connectPeer()
    {
        peer = std::make_unique<FakePeer>(PeerAddress);
        return connect(*peer);
    }
    // A node for the fake peer, connected to it.
    QString connect(FakePeer& fake)
    {
        // The fake must be listening before the node is told of it, as the ping below makes the
        // node connect.
        if (!fake.listen(PeerPort))
            return "the fake peer cannot listen";
        // The count is taken before the announcement, so the wait is for one row more than there
        // was. This lets listMemory() call this for peer after peer.
        const int listed = nodeList->count();
        mgr->checkNode(fake.address());
        if (!spinUntil([&] { return nodeList->count() == listed + 1; }, SetupWaitMs))
            return "the fake peer was never listed";
        mgr->sendPing(fake.address().toString());
        // The comparison is with everything received so far, so it succeeds only if "2" is all
        // that has come in.
        if (!spinUntil([&] { return fake.received() == "2"; }, ConnectWaitMs))
            return "the node did not connect to the fake peer";
        // Emptied so that later searches, for a download request or for item separators, see only
        // what the scenario itself caused.
        fake.clearReceived();
        return QString();
    }
    // Clicks the first row as a user would, so connect() must have listed a node before. The mouse
    // events are delivered before mouseClick() returns, which is why offer() can time the click
    // around this call.
    void clickNode()
    {
        QListWidgetItem* item = nodeList->item(0);
        QTest::mouseClick(nodeList->viewport(), Qt::LeftButton, {}, nodeList->visualItemRect(item).center());
    }
    // Searches from the newest line back, as the wanted one is usually near the end. Comparing the
    // end of the line leaves out whatever prefix the log puts in front.
    bool logged(const QString& suffix) const
    {
        for (int i = logList->count() - 1; i >= 0; --i) {
            if (logList->item(i)->text().endsWith(suffix))
                return true;
        }
        return false;
    }
    // Offers files and shows them, unmeasured.
    QString showOffered(int files, const QString& extraName = QString(), qint64 extraSize = 0)
    {
        const QString failure = connectPeer();
        if (!failure.isEmpty())
            return failure;
        // The list follows the message's leading "1"; the fake sends it as one block.
        peer->send("1" + itemList(files, extraName, extraSize));
        // Waiting for the log line before the click makes sure that the rows come from a list
        // already in.
        if (!spinUntil([&] { return logged("Received items: " + QString::number(files)); }, SetupWaitMs))
            return "the list never arrived";
        clickNode();
        if (!spinUntil([&] { return remoteList->count() == files; }, SetupWaitMs))
            return "the view never showed the list";
        // Lets the painting of the new rows finish, so that it does not fall into the caller's
        // measure.
        spin(SettleMs);
        return QString();
    }
    // Counts the bars that exist now. Pending deletions are carried out first, or bars already
    // given up would be counted too. Item widgets are children of the viewport, hence the search
    // there.
    int barsMade(QListWidget* list) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return list->viewport()->findChildren<QProgressBar*>().size();
    }

    MainWindow& window;
    const QString scratch;
    Manager* mgr;
    QListWidget* nodeList;
    QListWidget* localList;
    QListWidget* remoteList;
    QListWidget* logList;
    StallMeter meter;
    // Stays empty in listMemory(), which keeps its own fakes.
    std::unique_ptr<FakePeer> peer;
    QTimer hellos;
};

// With the peer selected first, the measure covers both the arrival of the list and the making of
// its rows. Otherwise the list comes in unmeasured, and the measure starts just before the click
// that shows it.
QString Scenario::offer(int files, bool selectedFirst)
{
    const QString failure = connectPeer();
    if (!failure.isEmpty())
        return "setup failed: " + failure;
    const QByteArray list = "1" + itemList(files);
    const QString received = "Received items: " + QString::number(files);
    double emptyMiB = 0;
    qint64 clickNs = 0;
    if (selectedFirst) {
        clickNode();
        spin(SettleMs);
        meter.start();
        peer->send(list);
        if (!spinUntil([&] { return remoteList->count() == files; }, SetupWaitMs * 4))
            return "the view never showed the list";
    } else {
        peer->send(list);
        if (!spinUntil([&] { return logged(received); }, SetupWaitMs))
            return "the list never arrived";
        spin(SettleMs);
        // Taken with the list already received but not shown, so the later difference is the cost
        // of the view and not of the list.
        emptyMiB = residentMiB();
        meter.start();
        const qint64 before = nowNs();
        clickNode();
        clickNs = nowNs() - before;
    }
    spin(SettleMs);
    meter.stop();
    stallMs = meter.worst().ms;
    QString figure = QString("%1 rows, %2 bars made").arg(remoteList->count()).arg(barsMade(remoteList));
    if (!selectedFirst) {
        const double shownMiB = residentMiB();
        figure += QString(", the click took %1 ms; memory %2 MiB shown against %3 MiB empty: +%4 MiB")
                      .arg(double(clickNs) / 1e6, 0, 'f', 1)
                      .arg(shownMiB, 0, 'f', 1)
                      .arg(emptyMiB, 0, 'f', 1)
                      .arg(shownMiB - emptyMiB, 0, 'f', 1);
        // The goal is set for 100 000 rows, so smaller runs print no verdict. This one is text
        // only: the exit code of the bench depends on the stall.
        if (files == ShownFiles)
            figure += shownMiB - emptyMiB < MemoryGoalMiB ? " (goal < 64 MiB: PASS)" : " (goal < 64 MiB: MISS)";
    }
    return figure;
}

QString Scenario::progressAndDownloadEnd()
{
    const QString name = "big.bin";
    // The row's text is a record of the list without its closing /;/, here "big.bin/:/67108864".
    // The same text is used for the progress messages, the log search and finding the row.
    const QString item = name + "/:/" + QString::number(DownloadBytes);
    const QString failure = showOffered(ShownFiles, name, DownloadBytes);
    if (!failure.isEmpty())
        return "setup failed: " + failure;
    Node* node = mgr->findNode(PeerAddress);
    const QString target = scratch + "/downloads";
    QDir().mkpath(target);
    // Set before downloadFrom(), so that the file lands in the scratch directory.
    mgr->setTargetDir(PeerAddress.toString(), target);
    // A row in view and one far below it, both moved by progress messages.
    const QString shownItem = remoteList->item(0)->text();
    meter.start();
    for (int i = 1; i <= ProgressMessages; ++i) {
        // Whole-number division gives 4 for i = 1 and 95 for i = 20, so these messages do not
        // reach 100 before the real download starts.
        node->log("TDown", item, PROGRESS, i * 100 / (ProgressMessages + 1));
        node->log("TUploader", shownItem, PROGRESS, i);
        node->log("TDown", shownItem, PROGRESS, i);
        spin(ProgressGapMs);
    }
    mgr->downloadFrom(PeerAddress.toString(), name);
    // The body may go out only once the node has asked for it, with "3big.bin".
    bool done = spinUntil([&] { return peer->received().contains("3" + name.toUtf8()); }, SetupWaitMs);
    if (done) {
        peer->sendBody(DownloadBytes);
        // Both lines must appear. The log is searched as a whole each time, so it does not matter
        // which of them came first.
        done = spinUntil([&] { return logged(PeerAddress.toString() + "/;/" + item); }, SetupWaitMs)
            && spinUntil([&] { return logged("Flushing to hdd."); }, SetupWaitMs);
    }
    spin(SettleMs);
    meter.stop();
    stallMs = meter.worst().ms;
    if (!done)
        return "the download did not end";
    QListWidgetItem* row = remoteList->findItems(item, Qt::MatchExactly).value(0);
    if (!row)
        return "the downloaded file is not shown";
    // Done after the meter has stopped, so the scrolling is not measured. The bar is asked for
    // only once its row is in view, and a row without one is reported as "(none)".
    remoteList->scrollToItem(row);
    spin(SettleMs);
    auto* bar = qobject_cast<QProgressBar*>(remoteList->itemWidget(row));
    return QString("%1 progress messages, download of %2 MiB done; its row %3, its bar at %4 once in view")
        .arg(3 * ProgressMessages + 1)
        .arg(DownloadBytes / (1024 * 1024))
        .arg(remoteList->row(row))
        .arg(bar ? QString::number(bar->value()) : QString("(none)"));
}

// Moves the scroll bar from a timer, so that the event loop can paint and answer between the
// steps, and checks at the end that the last row has its bar.
QString Scenario::scroll()
{
    const QString failure = showOffered(ShownFiles);
    if (!failure.isEmpty())
        return "setup failed: " + failure;
    QScrollBar* bar = remoteList->verticalScrollBar();
    const double beforeMiB = residentMiB();
    int steps = 0;
    QTimer stepper;
    stepper.setInterval(1);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        ++steps;
        // Computed from the step number, so rounding does not add up: step 500 is halfway and step
        // 1000 exactly the maximum. The product is made in 64 bits because a maximum above about
        // 2.1 million, times 1000, would not fit an int.
        bar->setValue(int(qint64(bar->maximum()) * steps / ScrollSteps));
    });
    meter.start();
    const qint64 start = nowNs();
    stepper.start();
    const bool bottom = spinUntil([&] { return bar->value() == bar->maximum(); }, SetupWaitMs * 4);
    // Stopped before the settling time, so that only the work left over from the steps is still
    // measured.
    stepper.stop();
    const qint64 end = nowNs();
    spin(SettleMs);
    meter.stop();
    stallMs = meter.worst().ms;
    if (!bottom)
        return "the bottom was never reached";
    const QListWidgetItem* last = remoteList->item(remoteList->count() - 1);
    return QString("%1 steps (as when the thumb is dragged) to row %2 of %3 in %4 s; %5 bars alive at the bottom, the last row %6; memory +%7 MiB")
        .arg(steps)
        .arg(bar->value())
        .arg(bar->maximum())
        .arg(double(end - start) / 1e9, 0, 'f', 1)
        .arg(barsMade(remoteList))
        .arg(remoteList->itemWidget(const_cast<QListWidgetItem*>(last)) ? "has its bar" : "has NO bar")
        .arg(residentMiB() - beforeMiB, 0, 'f', 1);
}

QString Scenario::share()
{
    const QString failure = connectPeer();
    if (!failure.isEmpty())
        return "setup failed: " + failure;
    const QString dir = scratch + "/shared";
    QDir().mkpath(dir);
    QList<QUrl> urls;
    for (int i = 0; i < SharedFiles; ++i) {
        // Names run from doc-00000.txt to doc-09999.txt. The file object closes, and so writes out
        // its buffer, at the end of each turn, before anything is dropped.
        QFile file(dir + QString("/doc-%1.txt").arg(i, 5, 10, QChar('0')));
        // Sizes run from 0 to 99 bytes, so every hundredth file is empty; for those, writing 0
        // bytes returns 0 and passes the check.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(i % 100, 'x')) != i % 100)
            return "setup failed: cannot write " + file.fileName();
        urls.append(QUrl::fromLocalFile(file.fileName()));
    }
    // Selected and settled before the measure, so that showing the peer is not counted as part of
    // the drop.
    clickNode();
    spin(SettleMs);
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* target = localList->viewport();
    const QPoint at = target->rect().center();
    meter.start();
    const qint64 before = nowNs();
    // A real drag enters a widget before it drops, so both events are sent in that order.
    // sendEvent() returns after the handlers have run, so dropNs is the time spent in them. The
    // events only point to mime, which must outlive both calls.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    const qint64 dropNs = nowNs() - before;
    const bool shown = spinUntil([&] { return localList->count() == SharedFiles; }, SetupWaitMs * 4);
    // The list goes out in the node's worker; its log lines come back to the window.
    const bool sent = spinUntil([&] { return peer->received().count("/;/") == SharedFiles; }, SetupWaitMs * 4);
    spin(SettleMs);
    meter.stop();
    stallMs = meter.worst().ms;
    if (!shown || !sent)
        return QString("%1 of %2 rows shown, %3 items sent")
            .arg(localList->count())
            .arg(SharedFiles)
            .arg(peer->received().count("/;/"));
    return QString("%1 rows shown and %2 items sent to the peer; the drop took %3 ms")
        .arg(localList->count())
        .arg(SharedFiles)
        .arg(double(dropNs) / 1e6, 0, 'f', 1);
}

QString Scenario::resend(bool shown)
{
    // The list again with one more file, as a peer sends it when it shares one more.
    const QString extra = "zz-latest.jpg";
    const QString failure = connectPeer();
    if (!failure.isEmpty())
        return "setup failed: " + failure;
    peer->send("1" + itemList(ResentFiles - 1));
    const QString first = "Received items: " + QString::number(ResentFiles - 1);
    if (!spinUntil([&] { return logged(first); }, SetupWaitMs))
        return "setup failed: the first list never arrived";
    if (shown) {
        clickNode();
        if (!spinUntil([&] { return remoteList->count() == ResentFiles - 1; }, SetupWaitMs))
            return "setup failed: the view never showed the first list";
    }
    // The work for the first list has to be over, or it would be measured as part of the second.
    spin(SettleMs);
    const int rowsBefore = remoteList->count();
    const QString again = "Received items: " + QString::number(ResentFiles);
    // Made before the measure starts: making it is the bench's own work.
    const QByteArray second = "1" + itemList(ResentFiles, extra, 1);
    meter.start();
    peer->send(second);
    // With the view not shown there are no rows to wait for, and the log line alone tells that the
    // list is in.
    const bool arrived = spinUntil([&] { return logged(again) && (!shown || remoteList->count() == ResentFiles); },
                                   SetupWaitMs * 4);
    // Displaced records are freed after the swap; that is measured too.
    spin(SettleMs * 2);
    meter.stop();
    stallMs = meter.worst().ms;
    if (!arrived)
        return "the second list never arrived";
    // The click comes after the meter has stopped: it serves only to check the contents, and its
    // cost is what offer() measures.
    if (!shown) {
        clickNode();
        spinUntil([&] { return remoteList->count() == ResentFiles; }, SetupWaitMs);
    }
    // The size 1 is the one given to itemList() above, so the text to find is "zz-latest.jpg/:/1".
    const bool latest = !remoteList->findItems(extra + "/:/1", Qt::MatchExactly).isEmpty();
    return QString("rows %1 before, %2 after (%3)%4")
        .arg(rowsBefore)
        .arg(remoteList->count())
        .arg(latest ? "the new file among them" : "the new file MISSING")
        .arg(shown ? "" : ", shown only afterwards");
}

QString Scenario::listMemory(int peers)
{
    std::vector<std::unique_ptr<FakePeer>> fakes;
    for (int i = 0; i < peers; ++i) {
        fakes.push_back(std::make_unique<FakePeer>(QHostAddress(QString("127.0.3.%1").arg(i + 1))));
        const QString failure = connect(*fakes.back());
        if (!failure.isEmpty())
            return "setup failed: " + failure;
    }
    // Made before the first figure, so that it is not counted.
    const QByteArray list = "1" + itemList(ShownFiles);
    spin(SettleMs);
    const double beforeMiB = residentMiB();
    const int linesBefore = logList->count();
    // The node's lines, not the receiver's, which come first and say the same.
    const auto countLines = [&](const QString& part) {
        int found = 0;
        for (int i = linesBefore; i < logList->count(); ++i) {
            const QString text = logList->item(i)->text();
            // Adds 1 or 0, as the condition is a bool.
            found += text.contains(part) && !text.contains(" : TRec : ");
        }
        return found;
    };
    const QString stored = "Received items: " + QString::number(ShownFiles);
    meter.start();
    double peakMiB = beforeMiB;
    // One after the other, as peers powered on at different moments send theirs.
    for (auto& fake : fakes) {
        // All lists have the same length and so the same text in the log. Only a rise in the
        // number of such lines tells that this peer's list is in; if none comes, the wait runs its
        // full 30 s and the next peer follows.
        const int heard = countLines(stored);
        fake->send(list);
        spinUntil([&] {
            // Sampled whenever the condition is asked, between slices of the loop, so a shorter
            // peak can go unseen.
            peakMiB = qMax(peakMiB, residentMiB());
            return countLines(stored) > heard;
        }, SetupWaitMs);
    }
    spin(SettleMs);
    meter.stop();
    stallMs = meter.worst().ms;
    const double afterMiB = residentMiB();
    const double grown = afterMiB - beforeMiB;
    // The goal for twenty lists, 512 MiB, allows 25.6 MiB for each, less than the 32 MiB for a
    // single one.
    const double goal = peers == 1 ? OneListGoalMiB : ListsGoalMiB;
    return QString("%1 list(s) of %2 files: resident +%3 MiB (peak +%4 MiB), goal < %5 MiB: %6; %7 refused with an ERROR line")
        .arg(peers)
        .arg(ShownFiles)
        .arg(grown, 0, 'f', 1)
        .arg(peakMiB - beforeMiB, 0, 'f', 1)
        .arg(goal)
        .arg(grown < goal ? "PASS" : "MISS")
        .arg(countLines("ERROR") );
}

// A scenario that main() can start. The number must have its case in runOne(), while the name is
// only printed.
struct Entry
{
    int number;
    const char* name;
};

const Entry Entries[] = {
    {1, "offer 1 000, selected while it arrives"},
    {2, "offer 1 000, selected afterwards"},
    {3, "offer 10 000, selected while it arrives"},
    {4, "offer 10 000, selected afterwards"},
    {5, "offer 100 000, selected while it arrives"},
    {6, "offer 100 000, selected afterwards"},
    {7, "progress and a download's end, 100 000 rows"},
    {8, "scroll top to bottom of 100 000 rows"},
    {9, "share 10 000 files"},
    {10, "re-sent list of 100 000, view not shown"},
    {11, "re-sent list of 100 000, view shown"},
    {12, "memory of one list of 100 000"},
    {13, "memory of twenty lists of 100 000"},
};

// In the child: runs one scenario and prints "stall-ms<TAB>figure".
int runOne(int number, int argc, char* argv[])
{
    // Declared first and so destroyed last: the directory is removed after the window and the
    // application are gone.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 2;
    const QString home = scratch.path() + "/home";
    QDir().mkpath(home);
    // Both variables are set before QApplication and the window exist. A path derived from HOME
    // then falls into the scratch directory rather than the user's own, and the platform plugin,
    // chosen when QApplication is made, needs no display.
    qputenv("HOME", home.toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    Scenario scenario(window, scratch.path());
    QString figure;
    switch (number) {
    case 1: figure = scenario.offer(1000, true); break;
    case 2: figure = scenario.offer(1000, false); break;
    case 3: figure = scenario.offer(10000, true); break;
    case 4: figure = scenario.offer(10000, false); break;
    case 5: figure = scenario.offer(ShownFiles, true); break;
    case 6: figure = scenario.offer(ShownFiles, false); break;
    case 7: figure = scenario.progressAndDownloadEnd(); break;
    case 8: figure = scenario.scroll(); break;
    case 9: figure = scenario.share(); break;
    case 10: figure = scenario.resend(false); break;
    case 11: figure = scenario.resend(true); break;
    case 12: figure = scenario.listMemory(1); break;
    case 13: figure = scenario.listMemory(ListPeers); break;
    // Any return before the line below prints nothing, and main() then shows the exit code in
    // place of the figure.
    default: return 2;
    }
    // main() splits this at the tab and wants exactly two parts, so a figure must not contain a
    // tab, and nothing else may be printed to stdout.
    QTextStream(stdout) << scenario.stallMs << '\t' << figure << '\n';
    return 0;
}

}

// The same program is both parent and child. The parent runs the chosen scenarios one after the
// other, each as a child started with --run and a number, and turns the output into a verdict.
int main(int argc, char* argv[])
{
    // The count of 1 hides --run and the number from QApplication, which parses the arguments it
    // is given.
    if (argc == 3 && QByteArray(argv[1]) == "--run")
        return runOne(QByteArray(argv[2]).toInt(), 1, argv);

    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int capS = qEnvironmentVariableIsSet("VIEW_CAP_S") ? qEnvironmentVariableIntValue("VIEW_CAP_S") : DefaultCapS;
    QList<int> wanted;
    for (int i = 1; i < argc; ++i)
        wanted.append(QString(argv[i]).toInt());
    out << "goal: longest stall < " << StallGoalMs << " ms (aim < " << StallAimMs
        << " ms at 100 000 rows); a scenario is cut off after " << capS << " s\n";
    out.flush();
    int missed = 0;
    for (const Entry& entry : Entries) {
        // The order is that of the table, whatever the order of the arguments, and a number given
        // twice runs once.
        if (!wanted.isEmpty() && !wanted.contains(entry.number))
            continue;
        QProcess child;
        // The child's messages go straight to the terminal, which keeps its stdout for the result
        // line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer took;
        took.start();
        child.start(QCoreApplication::applicationFilePath(), {"--run", QString::number(entry.number)});
        QString line = QString("%1 %2").arg(entry.number).arg(entry.name, -46);
        if (!child.waitForFinished(capS * 1000)) {
            child.kill();
            // Waits until the killed child is really gone, so that it no longer holds the fake
            // peer's address and port when the next one starts.
            child.waitForFinished();
            // The one argument fills both places marked %1.
            line += QString("  stall > %1 s  MISS  (not done within %1 s)").arg(capS);
            ++missed;
        } else {
            const QStringList result = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\t');
            const double stall = result.value(0).toDouble();
            // The check for two parts matters: a child that printed nothing gives an empty text,
            // which reads as 0.0 ms and would otherwise look like a perfect stall. The lower bound
            // catches the -1 of a scenario that gave up.
            const bool ok = child.exitCode() == 0 && result.size() == 2 && stall >= 0 && stall < StallGoalMs;
            missed += ok ? 0 : 1;
            line += QString("  stall %1 ms  %2  (%3; %4 s in all)")
                        .arg(stall, 7, 'f', 1)
                        .arg(ok ? "PASS" : "MISS")
                        .arg(result.value(1, "exit code " + QString::number(child.exitCode())))
                        .arg(took.elapsed() / 1000.0, 0, 'f', 1);
        }
        out << line << '\n';
        // Shows each result at once, as the next scenario can take up to the whole cap.
        out.flush();
    }
    // Scenarios left out by the arguments do not count as missed.
    return missed ? 1 : 0;
}
