// ctest-labels: unit;net
// ctest-lock: ports
// ctest-timeout: 300
//
// The controls on a file's bar, against fake peers on 127.0.0.2 and .3: the
// tooltip of a moving bar, cancelling one download or upload from the bar's
// menu (the peer sees a cut body, nothing is left behind, the other peer's
// transfer and the node go on), and a double click that opens what arrived
// or fetches what has not.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "FakePeer.h"
#include "FileOpener.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PeerActivity.h"
#include "RowBar.h"
#include "Thread.h"
#include "WindowFixture.h"

namespace {
const QHostAddress Peer("127.0.0.2");
const QHostAddress Other("127.0.0.3");
}

class tst_TransferControls : public TransferFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelDownload();
    void cancelUpload();
    void stoppedBarSaysWhy_data();
    void stoppedBarSaysWhy();
    void doubleClick_data();
    void doubleClick();
    void askedForOnce_data();
    void askedForOnce();
    void arrivalTold_data();
    void arrivalTold();

private:
    QListWidget* list(const char* name) const { return requireChild<QListWidget>(window.get(), name); }
    QProgressBar* bar(const char* listName, const QString& text) const;
    void clickNode(const QHostAddress& addr);
    // Right-clicks the bar of text in listName; the menu that opens, or none.
    QMenu* menuOf(const char* listName, const QString& text);
    // Triggers the entry of that text and closes the menu; false when it has none.
    static bool choose(QMenu* menu, const QString& entry);
    static QStringList entries(QMenu* menu);
    // A user's double click on the bar of text in the offered list, or a
    // click on it and Download.
    void doubleClickOn(const QString& text);
    void pressDownloadOn(const QString& text);

    // A download from a second peer, under way while the test cancels
    // another transfer: half its body is in, the rest comes with finishOther().
    bool startOther();
    bool finishOther();

    std::unique_ptr<QTemporaryDir> otherDir;
    std::unique_ptr<FakePeer> other;
    Node* otherNode = nullptr;
    // What a double click on a received file meets.
    enum class Opening { Opens, Refuses, DesktopFails };
    // Opening launches nothing: it only notes what would be opened.
    void recordOpens()
    {
        window->setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }

    QList<QUrl> opened;
};

void tst_TransferControls::initTestCase()
{
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    QApplication::setQuitOnLastWindowClosed(false);
    openWindow();
    recordOpens();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_TransferControls::init()
{
    TransferFixture::init();
    otherDir = std::make_unique<QTemporaryDir>();
    QVERIFY(otherDir->isValid());
    opened.clear();
}

void tst_TransferControls::cleanup()
{
    recordOpens();
    for (QMenu* menu : window->findChildren<QMenu*>("fileMenu"))
        delete menu;
    TransferFixture::cleanup();
    otherNode = nullptr;
    other.reset();
    otherDir.reset();
}

QProgressBar* tst_TransferControls::bar(const char* listName, const QString& text) const
{
    QListWidget* l = list(listName);
    const QList<QListWidgetItem*> found = l->findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        return nullptr;
    l->scrollToItem(found.first());
    return qobject_cast<QProgressBar*>(l->itemWidget(found.first()));
}

void tst_TransferControls::clickNode(const QHostAddress& addr)
{
    QListWidget* nodes = nodeList();
    const QList<QListWidgetItem*> found = nodes->findItems(addr.toString(), Qt::MatchExactly);
    if (found.isEmpty())
        qFatal("the node list shows no %s", qPrintable(addr.toString()));
    QTest::mouseClick(nodes->viewport(), Qt::LeftButton, {}, nodes->visualItemRect(found.first()).center());
}

QMenu* tst_TransferControls::menuOf(const char* listName, const QString& text)
{
    QProgressBar* target = bar(listName, text);
    if (!target)
        qFatal("%s has no bar for %s", listName, qPrintable(text));
    // Where a user right-clicks: on the bar that covers the row.
    const QPoint pos = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    return window->findChild<QMenu*>("fileMenu");
}

bool tst_TransferControls::choose(QMenu* menu, const QString& entry)
{
    if (!menu)
        return false;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == entry)
            chosen = action;
    }
    if (chosen)
        chosen->trigger();
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return chosen != nullptr;
}

QStringList tst_TransferControls::entries(QMenu* menu)
{
    QStringList texts;
    if (menu) {
        for (QAction* action : menu->actions())
            texts << action->text();
    }
    return texts;
}

bool tst_TransferControls::startOther()
{
    other = std::make_unique<FakePeer>(Other);
    if (!other->listen() || !(otherNode = hello(Other))) {
        qWarning("the second peer was not registered");
        return false;
    }
    otherNode->setTargetDir(otherDir->path());
    if (!pingToConnect(otherNode, *other) || !offer(*other, "other.bin/:/200000/;/", 1)
        || !request(otherNode, *other, "other.bin")) {
        qWarning("the second peer's download was not asked for:\n%s", qPrintable(logs->dump()));
        return false;
    }
    other->clearReceived();
    other->sendBody(100000);
    return logs->waitFor("Receiving other.bin", BodyMs);
}

bool tst_TransferControls::finishOther()
{
    if (other->disconnectCount() != 0 || !otherNode->isLent()) {
        qWarning("the other peer's download was touched");
        return false;
    }
    other->send(FakePeer::pattern(100000, 100000));
    if (!LogCapture::waitUntil([&] { return !otherNode->isLent(); }, BodyMs))
        return false;
    return readAll(otherDir->filePath("other.bin")) == FakePeer::pattern(0, 200000);
}

void tst_TransferControls::cancelDownload()
{
    const QString item = "part.bin/:/1000000";
    QVERIFY(writeFile(targetDir->filePath("part.bin"), "the copy from last week"));
    QVERIFY(startOther());
    QVERIFY(offer("part.bin/:/1000000/;/", 1));
    clickNode(Peer);
    QVERIFY(request("part.bin"));
    peer->clearReceived();
    const int mark = logs->mark();
    peer->sendBody(300000);
    QVERIFY2(logs->waitFor("Receiving part.bin", PromptMs, mark), qPrintable(logs->dump(mark)));

    // The bar reads as its item and tells how far the body is.
    QTRY_VERIFY_WITH_TIMEOUT(bar("remoteList", item)->toolTip().startsWith("part.bin: "), PromptMs);
    QVERIFY2(bar("remoteList", item)->toolTip().contains(" of 976.6 KiB, "),
             qPrintable(bar("remoteList", item)->toolTip()));
    QCOMPARE(bar("remoteList", item)->statusTip(), bar("remoteList", item)->toolTip());
    QCOMPARE(bar("remoteList", item)->format(), item);
    QTRY_COMPARE_WITH_TIMEOUT(peer->receivedSize(), qint64(0), PromptMs);

    QMenu* menu = menuOf("remoteList", item);
    const QString menuEntries = entries(menu).join(", ");
    QVERIFY2(choose(menu, "Cancel transfer"), qPrintable(menuEntries));
    QVERIFY2(logs->waitForContaining("Download of part.bin cancelled after ", PromptMs, mark),
             qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    // One line, and no fault reported on this side.
    QCOMPARE(logs->containing("cancelled", mark).size(), 1);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QTRY_VERIFY_WITH_TIMEOUT(bar("remoteList", item)->toolTip().endsWith(", cancelled"), PromptMs);
    // A refresh makes new bars; the tip stays with the file.
    window->log("test", "refresh", UPDATE, NONE);
    QVERIFY(bar("remoteList", item)->toolTip().endsWith(", cancelled"));

    // The peer sees its body cut; the older copy stands and nothing else is left.
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QCOMPARE(readAll(targetDir->filePath("part.bin")), QByteArray("the copy from last week"));
    QCOMPARE(listing(targetDir->path()), QStringList{targetDir->filePath("part.bin")});
    // Not moving any more: nothing to cancel.
    QVERIFY(!entries(menuOf("remoteList", item)).contains("Cancel transfer"));

    // The node stays, with what it knew; the other peer's download goes on.
    QCOMPARE(manager()->findNode(Peer), node);
    QStringList infos, shared, offered;
    node->getInformation(infos, shared, offered);
    QCOMPARE(offered, QStringList{item});
    QVERIFY(finishOther());

    // The next command connects again.
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->connectionCount(), 2, PromptMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), PromptMs);
}

void tst_TransferControls::stoppedBarSaysWhy_data()
{
    QTest::addColumn<bool>("targetGone");
    QTest::addColumn<QString>("why");

    // The whole body comes and the target cannot take it: without the reason
    // the bar would look like one stuck at its last progress.
    QTest::newRow("target gone") << true << ", stopped: Cannot write ";
    QTest::newRow("connection cut") << false << ", stopped: Download of part.bin cut off after ";
}

void tst_TransferControls::stoppedBarSaysWhy()
{
    QFETCH(bool, targetGone);
    QFETCH(QString, why);

    const QString item = "part.bin/:/1000000";
    if (targetGone)
        node->setTargetDir(targetDir->filePath("gone"));
    QVERIFY(offer("part.bin/:/1000000/;/", 1));
    clickNode(Peer);
    QVERIFY(request("part.bin"));
    const int mark = logs->mark();
    peer->sendBody(targetGone ? 1000000 : 300000);
    QVERIFY2(logs->waitFor("Receiving part.bin", PromptMs, mark), qPrintable(logs->dump(mark)));
    if (!targetGone) {
        QTRY_COMPARE_WITH_TIMEOUT(peer->unsentBytes(), qint64(0), PromptMs);
        peer->abortConnection();
    }

    QVERIFY2(LogCapture::waitUntil([&] { return !node->isLent(); }, BodyMs), qPrintable(logs->dump(mark)));
    const auto tipOf = [&] {
        QProgressBar* shown = bar("remoteList", item);
        return shown ? shown->toolTip() : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(tipOf().contains(why), qPrintable(tipOf()), PromptMs);
    auto* stopped = qobject_cast<RowBar*>(bar("remoteList", item));
    QVERIFY(stopped);
    QCOMPARE(stopped->state(), RowBar::Stopped);
    // The reason is the worker's own error line.
    const QString tip = stopped->toolTip();
    const QString reason = tip.mid(tip.indexOf(", stopped: ") + int(qstrlen(", stopped: ")));
    QCOMPARE(logs->containing("ERROR: " + reason, mark).size(), 1);
}

void tst_TransferControls::cancelUpload()
{
    const qint64 size = qint64(1) << 30;
    const QString path = makeSparseFile(*files, "big.bin", size);
    const QString item = "big.bin/:/" + QString::number(size);
    QVERIFY(share(path));
    QVERIFY(startOther());
    clickNode(Peer);
    // The peer takes nothing for now: the uploader waits with the body half sent.
    peer->pauseReading();
    const int mark = logs->mark();
    QVERIFY2(peerAsksFor(path, mark), qPrintable(logs->dump(mark)));
    QTRY_VERIFY_WITH_TIMEOUT(bar("localList", item)->toolTip().startsWith("big.bin: 0 bytes of 1.0 GiB"), PromptMs);
    QCOMPARE(bar("localList", item)->format(), item);
    // Long enough for the system's buffers to fill: the uploader now waits for the peer.
    QTest::qWait(500);

    QMenu* menu = menuOf("localList", item);
    const QString menuEntries = entries(menu).join(", ");
    QVERIFY2(choose(menu, "Cancel transfer"), qPrintable(menuEntries));
    QVERIFY2(logs->waitForContaining("Sending " + path + " cancelled after ", PromptMs, mark),
             qPrintable(logs->dump(mark)));
    QVERIFY(LogCapture::waitUntil([&] { return !node->isLent(); }, PromptMs));
    QCOMPARE(logs->containing("cancelled", mark).size(), 1);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
    QTRY_VERIFY_WITH_TIMEOUT(bar("localList", item)->toolTip().endsWith(", cancelled"), PromptMs);

    // The peer gets a cut body, far short of the whole.
    peer->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer->disconnectCount(), 1, PromptMs);
    QVERIFY(peer->receivedSize() < 1 + size);

    QCOMPARE(manager()->findNode(Peer), node);
    QVERIFY(finishOther());
    peer->clearReceived();
    node->sendPing();
    QTRY_COMPARE_WITH_TIMEOUT(peer->connectionCount(), 2, PromptMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("2"), PromptMs);
}

void tst_TransferControls::doubleClick_data()
{
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<int>("opening");
    QTest::newRow("downloaded in this run") << true << int(Opening::Opens);
    QTest::newRow("downloaded, nothing opens it") << true << int(Opening::Refuses);
    // The desktop's opener, with a stand-in for xdg-open that finds no application.
    QTest::newRow("downloaded, the desktop has no application") << true << int(Opening::DesktopFails);
    QTest::newRow("not downloaded yet") << false << int(Opening::Opens);
}

void tst_TransferControls::doubleClick()
{
    QFETCH(bool, downloaded);
    QFETCH(int, opening);
    if (opening == int(Opening::Refuses)) {
        window->setOpener([this](const QUrl& url) {
            opened.append(url);
            return false;
        });
    } else if (opening == int(Opening::DesktopFails)) {
        window->setOpener(nullptr);
        window->desktopOpener()->setCommand("false");
    }

    const QString item = "a.txt/:/5";
    QVERIFY(offer("a.txt/:/5/;/", 1));
    const QString stored = targetDir->filePath("a.txt");
    if (downloaded) {
        QVERIFY(request("a.txt"));
        peer->clearReceived();
        peer->sendBody(5);
        QVERIFY(LogCapture::waitUntil([&] { return QFile::exists(stored) && !node->isLent(); }, BodyMs));
    }
    clickNode(Peer);
    if (downloaded)
        QVERIFY2(bar("remoteList", item)->toolTip().startsWith("a.txt: 5 bytes in "),
                 qPrintable(bar("remoteList", item)->toolTip()));
    QVERIFY(!entries(menuOf("remoteList", item)).contains("Cancel transfer"));
    for (QMenu* menu : window->findChildren<QMenu*>("fileMenu"))
        menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const int mark = logs->mark();
    // What a double click is made of, on the bar that covers the row.
    QProgressBar* target = bar("remoteList", item);
    const QPoint at = target->rect().center();
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QTest::mouseDClick(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
    QVERIFY2(logs->has("Selected item " + item, mark), qPrintable(logs->dump(mark)));
    const QString nothingOpened = "ERROR: No application opened " + stored;
    if (opening == int(Opening::Refuses)) {
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(stored)});
        QVERIFY2(logs->containing("ERROR:", mark) == QStringList{nothingOpened}, qPrintable(logs->dump(mark)));
    } else if (opening == int(Opening::DesktopFails)) {
        // xdg-open says so only by its exit status.
        const QString expected = nothingOpened + ": false ended with status 1.";
        QVERIFY2(logs->waitFor(expected, PromptMs, mark), qPrintable(logs->dump(mark)));
        QVERIFY2(logs->containing("ERROR:", mark) == QStringList{expected}, qPrintable(logs->dump(mark)));
    } else if (downloaded) {
        QVERIFY2(logs->containing("ERROR:", mark).isEmpty(), qPrintable(logs->dump(mark)));
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(stored)});
        // The folder, from the menu.
        QVERIFY(choose(menuOf("remoteList", item), "Open containing folder"));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), QUrl::fromLocalFile(targetDir->path()));
        QTest::qWait(300);
        QCOMPARE(peer->received(), QByteArray());
    } else {
        // As if it were selected and Download pressed.
        QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3a.txt"), PromptMs);
        QVERIFY(!requireChild<QPushButton>(window.get(), "btDown")->isEnabled());
        QVERIFY(opened.isEmpty());
        // Not there: nothing to open.
        QVERIFY(!menuOf("remoteList", item));
    }
}

void tst_TransferControls::doubleClickOn(const QString& text)
{
    QProgressBar* target = bar("remoteList", text);
    if (!target)
        qFatal("remoteList has no bar for %s", qPrintable(text));
    const QPoint at = target->rect().center();
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QTest::mouseDClick(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

void tst_TransferControls::pressDownloadOn(const QString& text)
{
    QProgressBar* target = bar("remoteList", text);
    if (!target)
        qFatal("remoteList has no bar for %s", qPrintable(text));
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    auto* download = requireChild<QPushButton>(window.get(), "btDown");
    if (!download->isEnabled())
        qFatal("selecting %s left Download disabled", qPrintable(text));
    QTest::mouseClick(download, Qt::LeftButton);
}

void tst_TransferControls::askedForOnce_data()
{
    QTest::addColumn<bool>("moving");
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("double click while the body moves") << true << true;
    QTest::newRow("Download again while the body moves") << true << false;
    QTest::newRow("Download again before the answer") << false << false;
}

void tst_TransferControls::askedForOnce()
{
    // The answer carries no name: a second request for a file on its way
    // would bring its body twice, and the second would be filed as the next.
    QFETCH(bool, moving);
    QFETCH(bool, doubleClick);
    constexpr int Size = 200000;
    const QString item = "a.bin/:/" + QString::number(Size);
    QVERIFY(offer("a.bin/:/200000/;/", 1));
    clickNode(Peer);
    const int mark = logs->mark();
    pressDownloadOn(item);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received(), QByteArray("3a.bin"), PromptMs);
    peer->clearReceived();
    if (moving) {
        peer->sendBody(Size / 2);
        QVERIFY2(logs->waitFor("Receiving a.bin", PromptMs, mark), qPrintable(logs->dump(mark)));
    }

    if (doubleClick)
        doubleClickOn(item);
    else
        pressDownloadOn(item);
    if (moving)
        peer->send(FakePeer::pattern(Size / 2, Size / 2));
    else
        peer->sendBody(Size);
    QVERIFY(LogCapture::waitUntil([&] { return QFile::exists(targetDir->filePath("a.bin")) && !node->isLent(); }, BodyMs));
    QCOMPARE(readAll(targetDir->filePath("a.bin")), FakePeer::pattern(0, Size));
    // Long enough for a second request to have gone out behind the body.
    QTest::qWait(WordReadMs);
    QCOMPARE(peer->received(), QByteArray());
    QCOMPARE(logs->containing("a.bin is already on its way; not asked for again.", mark).size(), 1);
    QVERIFY2(logs->containing("ERROR", mark).isEmpty(), qPrintable(logs->dump(mark)));
}

void tst_TransferControls::arrivalTold_data()
{
    QTest::addColumn<bool>("targetGone");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("told");

    QTest::newRow("stored") << false << int(Thread::Done) << 1;
    // The whole body comes and is not stored: nothing arrived.
    QTest::newRow("target gone") << true << int(Thread::Stopped) << 0;
}

void tst_TransferControls::arrivalTold()
{
    QFETCH(bool, targetGone);
    QFETCH(int, phase);
    QFETCH(int, told);

    const QString item = "part.bin/:/1000000";
    if (targetGone)
        node->setTargetDir(targetDir->filePath("gone"));
    // The user looks at another window: an arrival is worth telling.
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QTRY_VERIFY(!window->isActiveWindow());
    const auto backToTheWindow = qScopeGuard([this] { QApplication::setActiveWindow(window.get()); });

    QVERIFY(offer("part.bin/:/1000000/;/", 1));
    clickNode(Peer);
    QSignalSpy noticed(window.get(), &MainWindow::downloadNoticed);
    QSignalSpy changed(manager()->activity(), &PeerActivity::transferChanged);
    QSignalSpy ended(manager()->activity(), &PeerActivity::transferDone);
    QVERIFY(request("part.bin"));
    const int mark = logs->mark();
    peer->sendBody(1000000);
    QVERIFY2(ended.wait(BodyMs), qPrintable(logs->dump(mark)));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first(), QVariantList({Peer.toString(), QVariant::fromValue(PeerActivity::Direction::Download),
                                          item, phase}));
    // It started, and each report on the way came before its end.
    QVERIFY(changed.count() >= 2);
    QCOMPARE(changed.first(), QVariantList({Peer.toString(), QVariant::fromValue(PeerActivity::Direction::Download),
                                            item}));
    QCOMPARE(noticed.count(), told);
    if (told)
        QCOMPARE(noticed.first().first().toString(), item);
    QCOMPARE(manager()->activity()->moving(Peer.toString()).downloads, 0);
}

QTEST_MAIN(tst_TransferControls)
#include "tst_TransferControls.moc"
