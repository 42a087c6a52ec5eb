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
//
// Expectations are retried until the time limit, since the program reaches
// its state through the event loop. The first failing step prints the reason
// and the whole log, closes the window and exits with 1.

#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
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
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "MainWindow.h"

namespace {

constexpr int DefaultWaitMs = 10000;
constexpr int PollIntervalMs = 20;
constexpr int DialogPollIntervalMs = 50;
constexpr int StallTickMs = 5;
const char* const SoftPrefix = "soft:";
constexpr int SpinMs = 30;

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
        QObject::connect(logList->model(), &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row) {
                                 const QString line = logList->model()->index(row, 0).data().toString();
                                 seen.append(line);
                                 out("log: " + line);
                             }
                         });
        dialogTimer.setInterval(DialogPollIntervalMs);
        QObject::connect(&dialogTimer, &QTimer::timeout, [this] { answerDialog(); });
        // Precise, so that lateness is the event loop's and not the timer's coarseness.
        stallTimer.setTimerType(Qt::PreciseTimer);
        stallTimer.setInterval(StallTickMs);
        QObject::connect(&stallTimer, &QTimer::timeout, [this] { stallTick(); });
    }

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
        return true;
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
    int ticks = 0;
    QTime worstAt;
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
