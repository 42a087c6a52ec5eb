// The main window's log and its Start, Stop, Clear log and close commands.
// ctest-lock: ports

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTime>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include "ConfigWriter.h"
#include "Fixtures.h"
#include "MainWindow.h"
#include "Manager.h"

// Drives a real main window through its log call and its buttons, then reads the outcome from the
// child widgets, found by object name. Each test gets a new window from init; cleanup destroys it,
// waits for configuration writes and empties the folder used in the temporary home. The log tests
// call the window directly and look at the text, order, number and size of the lines, while the
// Start and Stop tests also probe the network ports from outside. The two enumerations are
// registered as metatypes because the filter table carries them in its columns.
Q_DECLARE_METATYPE(MTYPE)
Q_DECLARE_METATYPE(MSNDR)

namespace {

// Object names of the tick boxes that filter the log by sender. The rows for all boxes unticked
// use this list whole, so a new filter box belongs here and in the table of filter_data.
const QStringList FilterBoxes = {"cbNDSv", "cbNMan", "cbNode"};

// "hh:mm:ss.zzz : origin : message", the time in 24-hour form.
const QString TimePattern = "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}";

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filter_data();
    void filter();
    void lineFormat_data();
    void lineFormat();
    void linesAccumulate();
    void scrollsToBottom();
    void oldestLinesGo();
    void longMessageCut();
    void logBoundedBySize_data();
    void logBoundedBySize();
    void progressNeverFiltered_data();
    void progressNeverFiltered();
    void clearLogEmptiesOnlyTheLog();
    void stopBeforeStart();
    void startAndStop();
    void startWithDiscoveryPortTaken();
    void closeLogsAndDropsNodes();

private:
    // The type defaults to QWidget, which is enough for tests that only ask whether a button is
    // enabled.
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        return requireChild<T>(w.get(), name);
    }
    // Looked up on each call and not kept, because init replaces the window and its widgets before
    // every test.
    QListWidget* logList() const { return child<QListWidget>("logList"); }
    QStringList logLines() const { return itemTexts(logList()); }
    void setBoxes(bool checked);

    // Declared before the window, so it is destroyed after it: the directory is still there while
    // a window closes down.
    QTemporaryDir home;
    std::unique_ptr<MainWindow> w;
};

void tst_MainWindow::setBoxes(bool checked)
{
    for (const QString& box : FilterBoxes)
        child<QCheckBox>(box)->setChecked(checked);
}

void tst_MainWindow::initTestCase()
{
    // Runs once, before init builds the first window, so no window of this test starts with the
    // user's real home.
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    // Closing a window must not end the test's own event processing.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_MainWindow::init()
{
    w.reset(new MainWindow(nullptr));
}

void tst_MainWindow::cleanup()
{
    // The order matters: the window goes first so that it can start no more writes, then pending
    // ones are waited for, and only then is the folder removed. Removed earlier, it could be
    // filled again by a late write and leak into the next test.
    w.reset();
    ConfigWriter::waitForDone();
    QDir(home.path() + "/Kestrelia").removeRecursively();
}

void tst_MainWindow::filter_data()
{
    QTest::addColumn<MSNDR>("sender");
    QTest::addColumn<MTYPE>("type");
    QTest::addColumn<QStringList>("unchecked");
    QTest::addColumn<bool>("shown");

    // Pairs each filtered sender with its box. The loop below makes seven rows from each entry,
    // and six more rows cover the senders without a box, 27 in all.
    const struct {
        MSNDR sender;
        const char* name;
        const char* box;
    } filtered[] = {{NDS, "NDS", "cbNDSv"}, {NMAN, "NMAN", "cbNMan"}, {NODE, "NODE", "cbNode"}};
    for (const auto& f : filtered) {
        // A copy without this sender's own box: for NDS it holds cbNMan and cbNode, and unticking
        // those two must not hide an NDS line.
        QStringList others = FilterBoxes;
        others.removeOne(f.box);
        QTest::addRow("%s, box ticked", f.name) << f.sender << INFO << QStringList() << true;
        QTest::addRow("%s, box unticked", f.name) << f.sender << INFO << QStringList{f.box} << false;
        QTest::addRow("%s, only the other boxes unticked", f.name) << f.sender << INFO << others << true;
        QTest::addRow("%s ERROR, box ticked", f.name) << f.sender << ERROR << QStringList() << true;
        // The message type gives no exemption: an error from a filtered sender is hidden just like
        // an INFO line.
        QTest::addRow("%s ERROR, box unticked", f.name) << f.sender << ERROR << QStringList{f.box} << false;
        QTest::addRow("%s UPDATE, box unticked", f.name) << f.sender << UPDATE << QStringList{f.box} << false;
        QTest::addRow("%s ITEM, box unticked", f.name) << f.sender << ITEM << QStringList{f.box} << false;
    }
    // NONE and THREAD have no box, so their lines show whatever is ticked.
    QTest::newRow("NONE, all boxes ticked") << NONE << INFO << QStringList() << true;
    QTest::newRow("NONE, all boxes unticked") << NONE << INFO << FilterBoxes << true;
    QTest::newRow("THREAD, all boxes ticked") << THREAD << INFO << QStringList() << true;
    QTest::newRow("THREAD, all boxes unticked") << THREAD << INFO << FilterBoxes << true;
    QTest::newRow("THREAD ERROR, all boxes unticked") << THREAD << ERROR << FilterBoxes << true;
    QTest::newRow("NONE UPDATE, all boxes unticked") << NONE << UPDATE << FilterBoxes << true;
}

void tst_MainWindow::filter()
{
    QFETCH(MSNDR, sender);
    QFETCH(MTYPE, type);
    QFETCH(QStringList, unchecked);
    QFETCH(bool, shown);

    // Boxes are only unticked here, never ticked, so the rows rely on a new window starting with
    // all of them ticked.
    for (const QString& box : unchecked)
        child<QCheckBox>(box)->setChecked(false);

    w->log("Origin", "a message", type, sender);

    // Expecting exactly 1 or 0 also requires that building the window logs nothing by itself.
    QCOMPARE(logList()->count(), shown ? 1 : 0);
    if (shown)
        QVERIFY2(logList()->item(0)->text().endsWith(" : Origin : a message"), qPrintable(logList()->item(0)->text()));
    // Errors are lines like any other, never dialogs.
    QVERIFY2(!QApplication::activeModalWidget(), "a dialog opened");
}

void tst_MainWindow::lineFormat_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("message");

    QTest::newRow("plain") << "NDServer" << "Bind IPv4 ok";
    // Tabs and spaces at either end must survive, as the message is compared character for
    // character.
    QTest::newRow("leading tab") << "Manager" << "\t No match found. Running lookup.";
    QTest::newRow("colon and tab") << "host.example" << ":\t Hold timer timedout. Putting on HOLD.";
    QTest::newRow("separators kept") << "TDown" << "10.0.0.2/;/a.txt/:/10";
    QTest::newRow("empty message") << "MainWindow" << "";
    QTest::newRow("spaces around") << " odd origin " << "  two spaces  ";
    // Exactly at the limit, so nothing may be cut yet; longMessageCut covers a message beyond it.
    QTest::newRow("longest kept whole") << "Node" << QString(MainWindow::MaxLogMessageChars, 'k');
}

void tst_MainWindow::lineFormat()
{
    QFETCH(QString, origin);
    QFETCH(QString, message);

    // Read on both sides of the call, so that the stamp in the line can be checked against a
    // window of time and not against a guess.
    const QTime before = QTime::currentTime();
    w->log(origin, message, INFO, NONE);
    const QTime after = QTime::currentTime();

    QCOMPARE(logList()->count(), 1);
    const QString line = logList()->item(0)->text();
    // Origin and message are escaped because they hold characters with a meaning in patterns, such
    // as the dots in 10.0.0.2. The added parentheses make the whole stamp capture 1; the group
    // inside TimePattern, the hours, becomes capture 2.
    const QRegularExpression pattern("^(" + TimePattern + ") : " + QRegularExpression::escape(origin) + " : "
                                     + QRegularExpression::escape(message) + "$");
    const QRegularExpressionMatch match = pattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable("unexpected line: " + line));

    // The stamp is the local time of the call, to the millisecond.
    const QTime stamp = QTime::fromString(match.captured(1), "hh:mm:ss.zzz");
    QVERIFY(stamp.isValid());
    // One millisecond of slack is allowed at each end: with readings of 10:00:00.500 and
    // 10:00:00.502, a stamp from .499 to .503 passes. If midnight falls between the readings, the
    // later one is the smaller and the comparison is skipped.
    if (before <= after) // not across midnight
        QVERIFY2(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1),
                 qPrintable(QString("stamp %1 outside %2..%3")
                                .arg(stamp.toString("hh:mm:ss.zzz"), before.toString("hh:mm:ss.zzz"),
                                     after.toString("hh:mm:ss.zzz"))));
}

void tst_MainWindow::linesAccumulate()
{
    // One line from each filtered sender, an error among them, to show that all land in the same
    // list in the order of the calls.
    w->log("A", "first", INFO, NDS);
    w->log("B", "second", ERROR, NMAN);
    w->log("C", "third", INFO, NODE);

    QStringList lines = logLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith(" : A : first"));
    QVERIFY(lines.at(1).endsWith(" : B : second"));
    QVERIFY(lines.at(2).endsWith(" : C : third"));

    // Unticking a box later hides nothing already shown.
    setBoxes(false);
    QCOMPARE(logLines(), lines);
    // The NODE box is unticked by now, so this line is dropped and the list still equals the copy
    // taken earlier.
    w->log("D", "fourth", INFO, NODE);
    QCOMPARE(logLines(), lines);
}

void tst_MainWindow::scrollsToBottom()
{
    // Scroll range and item positions depend on layout, so the window must really be on screen
    // before they are looked at.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    for (int i = 0; i < 300; ++i)
        w->log("Filler", QString::number(i), INFO, NONE);
    QScrollBar* bar = logList()->verticalScrollBar();
    // A burst of lines is scrolled to once, as soon as the window is idle.
    QTRY_VERIFY2(bar->maximum() > 0, "the log does not overflow its view");
    // Polled and not compared at once, because the scrolling happens from the event loop, after
    // log has returned.
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Also when the user has scrolled up to read older lines.
    bar->setValue(0);
    w->log("Last", "line", INFO, NONE);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QListWidgetItem* last = logList()->item(logList()->count() - 1);
    QVERIFY(last->text().endsWith(" : Last : line"));
    // A bar at its maximum is not proof enough, so the last item's rectangle must also lie wholly
    // inside the visible area.
    QVERIFY2(logList()->viewport()->rect().contains(logList()->visualItemRect(last)),
             "the newest line is not in view");
}

void tst_MainWindow::oldestLinesGo()
{
    // With three lines too many, numbers 0, 1 and 2 are dropped: the first line left is number 3
    // and the last is MaxLogLines + 2.
    const int extra = 3;
    for (int i = 0; i < MainWindow::MaxLogLines + extra; ++i)
        w->log("Filler", QString::number(i), INFO, NONE);
    QCOMPARE(logList()->count(), MainWindow::MaxLogLines);
    QVERIFY(logList()->item(0)->text().endsWith(" : Filler : " + QString::number(extra)));
    QVERIFY(logList()->item(logList()->count() - 1)->text().endsWith(
        " : Filler : " + QString::number(MainWindow::MaxLogLines + extra - 1)));
}

void tst_MainWindow::longMessageCut()
{
    // A peer's name may be 64 KiB long: the line quotes its start and keeps the text around it.
    const QString name(60000, 'n');
    // The name sits in the middle of the sentence, so cutting the end of the message would lose
    // the words that say what went wrong.
    w->log("host", "File '" + name + "' not found!", ERROR, NODE);
    const QString line = logList()->item(0)->text();
    // Splits at " : " and keeps everything from the third field on, after the time and the origin.
    // The colons inside the time have no spaces around them and do not split.
    const QString message = line.section(" : ", 2);
    // The 40 characters on top are room for the marker that replaces the cut part: with a
    // five-digit count, "...[12345 characters cut]..." is 28 long.
    QVERIFY2(message.size() <= MainWindow::MaxLogMessageChars + 40, qPrintable(QString::number(message.size())));
    QVERIFY2(message.startsWith("File '" + QString(300, 'n')), qPrintable(message));
    QVERIFY2(message.endsWith("n' not found!"), qPrintable(message));
    QVERIFY2(message.contains(QRegularExpression("\\.\\.\\.\\[[0-9]+ characters cut\\]\\.\\.\\.")), qPrintable(message));
}

void tst_MainWindow::logBoundedBySize_data()
{
    QTest::addColumn<int>("messageChars");
    QTest::addColumn<int>("lines");

    // Far fewer lines than the log keeps, but together larger than it may grow.
    QTest::newRow("long names") << 60000 << 300;
    // About 14 million characters in many lines of moderate length, against 18 million in a few
    // huge ones above, so the bound has to hold for both shapes.
    QTest::newRow("lines of several hundred characters") << 700 << 20000;
}

void tst_MainWindow::logBoundedBySize()
{
    QFETCH(int, messageChars);
    QFETCH(int, lines);

    // The number goes in front of the filler, so it is still there to identify the line if the
    // message is cut further on.
    for (int i = 0; i < lines; ++i)
        w->log("Filler", QString::number(i) + " " + QString(messageChars, 'x'), INFO, NONE);
    // Adds up the full text of the lines, time and origin included, so the limit is on what the
    // list holds and not just on the messages.
    qint64 chars = 0;
    for (const QString& line : logLines())
        chars += line.size();
    QVERIFY2(chars <= MainWindow::MaxLogChars, qPrintable(QString("%1 characters in the log").arg(chars)));
    // The newest lines stay; the oldest went.
    QVERIFY(logList()->item(logList()->count() - 1)->text().contains(" : Filler : " + QString::number(lines - 1) + " "));
    // Trimming must stop once the log fits; throwing away everything but the newest line would
    // also meet the limit.
    QVERIFY(logList()->count() > 1);
}

void tst_MainWindow::progressNeverFiltered_data()
{
    QTest::addColumn<int>("percent");
    // 0, 1 and 2 are also the values of the filtered sender kinds.
    for (int percent : {0, 1, 2, 3, 4, 40, 100})
        QTest::addRow("%d%%", percent) << percent;
}

// For a PROGRESS line the sender argument carries the percentage, cast to MSNDR. The filter must
// therefore look at the type first: with all boxes unticked, a progress of 0, 1 or 2 would
// otherwise be taken for a filtered sender and vanish.
void tst_MainWindow::progressNeverFiltered()
{
    QFETCH(int, percent);
    setBoxes(false);

    w->log("TDown", "127.0.0.2/;/a.txt/:/10", PROGRESS, MSNDR(percent));

    QCOMPARE(logList()->count(), 1);
    // The line shows the item's text only; the percentage must not appear in it.
    QVERIFY2(QRegularExpression("^" + TimePattern + " : TDown : 127\\.0\\.0\\.2/;/a\\.txt/:/10$")
                 .match(logList()->item(0)->text())
                 .hasMatch(),
             qPrintable(logList()->item(0)->text()));
}

void tst_MainWindow::clearLogEmptiesOnlyTheLog()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // A node entry that the manager does not know: clicking it still enables the node commands.
    w->insertItem("127.0.0.9");
    auto* nodeList = child<QListWidget>("nodeList");
    // Mouse events of a list go to its viewport, and the item's rectangle is in the viewport's
    // coordinates, so the click must be sent there. The window has to be shown for the rectangle
    // to be valid.
    QTest::mouseClick(nodeList->viewport(), Qt::LeftButton, {}, nodeList->visualItemRect(nodeList->item(0)).center());
    QVERIFY2(child("btPing")->isEnabled(), "the click on the node did not reach the window");
    // Set away from its starting state, so that a Clear that reset the boxes would be noticed at
    // the end.
    child<QCheckBox>("cbNMan")->setChecked(false);
    for (int i = 0; i < 5; ++i)
        w->log("Origin", "line", INFO, NONE);
    // Exactly five: the click on the node and the change of the box must not have added lines of
    // their own.
    QCOMPARE(logList()->count(), 5);

    QTest::mouseClick(child<QPushButton>("btClear"), Qt::LeftButton);

    QCOMPARE(logList()->count(), 0);
    QCOMPARE(nodeList->count(), 1);
    // The node must also still be the current one, since the node buttons checked next depend on
    // that selection.
    QCOMPARE(nodeList->currentItem()->text(), QString("127.0.0.9"));
    for (const char* button : {"btStart", "btStop", "btClear", "btShare", "btPing", "btLoad", "btDir"})
        QVERIFY2(child(button)->isEnabled(), button);
    QVERIFY(!child<QCheckBox>("cbNMan")->isChecked());
    QVERIFY(child<QCheckBox>("cbNDSv")->isChecked());

    // And the log goes on from empty.
    w->log("Origin", "after", INFO, NONE);
    QCOMPARE(logList()->count(), 1);
}

void tst_MainWindow::stopBeforeStart()
{
    // Put straight into the window's list, without the manager, so Stop has to clear the list
    // itself and not only the nodes that the manager holds.
    w->insertItem("127.0.0.9");
    w->insertItem("127.0.0.10");

    QTest::mouseClick(child<QPushButton>("btStop"), Qt::LeftButton);

    const QStringList lines = logLines();
    // Only these two lines, the server's before the manager's, even though neither had been
    // started.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(QRegularExpression("^" + TimePattern + " : NDServer : Timer stopped, Closing\\.$").match(lines.at(0)).hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY2(QRegularExpression("^" + TimePattern + " : Manager : Nodes cleared, Closing\\.$").match(lines.at(1)).hasMatch(),
             qPrintable(lines.at(1)));
    // Stop has nothing to undo here, and it leaves both buttons usable.
    QVERIFY(child("btStart")->isEnabled());
    QVERIFY(child("btStop")->isEnabled());
    for (const char* list : {"nodeList", "localList", "remoteList"})
        QCOMPARE(child<QListWidget>(list)->count(), 0);
}

void tst_MainWindow::startAndStop()
{
    auto* start = child<QPushButton>("btStart");
    auto* stop = child<QPushButton>("btStop");

    // The second round is the real check on Stop: Start can bind again only if the first round
    // gave back its sockets and enabled the button.
    for (int round = 1; round <= 2; ++round) {
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY2(!start->isEnabled(), qPrintable(QString("Start still enabled in round %1").arg(round)));
        QVERIFY(stop->isEnabled());
        // Either family will do, as it depends on the machine, but exactly one line may report
        // success. The count holds in round two because the log is cleared at the end of each
        // round.
        QVERIFY2(logLines().filter(QRegularExpression(" : NDServer : Bind IPv(4|6) ok$")).size() == 1,
                 qPrintable(logLines().join('\n')));
        QVERIFY2(logLines().filter(QRegularExpression(" : Manager : Listen IPv(4|6) ok$")).size() == 1,
                 qPrintable(logLines().join('\n')));
        {
            // While running, the peer port is taken.
            QTcpServer probe;
            // Listening must fail here, which shows that the port is really held and not just
            // reported in the log.
            QVERIFY2(!probe.listen(QHostAddress::AnyIPv4, PeerPort), "nothing listens on the peer port");
        }

        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(start->isEnabled());
        {
            // After Stop both ports are free again, so the next Start can bind them.
            QTcpServer probe;
            // The block matters: both probes close at its end, and if they lived on they would
            // take the ports from the next round's Start.
            QVERIFY2(probe.listen(QHostAddress::AnyIPv4, PeerPort), qPrintable(probe.errorString()));
            QUdpSocket udp;
            // Without address sharing, so the bind succeeds only if no other socket is left on the
            // port.
            QVERIFY2(udp.bind(QHostAddress::AnyIPv4, DiscoveryPort, QAbstractSocket::DontShareAddress),
                     qPrintable(udp.errorString()));
        }
        QTest::mouseClick(child<QPushButton>("btClear"), Qt::LeftButton);
    }
}

// The expected line spells out port 7000, so a change of DiscoveryPort has to be made in that text
// as well.
void tst_MainWindow::startWithDiscoveryPortTaken()
{
    // Someone else holds the discovery port on both protocols.
    QUdpSocket taken4;
    // Bound without sharing, so the window's own bind cannot succeed alongside it. The socket
    // lives until the end of the test and keeps the port taken throughout.
    QVERIFY2(taken4.bind(QHostAddress::AnyIPv4, DiscoveryPort, QAbstractSocket::DontShareAddress),
             qPrintable(taken4.errorString()));
    QUdpSocket taken6;
    taken6.bind(QHostAddress::AnyIPv6, DiscoveryPort, QAbstractSocket::DontShareAddress); // may fail: dual stack

    QTest::mouseClick(child<QPushButton>("btStart"), Qt::LeftButton);

    // Said once, naming the port, and no other family tried in its place.
    QVERIFY2(logLines().filter(QRegularExpression("^" + TimePattern
                                                  + " : NDServer : ERROR: Port 7000 is already in use; another copy "
                                                    "may be running\\.$")).size()
                 == 1,
             qPrintable(logLines().join('\n')));
    // None of the lines of a working server may appear, neither a bind in one of the families nor
    // the listening or multicast messages.
    QVERIFY2(logLines().filter(QRegularExpression(" : NDServer : (Bind IPv|Server listening|Multicast)")).isEmpty(),
             qPrintable(logLines().join('\n')));
    // A failed start still counts as started for the buttons: Start stays disabled until Stop is
    // pressed, which the next lines confirm.
    QVERIFY2(!child("btStart")->isEnabled(), "Start is enabled again after a failed start");

    QTest::mouseClick(child<QPushButton>("btStop"), Qt::LeftButton);
    QVERIFY(child("btStart")->isEnabled());
}

void tst_MainWindow::closeLogsAndDropsNodes()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The closing line has sender NONE, so it shows with every box unticked.
    setBoxes(false);
    // This node is made known to the manager, unlike the bare list entries in the tests above, so
    // that closing has a real node to drop.
    announce(w->manager(), QHostAddress("127.0.0.9"));
    QVERIFY(w->manager()->findNode("127.0.0.9"));
    // Remembers the length of the log, so that only lines written during the close are examined.
    const int before = logList()->count();

    // close returns false if the window ignores the close event. The window object itself stays
    // alive in its pointer, so its log can still be read afterwards.
    QVERIFY2(w->close(), "the window refused to close");

    const QStringList lines = logLines().mid(before);
    QVERIFY2(!lines.isEmpty(), "nothing was logged on close");
    // The closing line comes before anything the nodes log while they go.
    QVERIFY2(QRegularExpression("^" + TimePattern + " : MainWindow : Closing Window\\.$").match(lines.first()).hasMatch(),
             qPrintable(lines.join('\n')));
    // Exactly once: dropping the nodes must not bring the closing line a second time.
    QCOMPARE(lines.filter("Closing Window.").size(), 1);
    QVERIFY2(!w->manager()->findNode("127.0.0.9"), "the node outlived the window's closing");
    QVERIFY(!w->isVisible());
    // Closing leaves the node list to the window; it is not the Stop command.
    QVERIFY(lines.filter("Timer stopped, Closing.").isEmpty());
}

// Builds a full QApplication, which the widgets need, unlike the guiless main that is enough for
// the file record.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
