// Drives the real main window through the steps given on the command line, so
// that scripts can run whole copies of the program side by side and act as
// their users. Every log line is printed to stdout as it appears.
//
//   kestrelia-driver STEP...
//
//   click:NAME              press the button with that object name (fails if disabled)
//   wait-log:TEXT           wait until a log line so far contains TEXT
//   mark                    remember how far the log has come, for the *-after-mark steps
//   wait-log-after-mark:TEXT
//                           wait until a log line that came after the last mark contains TEXT
//   expect-no-log-after-mark:TEXT
//                           no log line after the last mark contains TEXT (checked at once)
//   select-node:TEXT        click the nodeList item with exactly that text
//   select-remote:TEXT      click the remoteList item with exactly that text
//   answer-files:P1,P2,...  answer the next modal file dialog with these files
//   answer-dir:PATH         answer the next modal file dialog with this directory
//   cancel-dialog           cancel the next modal file dialog
//   expect-node:TEXT        nodeList has an item with exactly that text
//   expect-no-node:TEXT     nodeList has no item with that text
//   expect-local:TEXT       localList ("Shared by me") has an item with that text
//   expect-remote:TEXT      remoteList ("Shared with me") has an item with that text
//   expect-node-count:N     nodeList has N items
//   expect-local-count:N    localList has N items
//   expect-remote-count:N   remoteList has N items
//   expect-bar:LIST:TEXT:N  the item with exactly TEXT in LIST (localList or remoteList) shows a
//                           progress bar at value N
//   show-tip:LIST:TEXT:PART wait until the bar of the item with exactly TEXT in LIST has a tooltip
//                           that contains PART, then show that tooltip over the bar as a pointer
//                           resting there would, and print "tip: TOOLTIP"
//   rest-on:LIST:TEXT:PART  rest the pointer on the row with exactly TEXT in LIST (any of the
//                           lists): wait until the tooltip that brings up contains PART, keep it
//                           up and print "tip: TOOLTIP"
//   menu:LIST:TEXT:ACTION   open the menu of the row with exactly TEXT in LIST as a right click
//                           does and choose ACTION in it (fails if it has no such action)
//   timeout:MS              time limit for the waits and expectations that follow (default 10000)
//   sync:LABEL              meet the other copy: create $KST_SYNC_DIR/LABEL.$KST_SIDE and wait
//                           for $KST_SYNC_DIR/LABEL.$KST_PEER_SIDE
//   sync-at:LABEL:MS        meet the other copy at LABEL as sync does, then wait until MS ms after
//                           the later of the two arrivals: both copies share the machine's clock,
//                           so both go on at the same instant (within a millisecond)
//   click-until-sync:LABEL:NAME:MS
//                           press the button NAME, and again every MS milliseconds, until the
//                           other copy reaches LABEL (within the time limit); then meet it there
//   sleep:MS                let the program run for MS milliseconds
//   run:COMMAND             run COMMAND under bash -c while the program runs on; fails unless it
//                           exits with 0 within the time limit (its output goes to the driver's)
//   stall-watch:start       start timing the event loop: a 5 ms timer notes how late each of its
//                           ticks comes
//   stall-report            stop that timer and print "stall: max N ms at hh:mm:ss.zzz over T ms,
//                           K ticks": N is the longest the window could not react, and that
//                           stall ended at the time shown
//   close                   close the window as the user would
//   exec                    hand over to the application's event loop as the program's main does,
//                           until something ends it (a signal, the session manager); the driver then
//                           exits with the loop's exit code
//   soft:STEP               run STEP; when it fails print "soft-fail: REASON" and go on
//   print-list:LIST         print "list: LIST: N items" and then "item: LIST: TEXT" for each item
//   soak-until:EPOCH_MS     act as a user at random until that instant (milliseconds since the
//                           epoch): ping, share, download, double-click, checksum, cancel, Stop
//                           and Start, on the peer at $KST_PEER_ADDR; see Soak below
//   soak-settle:MS          let the program run MS ms more with the stall and memory watch on,
//                           then journal the figures
//
// With KST_SOAK_JOURNAL set, every log line and every soak action is also
// appended to that file with the time in milliseconds since the epoch, one
// write per line, so a copy killed outright leaves a whole journal.
//
// Expectations are retried until the time limit, since the program reaches
// its state through the event loop. The first failing step prints the reason
// and the whole log, closes the window and exits with 1.

#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <atomic>
#include <random>
#include <thread>

#include "MainWindow.h"
#include "Messages.h"
#include "SoakJournal.h"

namespace {

constexpr int DefaultWaitMs = 10000;
constexpr int PollIntervalMs = 20;
constexpr int DialogPollIntervalMs = 50;
constexpr int StallTickMs = 5;
const char* const SoftPrefix = "soft:";
constexpr int SpinMs = 30;
// Soak: the pause between two actions of the user, the memory sample interval,
// and the stalls worth a journal line (the check itself is the scenario's).
constexpr int SoakMinPauseMs = 100;
constexpr int SoakMaxPauseMs = 1200;
constexpr int SoakMinStoppedMs = 1000;
constexpr int SoakMaxStoppedMs = 4000;
constexpr int MemorySampleMs = 1000;
constexpr double JournalStallMs = 50;
constexpr int MaxFilesShared = 3;
// A user asks for a file no oftener than this: each request takes the peer a
// few seconds to answer, and a queue that only grows would never settle.
constexpr int SoakDownloadEveryMs = 4000;
constexpr int StackAfterMs = 120;
constexpr int MaxStacks = 5;
constexpr int WatchEveryMs = 10;

// Where the stack watch's signal handler writes the main thread's stack.
std::atomic<int> stackFd{-1};

void writeStack(int)
{
    constexpr int MaxFrames = 40;
    void* frames[MaxFrames];
    const int fd = stackFd.exchange(-1);
    if (fd < 0)
        return;
    backtrace_symbols_fd(frames, backtrace(frames, MaxFrames), fd);
    ::close(fd);
}

void out(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Driver
{
public:
    explicit Driver(MainWindow* window)
        : window(window)
    {
        logList = window->findChild<QListWidget*>("logList");
        if (!logList)
            return;
        // Read each line as it is added: the window appends and may clear the
        // log, so the driver keeps its own copy of everything seen.
        logLines = QObject::connect(logList->model(), &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row) {
                                 const QString line = logList->model()->index(row, 0).data().toString();
                                 seen.append(line);
                                 out("log: " + line);
                                 journal.add('L', line);
                                 if (soaking)
                                     noteLogLine(line);
                             }
                         });
        dialogTimer.setInterval(DialogPollIntervalMs);
        QObject::connect(&dialogTimer, &QTimer::timeout, [this] { answerDialog(); });
        // Precise, so that lateness is the event loop's and not the timer's coarseness.
        stallTimer.setTimerType(Qt::PreciseTimer);
        stallTimer.setInterval(StallTickMs);
        QObject::connect(&stallTimer, &QTimer::timeout, [this] { stallTick(); });
        memoryTimer.setInterval(MemorySampleMs);
        QObject::connect(&memoryTimer, &QTimer::timeout, [this] { sampleMemory(); });
    }
    // The window outlives the driver, and its shutdown still logs.
    ~Driver() { QObject::disconnect(logLines); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool run(const QStringList& steps)
    {
        if (!logList)
            return fail("the window has no logList");
        for (const QString& step : steps) {
            out("step: " + step);
            if (step.startsWith(SoftPrefix)) {
                if (!runStep(step.mid(int(qstrlen(SoftPrefix))))) {
                    out("soft-fail: " + failure);
                    failure.clear();
                }
            } else if (!runStep(step)) {
                return false;
            }
            if (!dialogFailure.isEmpty())
                return fail(dialogFailure);
        }
        if (dialogTimer.isActive())
            return fail("a dialog answer was armed but no dialog opened");
        return true;
    }

    QString failure;
    QStringList seen;
    // The event loop's exit code, when an exec step ran it.
    int exitCode = 0;

private:
    bool runStep(const QString& step)
    {
        const int colon = step.indexOf(':');
        const QString verb = colon < 0 ? step : step.left(colon);
        const QString arg = colon < 0 ? QString() : step.mid(colon + 1);

        if (verb == "click")
            return click(arg);
        if (verb == "wait-log")
            return waitFor([&] { return hasLogLine(arg, 0); }, "no log line containing '" + arg + "'");
        if (verb == "mark") {
            markedLines = seen.size();
            return true;
        }
        if (verb == "wait-log-after-mark")
            return waitFor([&] { return hasLogLine(arg, markedLines); },
                           "no log line after the mark containing '" + arg + "'");
        if (verb == "expect-no-log-after-mark") {
            if (hasLogLine(arg, markedLines))
                return fail("a log line after the mark contains '" + arg + "'");
            return true;
        }
        if (verb == "exec") {
            exitCode = QApplication::exec();
            out("exec: ended with " + QString::number(exitCode));
            return true;
        }
        if (verb == "select-node")
            return selectItem("nodeList", arg);
        if (verb == "select-remote")
            return selectItem("remoteList", arg);
        if (verb == "answer-files")
            return arm(Answer::Files, arg.split(',', Qt::SkipEmptyParts));
        if (verb == "answer-dir")
            return arm(Answer::Directory, {arg});
        if (verb == "cancel-dialog")
            return arm(Answer::Cancel, {});
        if (verb == "expect-node")
            return expectItem("nodeList", arg, true);
        if (verb == "expect-no-node")
            return expectItem("nodeList", arg, false);
        if (verb == "expect-local")
            return expectItem("localList", arg, true);
        if (verb == "expect-remote")
            return expectItem("remoteList", arg, true);
        if (verb == "expect-node-count")
            return expectCount("nodeList", arg);
        if (verb == "expect-remote-count")
            return expectCount("remoteList", arg);
        if (verb == "expect-local-count")
            return expectCount("localList", arg);
        if (verb == "expect-bar")
            return expectBar(arg);
        if (verb == "show-tip")
            return showTip(arg);
        if (verb == "rest-on")
            return restOn(arg);
        if (verb == "menu")
            return chooseInMenu(arg);
        if (verb == "timeout")
            return setNumber(arg, waitMs);
        if (verb == "sync")
            return sync(arg);
        if (verb == "sync-at")
            return syncAt(arg);
        if (verb == "click-until-sync")
            return clickUntilSync(arg);
        if (verb == "sleep") {
            int ms = 0;
            if (!setNumber(arg, ms))
                return false;
            pause(ms);
            return true;
        }
        if (verb == "run")
            return runCommand(arg);
        if (step == "stall-watch:start") {
            stallStart();
            return true;
        }
        if (step == "stall-report")
            return stallReport();
        if (verb == "print-list")
            return printList(arg);
        if (verb == "soak-until")
            return soakUntil(arg);
        if (verb == "soak-settle")
            return soakSettle(arg);
        if (verb == "close") {
            closedByStep = true;
            window->close();
            QTest::qWait(PollIntervalMs);
            return true;
        }
        return fail("unknown step '" + step + "'");
    }

    bool fail(const QString& reason)
    {
        failure = reason;
        return false;
    }

    bool setNumber(const QString& text, int& value)
    {
        bool ok = false;
        const int number = text.toInt(&ok);
        if (!ok || number < 0)
            return fail("not a number of milliseconds: '" + text + "'");
        value = number;
        return true;
    }

    bool waitFor(const std::function<bool()>& condition, const QString& reason)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            // A signal (the harness ending the run) closes the window as the program would.
            if (window->isHidden() && !closedByStep)
                return fail("the window was closed from outside while waiting: " + reason);
            if (clock.elapsed() > waitMs)
                return fail(reason + " within " + QString::number(waitMs) + " ms");
            pause(PollIntervalMs);
        }
        return true;
    }

    bool hasLogLine(const QString& text, int fromLine) const
    {
        for (int i = fromLine; i < seen.size(); ++i)
            if (seen.at(i).contains(text))
                return true;
        return false;
    }

    template<typename T>
    T* widget(const QString& name, QString& error) const
    {
        T* found = window->findChild<T*>(name);
        if (!found)
            error = "no widget named '" + name + "'";
        return found;
    }

    bool click(const QString& name)
    {
        QString error;
        auto* button = widget<QAbstractButton>(name, error);
        if (!button)
            return fail(error);
        if (!button->isEnabled())
            return fail("button " + name + " is disabled");
        // A press that opens a modal dialog returns only once the dialog is answered.
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    static QListWidgetItem* findItem(QListWidget* list, const QString& text)
    {
        const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
        return items.isEmpty() ? nullptr : items.first();
    }

    static QString itemTexts(QListWidget* list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << "'" + list->item(row)->text() + "'";
        return texts.isEmpty() ? QString("none") : texts.join(", ");
    }

    bool selectItem(const QString& listName, const QString& text)
    {
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        if (!waitFor([&] { return findItem(list, text) != nullptr; }, listName + " has no item '" + text + "'"))
            return fail(failure + " (items: " + itemTexts(list) + ")");
        QListWidgetItem* item = findItem(list, text);
        list->scrollToItem(item);
        // Clicked on the viewport as a user would, so the list selects the
        // item and emits itemClicked itself.
        QSignalSpy clicked(list, &QListWidget::itemClicked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        if (clicked.count() != 1 || !item->isSelected())
            return fail("clicking '" + text + "' in " + listName + " did not select it");
        return true;
    }

    bool printList(const QString& listName)
    {
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        out(QString("list: %1: %2 items").arg(listName).arg(list->count()));
        for (int row = 0; row < list->count(); ++row)
            out("item: " + listName + ": " + list->item(row)->text());
        return true;
    }

    bool expectItem(const QString& listName, const QString& text, bool present)
    {
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        const QString reason = listName + (present ? " has no item '" : " still has item '") + text + "'";
        if (!waitFor([&] { return (findItem(list, text) != nullptr) == present; }, reason))
            return fail(failure + " (items: " + itemTexts(list) + ")");
        return true;
    }

    bool expectCount(const QString& listName, const QString& text)
    {
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        int count = 0;
        if (!setNumber(text, count))
            return false;
        const QString reason = listName + " does not hold " + text + " items";
        if (!waitFor([&] { return list->count() == count; }, reason))
            return fail(failure + " (items: " + itemTexts(list) + ")");
        return true;
    }

    // LIST:TEXT:N; the item text may itself hold colons ("name/:/size").
    bool showTip(const QString& arg)
    {
        const QStringList parts = arg.split(':');
        if (parts.size() < 3)
            return fail("show-tip needs LIST:TEXT:PART, not '" + arg + "'");
        const QString listName = parts.first();
        const QString part = parts.last();
        const QString text = parts.mid(1, parts.size() - 2).join(':');
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        QProgressBar* bar = nullptr;
        const auto tipShown = [&] {
            QListWidgetItem* item = findItem(list, text);
            bar = item ? qobject_cast<QProgressBar*>(list->itemWidget(item)) : nullptr;
            return bar && bar->toolTip().contains(part);
        };
        if (!waitFor(tipShown, "no tooltip with '" + part + "' on the bar of '" + text + "'"))
            return false;
        // Where a resting pointer puts it: a little below and right of the pointer.
        constexpr int TipShownMs = 60000;
        QPoint at = bar->mapToGlobal(QPoint(bar->width() / 3, bar->height() / 2));
        // Kept inside the window, which is what a capture of the window shows.
        constexpr int TipMarginPx = 24;
        const int tipWidth = QFontMetrics(QToolTip::font()).horizontalAdvance(bar->toolTip()) + TipMarginPx;
        const int right = window->mapToGlobal(QPoint(window->width(), 0)).x();
        at.setX(qMin(at.x(), right - tipWidth));
        QToolTip::showText(at, bar->toolTip(), bar, QRect(), TipShownMs);
        out("tip: " + bar->toolTip());
        return true;
    }

    bool restOn(const QString& arg)
    {
        const QStringList parts = arg.split(':');
        if (parts.size() < 3)
            return fail("rest-on needs LIST:TEXT:PART, not '" + arg + "'");
        const QString part = parts.last();
        const QString text = parts.mid(1, parts.size() - 2).join(':');
        QString error;
        auto* list = widget<QListWidget>(parts.first(), error);
        if (!list)
            return fail(error);
        const auto tipUp = [&] {
            QListWidgetItem* item = findItem(list, text);
            if (!item)
                return false;
            // What lies under the pointer gets the event: the row's bar, or the view.
            const QPoint inView = list->visualItemRect(item).center() - QPoint(list->visualItemRect(item).width() / 4, 0);
            QWidget* under = list->viewport()->childAt(inView);
            QWidget* target = under ? under : list->viewport();
            const QPoint at = target->mapFrom(list->viewport(), inView);
            QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &help);
            return QToolTip::isVisible() && QToolTip::text().contains(part);
        };
        if (!waitFor(tipUp, "no tooltip with '" + part + "' on '" + text + "' in " + parts.first()))
            return false;
        // Kept up for the capture, a little below the row, clear of the rows beside it.
        constexpr int TipShownMs = 60000;
        constexpr int TipBelowPx = 60;
        const QString tip = QToolTip::text();
        const QRect row = list->visualItemRect(findItem(list, text));
        const QPoint at = list->viewport()->mapToGlobal(QPoint(row.left() + row.height(), row.bottom() + TipBelowPx));
        QToolTip::showText(at, tip, list->viewport(), QRect(), TipShownMs);
        out("tip: " + tip);
        return true;
    }

    bool chooseInMenu(const QString& arg)
    {
        const QStringList parts = arg.split(':');
        if (parts.size() < 3)
            return fail("menu needs LIST:TEXT:ACTION, not '" + arg + "'");
        const QString action = parts.last();
        const QString text = parts.mid(1, parts.size() - 2).join(':');
        QString error;
        auto* list = widget<QListWidget>(parts.first(), error);
        if (!list)
            return fail(error);
        QListWidgetItem* item = findItem(list, text);
        if (!item)
            return fail(parts.first() + " has no item '" + text + "'");
        emit list->customContextMenuRequested(list->visualItemRect(item).center());
        for (QMenu* menu : window->findChildren<QMenu*>("fileMenu")) {
            for (QAction* entry : menu->actions()) {
                if (entry->text() == action) {
                    entry->trigger();
                    menu->close();
                    return true;
                }
            }
            menu->close();
        }
        return fail("the menu of '" + text + "' has no '" + action + "'");
    }

    bool expectBar(const QString& arg)
    {
        const int first = arg.indexOf(':');
        const int last = arg.lastIndexOf(':');
        if (first < 0 || last <= first)
            return fail("expect-bar needs LIST:TEXT:VALUE, not '" + arg + "'");
        const QString listName = arg.left(first);
        const QString text = arg.mid(first + 1, last - first - 1);
        bool ok = false;
        const int value = arg.mid(last + 1).toInt(&ok);
        if (!ok)
            return fail("not a bar value: '" + arg.mid(last + 1) + "'");
        QString error;
        auto* list = widget<QListWidget>(listName, error);
        if (!list)
            return fail(error);
        // Looked up afresh on every try: the window rebuilds the lists, and
        // the bars with them.
        QString seenState;
        const auto barAtValue = [&] {
            QListWidgetItem* item = findItem(list, text);
            if (!item) {
                seenState = "there is no such item (items: " + itemTexts(list) + ")";
                return false;
            }
            auto* bar = qobject_cast<QProgressBar*>(list->itemWidget(item));
            if (!bar) {
                seenState = "the item has no progress bar";
                return false;
            }
            seenState = "its bar is at " + QString::number(bar->value());
            return bar->value() == value;
        };
        if (!waitFor(barAtValue, "the bar of '" + text + "' in " + listName + " is not at " + QString::number(value)))
            return fail(failure + "; " + seenState);
        return true;
    }

    bool sync(const QString& label)
    {
        const QString dir = qEnvironmentVariable("KST_SYNC_DIR");
        const QString side = qEnvironmentVariable("KST_SIDE");
        const QString peerSide = qEnvironmentVariable("KST_PEER_SIDE");
        if (dir.isEmpty() || side.isEmpty() || peerSide.isEmpty())
            return fail("sync needs KST_SYNC_DIR, KST_SIDE and KST_PEER_SIDE");
        QFile mine(dir + "/" + label + "." + side);
        if (!mine.open(QIODevice::WriteOnly))
            return fail("cannot create " + mine.fileName() + ": " + mine.errorString());
        mine.close();
        const QString theirs = dir + "/" + label + "." + peerSide;
        return waitFor([&] { return QFileInfo::exists(theirs); }, "the other copy did not reach '" + label + "'");
    }

    // Lets a script look at the files or the network in the middle of a run,
    // at a point the steps before have fixed.
    bool runCommand(const QString& command)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start("bash", {"-c", command});
        if (!process.waitForStarted())
            return fail("cannot run '" + command + "': " + process.errorString());
        if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, "'" + command + "' did not end")) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return fail("'" + command + "' failed with exit code " + QString::number(process.exitCode()));
        return true;
    }

    // Each copy writes its arrival time into its file (renamed into place, so
    // the other never reads half of it); the later one sets the instant.
    bool syncAt(const QString& arg)
    {
        const int colon = arg.lastIndexOf(':');
        if (colon <= 0)
            return fail("sync-at needs LABEL:MS, not '" + arg + "'");
        const QString label = arg.left(colon);
        int delayMs = 0;
        if (!setNumber(arg.mid(colon + 1), delayMs))
            return false;
        const QString dir = qEnvironmentVariable("KST_SYNC_DIR");
        const QString side = qEnvironmentVariable("KST_SIDE");
        const QString peerSide = qEnvironmentVariable("KST_PEER_SIDE");
        if (dir.isEmpty() || side.isEmpty() || peerSide.isEmpty())
            return fail("sync-at needs KST_SYNC_DIR, KST_SIDE and KST_PEER_SIDE");
        const qint64 arrived = QDateTime::currentMSecsSinceEpoch();
        const QString mine = dir + "/" + label + "." + side;
        QFile draft(mine + ".part");
        if (!draft.open(QIODevice::WriteOnly) || draft.write(QByteArray::number(arrived)) < 0)
            return fail("cannot write " + draft.fileName() + ": " + draft.errorString());
        draft.close();
        if (!QFile::rename(draft.fileName(), mine))
            return fail("cannot rename " + draft.fileName() + " to " + mine);
        qint64 theirs = -1;
        const auto peerArrived = [&] {
            QFile file(dir + "/" + label + "." + peerSide);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            bool ok = false;
            theirs = file.readAll().toLongLong(&ok);
            return ok;
        };
        if (!waitFor(peerArrived, "the other copy did not reach '" + label + "'"))
            return false;
        const qint64 at = std::max(arrived, theirs) + delayMs;
        // The event loop runs until just before the instant, and not at all
        // in the last few milliseconds, so nothing of the other copy's is
        // handled here before the next step.
        const qint64 early = at - QDateTime::currentMSecsSinceEpoch() - SpinMs;
        if (early > 0)
            pause(int(early));
        while (QDateTime::currentMSecsSinceEpoch() < at) {
        }
        out("sync-at: " + label + " at " + QDateTime::fromMSecsSinceEpoch(at).toString("hh:mm:ss.zzz"));
        return true;
    }

    // For a command that the other copy may miss at first: it reaches LABEL
    // once it has heard one, and the presses stop there.
    bool clickUntilSync(const QString& arg)
    {
        const QStringList parts = arg.split(':');
        if (parts.size() != 3 || parts.at(0).isEmpty())
            return fail("click-until-sync needs LABEL:BUTTON:MS, not '" + arg + "'");
        int everyMs = 0;
        if (!setNumber(parts.at(2), everyMs))
            return false;
        const QString dir = qEnvironmentVariable("KST_SYNC_DIR");
        const QString peerSide = qEnvironmentVariable("KST_PEER_SIDE");
        if (dir.isEmpty() || peerSide.isEmpty())
            return fail("click-until-sync needs KST_SYNC_DIR and KST_PEER_SIDE");
        const QString theirs = dir + "/" + parts.at(0) + "." + peerSide;
        QElapsedTimer clock;
        clock.start();
        int presses = 0;
        while (!QFileInfo::exists(theirs)) {
            if (clock.elapsed() > waitMs)
                return fail("the other copy did not reach '" + parts.at(0) + "' within " + QString::number(waitMs)
                            + " ms and " + QString::number(presses) + " presses of " + parts.at(1));
            if (!click(parts.at(1)))
                return false;
            ++presses;
            out("pressed " + parts.at(1) + " " + QString::number(presses) + " times");
            QElapsedTimer round;
            round.start();
            while (round.elapsed() < everyMs && !QFileInfo::exists(theirs))
                pause(PollIntervalMs);
        }
        return sync(parts.at(0));
    }

    // QTest::qWait sleeps 10 ms between its rounds of events, which the stall
    // watch would count as stalls of the program; while it runs, the driver
    // waits in a plain event loop, as the program's own loop does.
    void pause(int ms)
    {
        if (!stallTimer.isActive()) {
            QTest::qWait(ms);
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void stallStart()
    {
        stallClock.start();
        lastTickNs = 0;
        worstLateNs = 0;
        worstOwnNs = 0;
        lastRunQueueNs = ProcFigures::runQueueWaitNs();
        ticks = 0;
        worstAt = QTime::currentTime();
        stallTimer.start();
    }

    // Every wait of the driver runs the event loop, so the ticks go on
    // between the steps as well as during them.
    void stallTick()
    {
        const qint64 now = stallClock.nsecsElapsed();
        const qint64 late = now - lastTickNs - qint64(StallTickMs) * 1000000;
        if (late > worstLateNs) {
            worstLateNs = late;
            worstAt = QTime::currentTime();
        }
        // The part of the lateness this thread spent runnable but waiting for
        // a processor belongs to the machine's load, not to the program.
        const qint64 runQueueNs = ProcFigures::runQueueWaitNs();
        const qint64 waitedNs = runQueueNs >= 0 && lastRunQueueNs >= 0 ? runQueueNs - lastRunQueueNs : 0;
        lastRunQueueNs = runQueueNs;
        const qint64 own = late - waitedNs;
        worstOwnNs = std::max(worstOwnNs, own);
        if (soaking && double(own) / 1e6 > JournalStallMs) {
            // A stall inside an action's click shows at the first tick after
            // it, when the action may be over: the stall belongs to the
            // action that ran at the tick before, or began since.
            const QString during = !actionAtTick.isEmpty() ? actionAtTick
                : !actionSinceTick.isEmpty()               ? actionSinceTick
                                                           : QString("idle");
            journal.add('S', QString("%1 %2 %3")
                                 .arg(double(own) / 1e6, 0, 'f', 1)
                                 .arg(double(late) / 1e6, 0, 'f', 1)
                                 .arg(during));
        }
        actionSinceTick.clear();
        actionAtTick = currentAction;
        lastTickMs.store(QDateTime::currentMSecsSinceEpoch());
        lastTickNs = now;
        ++ticks;
    }

    bool stallReport()
    {
        if (!stallTimer.isActive())
            return fail("stall-report without stall-watch:start");
        stallTimer.stop();
        // The time since the last tick counts too: a stall may still be going on.
        stallTick();
        --ticks;
        out(QString("stall: max %1 ms at %2 over %3 ms, %4 ticks")
                .arg(double(worstLateNs) / 1e6, 0, 'f', 1)
                .arg(worstAt.toString("hh:mm:ss.zzz"))
                .arg(stallClock.elapsed())
                .arg(ticks));
        out(QString("stall: max %1 ms of the program's own (without waits for a processor)")
                .arg(double(worstOwnNs) / 1e6, 0, 'f', 1));
        return true;
    }

    // ---- Soak ------------------------------------------------------------
    // A user who acts at random, at the pace of a hurried person, for as long
    // as the scenario says. The randomness comes from KST_SOAK_SEED alone,
    // so a run can be replayed. Each action goes to the journal as
    // "A ms KIND DETAIL"; what the program answered is in its log lines
    // ("L"), and the scenario matches the two sides' journals afterwards.
    // Downloads that report success are compared byte for byte with the
    // peer's originals (KST_SOAK_ORIGINALS) in a process of their own, so the
    // comparison never holds up the window ("R ms verified NAME" or
    // "R ms differs NAME"). Files to share come from KST_SOAK_POOL.

    bool soakUntil(const QString& arg)
    {
        bool ok = false;
        const qint64 until = arg.toLongLong(&ok);
        if (!ok)
            return fail("soak-until needs milliseconds since the epoch, not '" + arg + "'");
        if (!journal.isOpen())
            return fail("soak-until needs KST_SOAK_JOURNAL");
        peerAddr = qEnvironmentVariable("KST_PEER_ADDR");
        originals = qEnvironmentVariable("KST_SOAK_ORIGINALS");
        const QString seedText = qEnvironmentVariable("KST_SOAK_SEED");
        const quint32 seed = quint32(seedText.toULong());
        rng.seed(seed);
        pool.clear();
        const QDir poolDir(qEnvironmentVariable("KST_SOAK_POOL"));
        for (const QFileInfo& info : poolDir.entryInfoList(QDir::Files, QDir::Name))
            pool << info.absoluteFilePath();
        if (peerAddr.isEmpty() || originals.isEmpty() || pool.isEmpty())
            return fail("soak-until needs KST_PEER_ADDR, KST_SOAK_ORIGINALS and files in KST_SOAK_POOL");
        // Opening a received file would start a desktop application.
        window->setOpener([this](const QUrl& url) {
            journal.add('R', "opened " + url.toLocalFile());
            opened = true;
            return true;
        });
        journal.add('B', "seed " + QString::number(seed));
        out("soak: seed " + QString::number(seed));
        soaking = true;
        if (!stallTimer.isActive())
            stallStart();
        startMemoryWatch();
        if (qEnvironmentVariableIsSet("KST_SOAK_STACKS"))
            startStackWatch(qEnvironmentVariable("KST_SOAK_STACKS"));

        enum Kind { Ping, Share, Download, DoubleClick, Check, Cancel, DownloadAndCancel, StopStart };
        // Weights per thousand actions. A request takes a few seconds of word
        // timers, so downloads come at a pace the peer can serve; Stop and
        // Start every few minutes.
        std::discrete_distribution<int> pick({200, 110, 150, 30, 110, 120, 60, 5});
        while (QDateTime::currentMSecsSinceEpoch() < until) {
            pause(randomBetween(SoakMinPauseMs, SoakMaxPauseMs));
            if (QDateTime::currentMSecsSinceEpoch() >= until)
                break;
            switch (pick(rng)) {
            case Ping:
                soakPing();
                break;
            case Share:
                soakShare();
                break;
            case Download:
                soakDownload(false);
                break;
            case DoubleClick:
                soakDownload(true);
                break;
            case Check:
                soakCheck();
                break;
            case Cancel:
                soakCancel();
                break;
            case DownloadAndCancel:
                soakDownloadAndCancel();
                break;
            case StopStart:
                soakStopStart();
                break;
            }
            currentAction.clear();
            if (!dialogFailure.isEmpty()) {
                journal.add('R', "dialog-failed " + dialogFailure);
                dialogFailure.clear();
            }
            failure.clear();
        }
        journal.add('E', "actions over");
        return true;
    }

    // The copies settle until neither has said anything to the other for a
    // while: every request the users gave has then been answered or given
    // up. Both meet after each round, since one side's queue keeps the other
    // busy; a round in which this side had nothing to do ends at once.
    bool soakSettle(const QString& arg)
    {
        int ms = 0;
        if (!setNumber(arg, ms))
            return false;
        pause(ms);
        constexpr int QuietMs = 6000;
        constexpr int SettleRounds = 2;
        // The other side may drain a long queue of requests before it meets us.
        constexpr int SettleMeetMs = 180000;
        const int keptWaitMs = waitMs;
        waitMs = std::max(waitMs, SettleMeetMs);
        for (int round = 1; round <= SettleRounds; ++round) {
            const int before = exchanged;
            QElapsedTimer quiet;
            quiet.start();
            int seenExchanged = exchanged;
            while (quiet.elapsed() < QuietMs) {
                pause(PollIntervalMs * 10);
                if (exchanged != seenExchanged) {
                    seenExchanged = exchanged;
                    quiet.restart();
                }
            }
            if (!sync("settle-" + QString::number(round)))
                return false;
            journal.add('E', QString("settle round %1: %2 exchange lines").arg(round).arg(exchanged - before));
        }
        waitMs = keptWaitMs;
        // The comparisons still running are waited for (each is one cmp of one file).
        waitFor([this] { return comparing == 0; }, "comparisons still running");
        failure.clear();
        soaking = false;
        memoryTimer.stop();
        sampleMemory();
        journal.add('M', QString("peak %1 first %2").arg(peakKiB).arg(firstKiB));
        journal.add('T', QString("stall %1 own %2")
                             .arg(double(worstLateNs) / 1e6, 0, 'f', 1)
                             .arg(double(worstOwnNs) / 1e6, 0, 'f', 1));
        journal.add('E', "settled");
        return true;
    }

    int randomBetween(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

    void begin(const QString& action)
    {
        currentAction = action;
        actionSinceTick = action;
        journal.add('A', action);
    }

    // Selects the peer's row when it is there (rebuilding its view, as a click does).
    bool peerShown()
    {
        auto* nodes = window->findChild<QListWidget*>("nodeList");
        QListWidgetItem* row = nodes ? findItem(nodes, peerAddr) : nullptr;
        if (!row)
            return false;
        if (!row->isSelected() || randomBetween(0, 3) == 0)
            return selectItem("nodeList", peerAddr);
        return true;
    }

    QListWidget* list(const char* name) const { return window->findChild<QListWidget*>(name); }

    // A random row of remoteList, clicked as a user would; null when there is none.
    QListWidgetItem* clickRandomRemote()
    {
        QListWidget* remote = list("remoteList");
        if (!remote || remote->count() == 0)
            return nullptr;
        QListWidgetItem* row = remote->item(randomBetween(0, remote->count() - 1));
        if (!selectItem("remoteList", row->text()))
            return nullptr;
        return row;
    }

    void soakPing()
    {
        auto* button = window->findChild<QAbstractButton*>("btPing");
        if (!peerShown() || !button || !button->isEnabled())
            return journal.add('A', "skip ping: no peer");
        begin("ping");
        click("btPing");
    }

    void soakShare()
    {
        auto* button = window->findChild<QAbstractButton*>("btShare");
        if (!peerShown() || !button || !button->isEnabled())
            return journal.add('A', "skip share: no peer");
        QStringList chosen = pool;
        std::shuffle(chosen.begin(), chosen.end(), rng);
        chosen = chosen.mid(0, randomBetween(1, std::min(MaxFilesShared, int(chosen.size()))));
        std::sort(chosen.begin(), chosen.end());
        QStringList names;
        for (const QString& path : chosen)
            names << QFileInfo(path).fileName();
        begin("share " + names.join(','));
        if (!arm(Answer::Files, chosen))
            return;
        QElapsedTimer took;
        took.start();
        dialogShownMs = -1;
        dialogClock = &took;
        click("btShare");
        dialogClock = nullptr;
        journal.add('T', QString("share: dialog answered after %1 ms, click over after %2 ms")
                             .arg(dialogShownMs)
                             .arg(took.elapsed()));
    }

    // Whether a download may be asked for now; it is then taken as asked.
    bool downloadDue()
    {
        if (lastDownload.isValid() && lastDownload.elapsed() < SoakDownloadEveryMs)
            return false;
        lastDownload.start();
        return true;
    }

    void soakDownload(bool doubleClick)
    {
        if (!peerShown())
            return journal.add('A', "skip download: no peer");
        if (!downloadDue())
            return journal.add('A', "skip download: asked a moment ago");
        const int before = seen.size();
        QListWidgetItem* row = clickRandomRemote();
        if (!row)
            return journal.add('A', "skip download: nothing offered");
        const QString name = row->text().section(FieldSeparator, 0, 0);
        if (doubleClick) {
            begin("double-click " + name);
            QListWidget* remote = list("remoteList");
            // A row already received opens (with the stand-in opener) and asks for nothing.
            opened = false;
            QTest::mouseDClick(remote->viewport(), Qt::LeftButton, Qt::NoModifier,
                               remote->visualItemRect(row).center());
            if (opened)
                return;
        } else {
            begin("download " + name);
            click("btDown");
        }
        noteNotFound(before, name);
    }

    void soakCheck()
    {
        if (!peerShown())
            return journal.add('A', "skip check: no peer");
        const int before = seen.size();
        QListWidgetItem* row = clickRandomRemote();
        if (!row)
            return journal.add('A', "skip check: nothing offered");
        const QString name = row->text().section(FieldSeparator, 0, 0);
        begin("check " + name);
        click("btCheck");
        noteNotFound(before, name);
    }

    // A request for a name the catalogue no longer holds is answered at once by this line.
    void noteNotFound(int fromLine, const QString& name)
    {
        if (hasLogLine("File '" + name + "' not found!", fromLine))
            journal.add('R', "not-found " + name);
    }

    // Asks for the largest file offered and, once its body moves, cancels it
    // a moment later: in the middle, or just as its last bytes go.
    void soakDownloadAndCancel()
    {
        QListWidget* remote = list("remoteList");
        if (!peerShown() || !remote || remote->count() == 0)
            return journal.add('A', "skip download-and-cancel: nothing offered");
        if (!downloadDue())
            return journal.add('A', "skip download-and-cancel: asked a moment ago");
        const auto size = [](QListWidgetItem* file) { return file->text().section(FieldSeparator, 1, 1).toLongLong(); };
        QListWidgetItem* largest = remote->item(0);
        for (int row = 1; row < remote->count(); ++row)
            if (size(remote->item(row)) > size(largest))
                largest = remote->item(row);
        const QString text = largest->text();
        const QString name = text.section(FieldSeparator, 0, 0);
        const int before = seen.size();
        if (!selectItem("remoteList", text))
            return;
        begin("download " + name);
        click("btDown");
        noteNotFound(before, name);
        currentAction.clear();
        constexpr int BodyStartsWithinMs = 8000;
        constexpr int MaxCancelDelayMs = 1500;
        QElapsedTimer waited;
        waited.start();
        while (!hasLogLine(" : TDown : Receiving " + name, before) && waited.elapsed() < BodyStartsWithinMs)
            pause(PollIntervalMs);
        pause(randomBetween(0, MaxCancelDelayMs));
        soakCancel();
    }

    // Right-clicks the rows of both lists in random order and cancels the
    // first transfer whose menu offers that.
    void soakCancel()
    {
        if (!peerShown())
            return journal.add('A', "skip cancel: no peer");
        QList<QPair<QListWidget*, int>> rows;
        for (const char* name : {"localList", "remoteList"}) {
            QListWidget* files = list(name);
            for (int row = 0; files && row < files->count(); ++row)
                rows.append({files, row});
        }
        std::shuffle(rows.begin(), rows.end(), rng);
        for (const auto& row : rows) {
            QListWidget* files = row.first;
            QListWidgetItem* item = files->item(row.second);
            if (!item)
                continue;
            emit files->customContextMenuRequested(files->visualItemRect(item).center());
            QMenu* menu = window->findChild<QMenu*>("fileMenu");
            if (!menu)
                continue;
            QAction* cancel = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == "Cancel transfer")
                    cancel = action;
            if (cancel) {
                begin(QString("cancel ") + (files->objectName() == "remoteList" ? "down " : "up ")
                      + item->text().section(FieldSeparator, 0, 0));
                cancel->trigger();
            }
            menu->close();
            delete menu;
            if (cancel)
                return;
        }
        journal.add('A', "skip cancel: nothing moving");
    }

    void soakStopStart()
    {
        auto* start = window->findChild<QAbstractButton*>("btStart");
        if (!start || start->isEnabled())
            return journal.add('A', "skip stop: not started");
        begin("stop");
        click("btStop");
        pause(randomBetween(SoakMinStoppedMs, SoakMaxStoppedMs));
        begin("start");
        click("btStart");
    }

    // A download that reports success ("NAME: SIZE in TIME, RATE") is compared with the original.
    void noteLogLine(const QString& line)
    {
        // What the two copies say to each other, and what their workers move.
        static const QRegularExpression exchange(" : (\\t Sending|Received (ITEMS|PING|NAME|FILE|CRC|SUM)|\\t "
                                                 "Downloading|Sending file)| : (TDown|TUploader|TSender|TReceiver) : ");
        if (exchange.match(line).hasMatch())
            ++exchanged;
        static const QRegularExpression done(" : TDown : (.+): \\S+ \\S+ in \\S+ m?s, \\S+ MB/s$");
        const QRegularExpressionMatch match = done.match(line);
        if (!match.hasMatch())
            return;
        const QString name = match.captured(1);
        auto* compare = new QProcess(window);
        ++comparing;
        QObject::connect(compare, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), window,
                         [this, compare, name](int code, QProcess::ExitStatus status) {
                             const bool same = status == QProcess::NormalExit && code == 0;
                             journal.add('R', (same ? "verified " : "differs ") + name);
                             if (!same)
                                 out("soak: FAIL: the received " + name + " differs from the original");
                             --comparing;
                             compare->deleteLater();
                         });
        compare->setProcessChannelMode(QProcess::ForwardedChannels);
        compare->start("cmp", {QDir::home().filePath(name), originals + "/" + name});
    }

    // For finding what stalls the window: when its loop has not ticked for
    // StackAfterMs, a signal makes the main thread write its own stack to
    // DIR/stack-PID-N.txt (at most MaxStacks; resolve the addresses with
    // addr2line), after what the kernel shows of it at that moment (its
    // wait channel, and its kernel stack where readable). For diagnosis
    // only, never for the checks.
    void startStackWatch(const QString& dir)
    {
        lastTickMs.store(QDateTime::currentMSecsSinceEpoch());
        std::signal(SIGUSR2, writeStack);
        // Loads the unwinder now, not inside the first handler.
        void* warm[1];
        backtrace(warm, 1);
        const pthread_t mainThread = pthread_self();
        const QString task = QString("/proc/self/task/%1/").arg(gettid());
        const QString prefix = dir + "/stack-" + QString::number(QCoreApplication::applicationPid()) + "-";
        std::thread([this, mainThread, prefix, task] {
            int dumps = 0;
            qint64 dumpedFor = 0;
            while (dumps < MaxStacks) {
                std::this_thread::sleep_for(std::chrono::milliseconds(WatchEveryMs));
                const qint64 last = lastTickMs.load();
                if (last == dumpedFor || QDateTime::currentMSecsSinceEpoch() - last <= StackAfterMs)
                    continue;
                dumpedFor = last;
                ++dumps;
                const QByteArray path = QFile::encodeName(prefix + QString::number(dumps) + ".txt");
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0)
                    continue;
                QByteArray kernel = QString("%1 ms since the last tick\n")
                                        .arg(QDateTime::currentMSecsSinceEpoch() - last)
                                        .toUtf8();
                for (const char* part : {"wchan", "stack"}) {
                    QFile file(task + part);
                    if (file.open(QIODevice::ReadOnly))
                        kernel += "kernel " + QByteArray(part) + ": " + file.readAll().trimmed() + "\n";
                }
                [[maybe_unused]] const ssize_t written = ::write(fd, kernel.constData(), size_t(kernel.size()));
                stackFd.store(fd);
                pthread_kill(mainThread, SIGUSR2);
            }
        }).detach();
    }

    void startMemoryWatch()
    {
        firstKiB = ProcFigures::residentKiB();
        peakKiB = firstKiB;
        memoryTimer.start();
    }

    void sampleMemory()
    {
        const qint64 now = ProcFigures::residentKiB();
        peakKiB = std::max(peakKiB, now);
        if (++memorySamples % 5 == 0)
            journal.add('M', QString("rss %1").arg(now));
    }

    enum class Answer { Files, Directory, Cancel };

    bool arm(Answer kind, const QStringList& paths)
    {
        if (dialogTimer.isActive())
            return fail("a dialog answer is already armed");
        answer = kind;
        answerPaths.clear();
        for (const QString& path : paths) {
            const QFileInfo info(path);
            if (!info.exists())
                return fail("no such file to answer with: " + path);
            answerPaths << info.absoluteFilePath();
        }
        if (kind == Answer::Files && answerPaths.isEmpty())
            return fail("answer-files needs at least one file");
        dialogTimer.start();
        return true;
    }

    // Runs inside the dialog's own event loop once it is open.
    void answerDialog()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogTimer.stop();
        if (dialogClock)
            dialogShownMs = dialogClock->elapsed();
        if (answer == Answer::Cancel) {
            out("dialog: cancelled");
            dialog->reject();
            return;
        }
        if (answer == Answer::Directory) {
            dialog->setDirectory(answerPaths.first());
        } else {
            // Go to the files' directory and type their quoted names into the
            // file name field, as a user would. (selectFile() leaves that
            // field alone while it has the focus, which it has once shown.)
            dialog->setDirectory(QFileInfo(answerPaths.first()).absolutePath());
            QStringList quoted;
            for (const QString& path : answerPaths)
                quoted << "\"" + QFileInfo(path).fileName() + "\"";
            auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (nameEdit)
                nameEdit->setText(quoted.join(' '));
            else
                dialog->selectFile(quoted.join(' '));
        }
        const QStringList chosen = dialog->selectedFiles();
        if (chosen != answerPaths) {
            // Accepting would pop a warning box and hang; give up instead.
            dialogFailure = "the dialog would return " + chosen.join(',') + " instead of " + answerPaths.join(',');
            out("dialog: " + dialogFailure);
            dialog->reject();
            return;
        }
        out("dialog: chose " + chosen.join(','));
        // QFileDialog::accept() is protected; through QDialog it is public and
        // still runs the override, which checks the choice as Open would.
        static_cast<QDialog*>(dialog)->accept();
    }

    MainWindow* window;
    bool closedByStep = false;
    QListWidget* logList = nullptr;
    QMetaObject::Connection logLines;
    int waitMs = DefaultWaitMs;
    int markedLines = 0;
    QTimer dialogTimer;
    Answer answer = Answer::Cancel;
    QStringList answerPaths;
    QString dialogFailure;
    QTimer stallTimer;
    QElapsedTimer stallClock;
    qint64 lastTickNs = 0;
    qint64 worstLateNs = 0;
    qint64 worstOwnNs = 0;
    qint64 lastRunQueueNs = -1;
    int ticks = 0;
    QTime worstAt;

    SoakJournal journal{qEnvironmentVariable("KST_SOAK_JOURNAL")};
    bool soaking = false;
    QString currentAction;
    QString actionSinceTick;
    QString actionAtTick;
    QString peerAddr;
    QString originals;
    QStringList pool;
    std::mt19937 rng;
    int comparing = 0;
    QElapsedTimer lastDownload;
    std::atomic<qint64> lastTickMs{0};
    const QElapsedTimer* dialogClock = nullptr;
    qint64 dialogShownMs = -1;
    int exchanged = 0;
    bool opened = false;
    QTimer memoryTimer;
    qint64 firstKiB = 0;
    qint64 peakKiB = 0;
    int memorySamples = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    // Without a display the window still runs, just unseen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qRegisterMetaType<QListWidgetItem*>("QListWidgetItem*");
    const QStringList steps = app.arguments().mid(1);
    if (steps.isEmpty()) {
        std::fprintf(stderr, "usage: kestrelia-driver STEP...\n");
        return 2;
    }

    MainWindow window(nullptr);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        out("note: the window was not exposed");

    Driver driver(&window);
    const bool ok = driver.run(steps);
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n---- log ----\n", qPrintable(driver.failure));
        for (const QString& line : driver.seen)
            std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fprintf(stderr, "-------------\n");
    }
    // Closing runs the program's own shutdown (the peers hear BYE); a window
    // already closed by a step ignores it.
    if (window.isVisible())
        window.close();
    out(ok ? "driver: passed" : "driver: FAILED");
    return ok ? driver.exitCode : 1;
}
