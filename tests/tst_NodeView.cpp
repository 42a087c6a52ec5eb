// The window's node and file lists: what a click on a node shows, how progress
// messages move the bars, and the node commands behind the buttons.
// A fake peer listens on 127.0.0.2's peer port, so this never runs beside
// another test that binds the fixed ports.
// ctest-lock: ports

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <functional>
#include <memory>

#include "ConfigWriter.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "Node.h"
#include "PeerActivity.h"
#include "ProgressList.h"
#include "RowBar.h"
#include "Thread.h"

Q_DECLARE_METATYPE(MTYPE)
Q_DECLARE_METATYPE(MSNDR)

namespace {

const QString PeerAddr = "127.0.0.2";
const QString OtherAddr = "127.0.0.3";

// Stands in for the copy of the program at PeerAddr: accepts the node's
// connection and keeps every byte it sends, answering nothing.
class FakePeer : public QObject
{
public:
    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
                received += socket->readAll();
            }
        });
        return server.listen(QHostAddress(PeerAddr), PeerPort);
    }
    QString errorString() const { return server.errorString(); }

    QTcpServer server;
    QByteArray received;
};

// Answers the next modal file dialog: hands it to `answer` once it is up and
// notes how it was set up. Whatever modal window is still up a while after
// the answer is rejected and noted, so a dialog that does not close fails the
// test instead of hanging it.
class DialogAnswer : public QObject
{
public:
    explicit DialogAnswer(std::function<void(QFileDialog*)> answer)
        : answer(std::move(answer))
    {
        connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start(PollMs);
    }

    // Types the path into the dialog's name field, as a user would.
    static void choose(QFileDialog* dialog, const QString& path)
    {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name)
            qFatal("the file dialog has no name field");
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog keeps accept() protected
    }

    std::function<void(QFileDialog*)> answer;
    QTimer poll;
    bool seen = false;
    QString leftOpen; // class of a modal window that came first or stayed up after the answer
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::ViewMode viewMode = QFileDialog::List;
    QString directory;
    QWidget* parent = nullptr;
    bool dirsOnly = false;

private:
    static constexpr int PollMs = 20;
    static constexpr int GraceMs = 3000;

    void check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!seen) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                seen = true;
                fileMode = dialog->fileMode();
                viewMode = dialog->viewMode();
                directory = dialog->directory().absolutePath();
                parent = dialog->parentWidget();
                dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
                answered.start();
                answer(dialog);
            } else if (modal) {
                dismiss(modal); // some other window came up first
            }
            return;
        }
        if (modal && answered.elapsed() > GraceMs)
            dismiss(modal);
    }

    void dismiss(QWidget* modal)
    {
        leftOpen = modal->metaObject()->className();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QElapsedTimer answered;
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class tst_NodeView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickShowsTheNode();
    void clickOnUnknownNode();
    void progress_data();
    void progress();
    void refreshOnLog_data();
    void refreshOnLog();
    void receivedItemsRefresh_data();
    void receivedItemsRefresh();
    void downloadAndChecksumButtons_data();
    void downloadAndChecksumButtons();
    void localSelectionOnlyLogs();
    void keyboardPicksAFile_data();
    void keyboardPicksAFile();
    void enterWithoutAPick();
    void listsShowTheFocus_data();
    void listsShowTheFocus();
    void removeNode_data();
    void removeNode();
    void shareCancelled();
    void shareChosenFile();
    void dialogsKeptAcrossPresses();
    void targetDirectory_data();
    void targetDirectory();
    void targetDirectoryWithoutNode();
    void ping();
    void pingAfterRemoval();
    void stopKeepsCommandsEnabled();
    void clearLogKeepsTheView();
    void dropSharesFiles();
    void dropWithoutNodeShares_data();
    void dropWithoutNodeShares();
    void dropOfFolders_data();
    void dropOfFolders();
    void dropsSharedInOrder();
    void windowGoesWhileDropIsChecked();
    void finishedDownloadAlerts_data();
    void finishedDownloadAlerts();
    void manyRows_data();
    void manyRows();
    void twoRowsOneText();
    void tipsStayWithRows();
    void rowStates_data();
    void rowStates();
    void selectedRowIsDrawn();
    void nodeTip();
    void offeredTip();

private:
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        return requireChild<T>(w.get(), name);
    }
    QListWidget* list(const char* name) const { return child<QListWidget>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }

    Node* addNode(const QString& addr);
    QString makeFile(const QString& name, int size);
    bool share(Node* node, const QStringList& paths);
    bool offer(Node* node, const QStringList& items);
    void clickNode(const QString& addr);
    void clickItem(QListWidget* list, const QString& text);
    QProgressBar* bar(const char* listName, const QString& text) const;
    int logCount(const QString& suffix) const;
    void progress(const QString& origin, const QString& addr, const QString& item, int percent);
    // A report of node's worker of origin on the body of item, as Thread::moved brings it.
    static void moved(Node* node, const QString& origin, const QString& item, qint64 bytes, qint64 elapsedMs,
                      int phase, const QString& why = QString());

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<FakePeer> peer;
    std::unique_ptr<MainWindow> w;
};

void tst_NodeView::initTestCase()
{
    QVERIFY2(useAsHome(home), qPrintable(home.errorString()));
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_NodeView::init()
{
    files.reset(new QTemporaryDir);
    QVERIFY2(files->isValid(), qPrintable(files->errorString()));
    peer.reset(new FakePeer);
    QVERIFY2(peer->listen(), qPrintable("fake peer cannot listen: " + peer->errorString()));
    w.reset(new MainWindow(nullptr));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

void tst_NodeView::cleanup()
{
    // The nodes say goodbye to the fake peer, so it goes after the window.
    w.reset();
    peer.reset();
    files.reset();
    ConfigWriter::waitForDone();
    QDir(home.path() + "/Kestrelia").removeRecursively();
}

Node* tst_NodeView::addNode(const QString& addr)
{
    announce(w->manager(), QHostAddress(addr));
    Node* node = w->manager()->findNode(addr);
    if (!node)
        qWarning("the manager did not register %s", qPrintable(addr));
    return node;
}

QString tst_NodeView::makeFile(const QString& name, int size)
{
    QFile file(files->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

bool tst_NodeView::share(Node* node, const QStringList& paths)
{
    node->shareFiles(paths);
    // The files are read off the window's thread first.
    QStringList infos, shared, offered;
    LogCapture::waitUntil(
        [&] {
            infos.clear();
            shared.clear();
            offered.clear();
            node->getInformation(infos, shared, offered);
            return shared.size() == paths.size();
        },
        3000);
    if (shared.size() != paths.size()) {
        qWarning("shareFiles left the shared catalogue at %s", qPrintable(shared.join(", ")));
        return false;
    }
    return true;
}

bool tst_NodeView::offer(Node* node, const QStringList& items)
{
    // What the item receiver hands the node once the peer's list is in.
    node->readItems(items);
    QStringList infos, shared, offered;
    node->getInformation(infos, shared, offered);
    for (const QString& item : items) {
        if (!offered.contains(item)) {
            qWarning("readItems(%s) left the offered catalogue at (%s)", qPrintable(items.join(", ")),
                     qPrintable(offered.join(", ")));
            return false;
        }
    }
    return true;
}

void tst_NodeView::clickItem(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        qFatal("%s shows no %s", qPrintable(list->objectName()), qPrintable(text));
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

void tst_NodeView::clickNode(const QString& addr)
{
    clickItem(list("nodeList"), addr);
}

QProgressBar* tst_NodeView::bar(const char* listName, const QString& text) const
{
    QListWidget* l = list(listName);
    const QList<QListWidgetItem*> found = l->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : qobject_cast<QProgressBar*>(l->itemWidget(found.first()));
}

int tst_NodeView::logCount(const QString& suffix) const
{
    int count = 0;
    for (const QString& line : itemTexts(list("logList")))
        count += line.endsWith(suffix) ? 1 : 0;
    return count;
}

void tst_NodeView::progress(const QString& origin, const QString& addr, const QString& item, int percent)
{
    w->log(origin, addr + "/;/" + item, PROGRESS, MSNDR(percent));
}

void tst_NodeView::moved(Node* node, const QString& origin, const QString& item, qint64 bytes, qint64 elapsedMs,
                         int phase, const QString& why)
{
    const Thread::Work work = origin == "TDown" ? Thread::Work::Download : Thread::Work::Upload;
    node->moved(work, item, bytes, elapsedMs, phase, why);
}

void tst_NodeView::clickShowsTheNode()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5), makeFile("two.bin", 1234)}));
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20", "c.txt/:/30"}));
    for (const char* name : {"btShare", "btPing", "btLoad", "btDir"})
        QVERIFY2(!button(name)->isEnabled(), name);

    clickNode(PeerAddr);

    QCOMPARE(sorted(itemTexts(list("localList"))), QStringList({"one.txt/:/5", "two.bin/:/1234"}));
    QCOMPARE(sorted(itemTexts(list("remoteList"))), QStringList({"a.txt/:/10", "b.txt/:/20", "c.txt/:/30"}));
    for (const char* name : {"localList", "remoteList"}) {
        for (const QString& text : itemTexts(list(name))) {
            QProgressBar* b = bar(name, text);
            QVERIFY2(b, qPrintable(QString("%1: no bar for %2").arg(name, text)));
            QCOMPARE(b->minimum(), 0);
            QCOMPARE(b->maximum(), 100);
            QCOMPARE(b->value(), 0);
            QVERIFY(b->isTextVisible());
            QCOMPARE(b->format(), text);
            QCOMPARE(b->text(), text);
        }
    }
    for (const char* name : {"btShare", "btPing", "btLoad", "btDir"})
        QVERIFY2(button(name)->isEnabled(), name);
    // Download and Checksum wait for a file to be picked.
    QVERIFY(!button("btDown")->isEnabled());
    QVERIFY(!button("btCheck")->isEnabled());
}

void tst_NodeView::clickOnUnknownNode()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10"}));
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    clickNode(PeerAddr);
    QCOMPARE(list("remoteList")->count(), 1);
    QCOMPARE(list("localList")->count(), 1);

    // An entry the manager has no node for, as when the node went meanwhile.
    w->insertItem("127.0.0.9");
    clickNode("127.0.0.9");

    QCOMPARE(list("remoteList")->count(), 0);
    QCOMPARE(list("localList")->count(), 0);
    // The emptied lists free their bars (deferred, as item widgets go).
    QTRY_VERIFY(!w->findChild<QProgressBar*>());
    for (const char* name : {"btShare", "btPing", "btLoad", "btDir"})
        QVERIFY2(button(name)->isEnabled(), name);
}

void tst_NodeView::progress_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("boxesTicked");
    QTest::addColumn<bool>("deselect");
    QTest::addColumn<int>("remote"); // expected bar of a.txt in "Shared with me"
    QTest::addColumn<int>("local");  // expected bar of a.txt in "Shared by me"

    // a.txt/:/10 is in both lists, so only the origin tells the bars apart.
    QTest::newRow("download moves the remote bar") << "TDown" << PeerAddr << "a.txt/:/10" << 40 << true << false << 40 << 0;
    QTest::newRow("download at 100") << "TDown" << PeerAddr << "a.txt/:/10" << 100 << true << false << 100 << 0;
    QTest::newRow("upload moves the local bar") << "TUploader" << PeerAddr << "a.txt/:/10" << 40 << true << false << 0 << 40;
    QTest::newRow("any other origin is an upload") << "SomeWorker" << PeerAddr << "a.txt/:/10" << 70 << true << false << 0 << 70;
    QTest::newRow("origin compared exactly") << "tdown" << PeerAddr << "a.txt/:/10" << 40 << true << false << 0 << 40;
    QTest::newRow("filters do not apply") << "TDown" << PeerAddr << "a.txt/:/10" << 40 << false << false << 40 << 0;
    QTest::newRow("another node") << "TDown" << OtherAddr << "a.txt/:/10" << 40 << true << false << 0 << 0;
    QTest::newRow("another node, upload") << "TUploader" << OtherAddr << "a.txt/:/10" << 40 << true << false << 0 << 0;
    QTest::newRow("item not shown") << "TDown" << PeerAddr << "z.txt/:/10" << 40 << true << false << 0 << 0;
    QTest::newRow("other size, other item") << "TDown" << PeerAddr << "a.txt/:/11" << 40 << true << false << 0 << 0;
    QTest::newRow("no node selected") << "TDown" << PeerAddr << "a.txt/:/10" << 40 << true << true << 0 << 0;
}

void tst_NodeView::progress()
{
    QFETCH(QString, origin);
    QFETCH(QString, addr);
    QFETCH(QString, item);
    QFETCH(int, percent);
    QFETCH(bool, boxesTicked);
    QFETCH(bool, deselect);
    QFETCH(int, remote);
    QFETCH(int, local);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(addNode(OtherAddr));
    QVERIFY(share(node, {makeFile("a.txt", 10), makeFile("b.txt", 20)}));
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20"}));
    clickNode(PeerAddr);
    QVERIFY(bar("remoteList", "a.txt/:/10") && bar("localList", "a.txt/:/10"));

    if (!boxesTicked) {
        for (const char* box : {"cbNDSv", "cbNMan", "cbNode"})
            child<QCheckBox>(box)->setChecked(false);
    }
    if (deselect)
        list("nodeList")->clearSelection();

    progress(origin, addr, item, percent);

    QCOMPARE(bar("remoteList", "a.txt/:/10")->value(), remote);
    QCOMPARE(bar("localList", "a.txt/:/10")->value(), local);
    // The neighbours never move.
    QCOMPARE(bar("remoteList", "b.txt/:/20")->value(), 0);
    QCOMPARE(bar("localList", "b.txt/:/20")->value(), 0);
}

void tst_NodeView::refreshOnLog_data()
{
    QTest::addColumn<MTYPE>("type");
    QTest::addColumn<MSNDR>("sender");
    QTest::addColumn<bool>("nodesTicked");
    QTest::addColumn<bool>("refreshed");

    QTest::newRow("UPDATE from a node") << UPDATE << NODE << true << true;
    QTest::newRow("ITEM from a node") << ITEM << NODE << true << true;
    QTest::newRow("UPDATE from a node, Nodes unticked") << UPDATE << NODE << false << false;
    QTest::newRow("ITEM from a node, Nodes unticked") << ITEM << NODE << false << false;
    QTest::newRow("UPDATE from a worker, Nodes unticked") << UPDATE << THREAD << false << true;
    QTest::newRow("INFO") << INFO << NODE << true << false;
    QTest::newRow("ERROR") << ERROR << NODE << true << false;
}

void tst_NodeView::refreshOnLog()
{
    QFETCH(MTYPE, type);
    QFETCH(MSNDR, sender);
    QFETCH(bool, nodesTicked);
    QFETCH(bool, refreshed);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);
    progress("TDown", PeerAddr, "a.txt/:/10", 40);
    QPointer<QProgressBar> before = bar("remoteList", "a.txt/:/10");
    QVERIFY(before && before->value() == 40);
    child<QCheckBox>("cbNode")->setChecked(nodesTicked);

    w->log(node->getName(), "something happened", type, sender);

    // A refresh rebuilds the view: new bars, back at 0.
    QProgressBar* after = bar("remoteList", "a.txt/:/10");
    QVERIFY(after);
    QCOMPARE(after->value(), refreshed ? 0 : 40);
    QCOMPARE(after == before.data(), !refreshed);
    QCOMPARE(list("remoteList")->count(), 1);
}

void tst_NodeView::receivedItemsRefresh_data()
{
    QTest::addColumn<bool>("nodesTicked");
    QTest::addColumn<QStringList>("shown");

    // The new list replaces what the peer offered before.
    QTest::newRow("Nodes ticked") << true << QStringList({"d.txt/:/4", "e.txt/:/5"});
    QTest::newRow("Nodes unticked") << false << QStringList({"a.txt/:/10"});
}

void tst_NodeView::receivedItemsRefresh()
{
    QFETCH(bool, nodesTicked);
    QFETCH(QStringList, shown);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);
    child<QCheckBox>("cbNode")->setChecked(nodesTicked);

    // The node's "Received items: " line is an update: it shows the new list,
    // but only when the line itself gets through the filter.
    QVERIFY(offer(node, {"d.txt/:/4", "e.txt/:/5"}));

    QCOMPARE(sorted(itemTexts(list("remoteList"))), shown);
    QCOMPARE(logCount(" : " + node->getName() + " : Received items: 2"), nodesTicked ? 1 : 0);
}

void tst_NodeView::downloadAndChecksumButtons_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("sent");

    // The press asks the node for the file's name part, not the whole line.
    QTest::newRow("Download") << "btDown" << "btCheck" << "\t Downloading b.txt";
    QTest::newRow("Checksum") << "btCheck" << "btDown" << "\t Sending CRC .";
}

void tst_NodeView::downloadAndChecksumButtons()
{
    QFETCH(QString, pressed);
    QFETCH(QString, other);
    QFETCH(QString, sent);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20"}));
    clickNode(PeerAddr);
    QVERIFY(!button(qPrintable(pressed))->isEnabled());

    clickItem(list("remoteList"), "b.txt/:/20");
    QCOMPARE(logCount(" : MainWindow : Selected item b.txt/:/20"), 1);
    QVERIFY2(button(qPrintable(pressed))->isEnabled(), "not enabled by picking a file");
    QVERIFY2(button(qPrintable(other))->isEnabled(), "not enabled by picking a file");

    QTest::mouseClick(button(qPrintable(pressed)), Qt::LeftButton);
    QTRY_COMPARE(logCount(" : " + node->getName() + " : " + sent), 1);
    QVERIFY2(!button(qPrintable(pressed))->isEnabled(), "still enabled after the press");
    QVERIFY2(button(qPrintable(other))->isEnabled(), "the other command went off too");

    // Only a new pick of a file enables it again.
    clickNode(PeerAddr);
    QVERIFY(!button(qPrintable(pressed))->isEnabled());
    clickItem(list("remoteList"), "a.txt/:/10");
    QVERIFY(button(qPrintable(pressed))->isEnabled());
}

void tst_NodeView::localSelectionOnlyLogs()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    clickNode(PeerAddr);
    child<QCheckBox>("cbNode")->setChecked(false); // the line has no node sender

    clickItem(list("localList"), "one.txt/:/5");

    QCOMPARE(logCount(" : MainWindow : Selected item one.txt/:/5"), 1);
    QVERIFY(!button("btDown")->isEnabled());
    QVERIFY(!button("btCheck")->isEnabled());
}

void tst_NodeView::keyboardPicksAFile_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("picks");

    // Each starts on the first row, current but not selected, as the focus leaves a view.
    QTest::newRow("Down") << QList<int>{Qt::Key_Down} << 1 << 1;
    QTest::newRow("End") << QList<int>{Qt::Key_End} << 2 << 1;
    QTest::newRow("End, Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0 << 2;
    // Space selects the current row without moving.
    QTest::newRow("Space") << QList<int>{Qt::Key_Space} << 0 << 1;
    // Down from the last row leaves it where it is: no second pick.
    QTest::newRow("End, Down") << QList<int>{Qt::Key_End, Qt::Key_Down} << 2 << 1;
}

void tst_NodeView::keyboardPicksAFile()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, row);
    QFETCH(int, picks);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20", "c.txt/:/30"}));
    clickNode(PeerAddr);
    QListWidget* files = list("remoteList");
    QCOMPARE(files->count(), 3);
    const QString picked = files->item(row)->text();
    files->setFocus(Qt::TabFocusReason);
    files->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QVERIFY(files->selectedItems().isEmpty());

    for (int key : keys)
        QTest::keyClick(files, Qt::Key(key));
    QCOMPARE(files->currentItem()->text(), picked);
    // A key that picks a row says so as a click does, once.
    QCOMPARE(logCount(" : MainWindow : Selected item " + picked), 1);
    QCOMPARE(logCount("Selected item a.txt/:/10") + logCount("Selected item b.txt/:/20")
                 + logCount("Selected item c.txt/:/30"),
             picks);
    QVERIFY2(button("btDown")->isEnabled(), "Download not enabled by the keyboard's pick");
    QVERIFY2(button("btCheck")->isEnabled(), "Checksum not enabled by the keyboard's pick");

    // Enter fetches it as a double click does.
    QTest::keyClick(files, Qt::Key_Return);
    const QString name = picked.section("/:/", 0, 0);
    QTRY_COMPARE(logCount(" : " + node->getName() + " : \t Downloading " + name), 1);
    QVERIFY(!button("btDown")->isEnabled());
    QTest::keyClick(files, Qt::Key_Enter);
    QTRY_COMPARE(logCount(" : " + node->getName() + " : \t Downloading " + name), 2);
}

void tst_NodeView::enterWithoutAPick()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20"}));
    clickNode(PeerAddr);
    QListWidget* files = list("remoteList");
    files->setFocus(Qt::TabFocusReason);
    // The focus gives the view a current row, but nothing is selected yet.
    files->setCurrentRow(0, QItemSelectionModel::NoUpdate);

    QTest::keyClick(files, Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(logCount("Downloading a.txt"), 0);
    QCOMPARE(logCount("Selected item a.txt/:/10"), 0);
    QVERIFY(!button("btDown")->isEnabled());
    // Keys the view does not take still reach the window.
    QTest::keyClick(files, Qt::Key_Escape);
    QCOMPARE(logCount("Selected item"), 0);
}

void tst_NodeView::listsShowTheFocus_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"nodeList", "localList", "remoteList", "logList"})
        QTest::newRow(name) << name;
}

void tst_NodeView::listsShowTheFocus()
{
    QFETCH(QString, name);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QWidget* other = name == "nodeList" ? static_cast<QWidget*>(list("logList")) : list("nodeList");
    QListWidget* shown = list(qPrintable(name));
    other->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), other);
    // The rows of the file lists are covered by bars: the frame is what shows
    // the focus, along its whole side (not only beside the current row).
    const auto frame = [shown] {
        return shown->grab().toImage().copy(0, shown->height() / 2, 1, shown->height() / 4);
    };
    const QImage without = frame();

    shown->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), shown);
    QVERIFY2(frame() != without, "the list's frame looks the same with and without the focus");
}

void tst_NodeView::removeNode_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("viewEmptied");

    QTest::newRow("the selected node") << PeerAddr << true;
    QTest::newRow("another node") << OtherAddr << false;
}

void tst_NodeView::removeNode()
{
    QFETCH(QString, removed);
    QFETCH(bool, viewEmptied);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(addNode(OtherAddr));
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20"}));
    clickNode(PeerAddr);
    QCOMPARE(itemTexts(list("nodeList")), QStringList({PeerAddr, OtherAddr}));

    w->manager()->removeNode(QHostAddress(removed));

    QStringList left = {PeerAddr, OtherAddr};
    left.removeOne(removed);
    QCOMPARE(itemTexts(list("nodeList")), left);
    QCOMPARE(list("localList")->count(), viewEmptied ? 0 : 1);
    QCOMPARE(list("remoteList")->count(), viewEmptied ? 0 : 2);
    if (viewEmptied) {
        QTRY_VERIFY(!w->findChild<QProgressBar*>());
        QVERIFY(button("btPing")->isEnabled());
    } else {
        // Progress still reaches the view of the node that stayed.
        progress("TDown", PeerAddr, "a.txt/:/10", 30);
        QCOMPARE(bar("remoteList", "a.txt/:/10")->value(), 30);
    }
}

void tst_NodeView::shareCancelled()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);
    progress("TDown", PeerAddr, "a.txt/:/10", 40);
    const QByteArray sentBefore = peer->received;

    DialogAnswer answer([](QFileDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(button("btShare"), Qt::LeftButton);

    QVERIFY2(answer.seen, "Share files opened no dialog");
    QVERIFY2(answer.leftOpen.isEmpty(), qPrintable(answer.leftOpen + " stayed open after the answer"));
    QCOMPARE(answer.fileMode, QFileDialog::ExistingFiles);
    QCOMPARE(answer.viewMode, QFileDialog::Detail);
    QCOMPARE(answer.directory, QDir(home.path()).absolutePath());
    QCOMPARE(answer.parent, static_cast<QWidget*>(w.get()));

    QStringList infos, shared, offered;
    node->getInformation(infos, shared, offered);
    QVERIFY2(shared.isEmpty(), qPrintable("shared after cancel: " + shared.join(", ")));
    QCOMPARE(list("localList")->count(), 0);
    // No refresh either: the bar keeps its value.
    QCOMPARE(bar("remoteList", "a.txt/:/10")->value(), 40);
    QCOMPARE(peer->received, sentBefore);
}

void tst_NodeView::shareChosenFile()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    QFile chosen(home.filePath("chosen.txt"));
    QVERIFY(chosen.open(QIODevice::WriteOnly));
    chosen.write("abc");
    chosen.close();

    DialogAnswer answer([&](QFileDialog* dialog) { DialogAnswer::choose(dialog, chosen.fileName()); });
    QTest::mouseClick(button("btShare"), Qt::LeftButton);

    QVERIFY2(answer.seen, "Share files opened no dialog");
    QVERIFY2(answer.leftOpen.isEmpty(), qPrintable(answer.leftOpen + " stayed open after the answer"));
    // Shared with the node and shown as soon as it has been read.
    QTRY_COMPARE_WITH_TIMEOUT(itemTexts(list("localList")), QStringList({"chosen.txt/:/3"}), 3000);
    QCOMPARE(bar("localList", "chosen.txt/:/3")->value(), 0);
    // The node offers it to the peer: ITEMS and the item list.
    QTRY_VERIFY2_WITH_TIMEOUT(peer->received.endsWith("1chosen.txt/:/3/;/"), peer->received.constData(), 5000);
}

void tst_NodeView::dialogsKeptAcrossPresses()
{
    // A file dialog that is destroyed writes its settings and waits for the
    // disk, in the window's thread: each press must reuse the one dialog,
    // yet open afresh in the home directory with nothing chosen.
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    QFile chosen(QDir(files->path()).filePath("elsewhere.txt"));
    QVERIFY(chosen.open(QIODevice::WriteOnly));
    chosen.write("abc");
    chosen.close();

    for (const char* name : {"btShare", "btDir"}) {
        QFileDialog* first = nullptr;
        bool destroyed = false;
        {
            DialogAnswer answer([&](QFileDialog* dialog) {
                first = dialog;
                connect(dialog, &QObject::destroyed, this, [&] { destroyed = true; });
                dialog->setDirectory(files->path());
                DialogAnswer::choose(dialog, chosen.fileName());
            });
            QTest::mouseClick(button(name), Qt::LeftButton);
            QVERIFY2(answer.seen, name);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(!destroyed, qPrintable(QString(name) + ": the dialog was destroyed after its answer"));

        QString nameField = "(none)";
        DialogAnswer again([&](QFileDialog* dialog) {
            if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
                nameField = edit->text();
            dialog->reject();
        });
        QTest::mouseClick(button(name), Qt::LeftButton);
        QVERIFY2(again.seen, name);
        QCOMPARE(again.directory, QDir(home.path()).absolutePath());
        QCOMPARE(nameField, QString());
        QVERIFY(first);
        QVERIFY(!destroyed);
    }
}

void tst_NodeView::targetDirectory_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("directory chosen") << true;
    QTest::newRow("dialog cancelled") << false;
}

void tst_NodeView::targetDirectory()
{
    QFETCH(bool, accept);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    const QString before = node->getTargetDir();
    QVERIFY(QDir(files->path()).mkdir("incoming"));
    const QString target = QDir(files->path()).absoluteFilePath("incoming");

    DialogAnswer answer([&](QFileDialog* dialog) {
        if (accept)
            DialogAnswer::choose(dialog, target);
        else
            dialog->reject();
    });
    QTest::mouseClick(button("btDir"), Qt::LeftButton);

    QVERIFY2(answer.seen, "Set target directory opened no dialog");
    QVERIFY2(answer.leftOpen.isEmpty(), qPrintable(answer.leftOpen + " stayed open after the answer"));
    QCOMPARE(answer.fileMode, QFileDialog::Directory);
    QVERIFY(answer.dirsOnly);
    QCOMPARE(answer.directory, QDir(home.path()).absolutePath());
    QCOMPARE(answer.parent, static_cast<QWidget*>(w.get()));
    QCOMPARE(QDir(node->getTargetDir()).absolutePath(), accept ? target : QDir(before).absolutePath());
}

void tst_NodeView::targetDirectoryWithoutNode()
{
    // The button is enabled by a click on a node that then went away.
    QVERIFY(addNode(PeerAddr));
    clickNode(PeerAddr);
    w->manager()->removeNode(QHostAddress(PeerAddr));
    QCOMPARE(list("nodeList")->count(), 0);
    QVERIFY(button("btDir")->isEnabled());

    DialogAnswer answer([](QFileDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(button("btDir"), Qt::LeftButton);
    QVERIFY2(!answer.seen, "a directory dialog opened with no node selected");
    QVERIFY2(answer.leftOpen.isEmpty(), qPrintable(answer.leftOpen + " opened with no node selected"));
}

void tst_NodeView::ping()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);

    QTest::mouseClick(button("btPing"), Qt::LeftButton);

    // Sent once the connection is made; the press does not wait for it.
    QTRY_COMPARE(logCount(" : " + node->getName() + " : \t Sending PING."), 1);
    QTRY_COMPARE_WITH_TIMEOUT(peer->received, QByteArray("2"), 5000);
}

void tst_NodeView::pingAfterRemoval()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    const QString name = node->getName();
    clickNode(PeerAddr);
    w->manager()->removeNode(QHostAddress(PeerAddr));
    QCOMPARE(list("nodeList")->count(), 0);
    // The node said goodbye on its way out.
    QTRY_VERIFY2_WITH_TIMEOUT(peer->received.endsWith("7"), peer->received.constData(), 5000);
    const QByteArray sentBefore = peer->received;

    // Still enabled, but with no node selected there is nobody to ping.
    QVERIFY(button("btPing")->isEnabled());
    QTest::mouseClick(button("btPing"), Qt::LeftButton);

    QCOMPARE(logCount("\t Sending PING."), 0);
    QVERIFY(!w->manager()->findNode(PeerAddr));
    QCOMPARE(peer->received, sentBefore);
}

void tst_NodeView::stopKeepsCommandsEnabled()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);

    QTest::mouseClick(button("btStop"), Qt::LeftButton);

    for (const char* name : {"nodeList", "localList", "remoteList"})
        QCOMPARE(list(name)->count(), 0);
    QVERIFY(!w->manager()->findNode(PeerAddr));
    for (const char* name : {"btShare", "btPing", "btLoad", "btDir", "btStart"})
        QVERIFY2(button(name)->isEnabled(), name);
    // A progress message for the node that went finds nothing to move.
    progress("TDown", PeerAddr, "a.txt/:/10", 50);
    QTRY_VERIFY(!w->findChild<QProgressBar*>());
}

void tst_NodeView::clearLogKeepsTheView()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    QVERIFY(offer(node, {"a.txt/:/10"}));
    clickNode(PeerAddr);
    clickItem(list("remoteList"), "a.txt/:/10");
    progress("TDown", PeerAddr, "a.txt/:/10", 60);
    progress("TUploader", PeerAddr, "one.txt/:/5", 20);
    QVERIFY(list("logList")->count() > 0);

    QTest::mouseClick(button("btClear"), Qt::LeftButton);

    QCOMPARE(list("logList")->count(), 0);
    QCOMPARE(itemTexts(list("nodeList")), QStringList({PeerAddr}));
    QCOMPARE(bar("remoteList", "a.txt/:/10")->value(), 60);
    QCOMPARE(bar("localList", "one.txt/:/5")->value(), 20);
    for (const char* name : {"btShare", "btPing", "btLoad", "btDir", "btDown", "btCheck"})
        QVERIFY2(button(name)->isEnabled(), name);
    // The bars still follow progress after the log was cleared.
    progress("TDown", PeerAddr, "a.txt/:/10", 80);
    QCOMPARE(bar("remoteList", "a.txt/:/10")->value(), 80);
}


namespace {
// Drags urls onto the widget and drops them there, as a file manager would.
bool dropOn(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}
}

void tst_NodeView::dropSharesFiles()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    const QString one = makeFile("one.txt", 5);
    const QString two = makeFile("two.bin", 7);
    // A folder among the files is not shared.
    QVERIFY(dropOn(list("localList")->viewport(),
                   {QUrl::fromLocalFile(one), QUrl::fromLocalFile(two), QUrl::fromLocalFile(files->path())}));
    // The disk is asked which are files off the window's thread: the rows come a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(sorted(itemTexts(list("localList"))), QStringList({"one.txt/:/5", "two.bin/:/7"}), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(peer->received.startsWith("1") && peer->received.size() > 20, 5000);
}

void tst_NodeView::dropWithoutNodeShares_data()
{
    QTest::addColumn<bool>("nodeSelected");
    QTest::addColumn<bool>("localFile");

    QTest::newRow("no node selected") << false << true;
    QTest::newRow("not a local file") << true << false;
}

void tst_NodeView::dropWithoutNodeShares()
{
    QFETCH(bool, nodeSelected);
    QFETCH(bool, localFile);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    if (nodeSelected)
        clickNode(PeerAddr);
    const QUrl url = localFile ? QUrl::fromLocalFile(makeFile("one.txt", 5)) : QUrl("http://example.invalid/one.txt");
    QVERIFY(!dropOn(list("localList")->viewport(), {url}));
    QStringList infos, shared, offered;
    node->getInformation(infos, shared, offered);
    QVERIFY(shared.isEmpty());
}

void tst_NodeView::dropOfFolders_data()
{
    // Folders dropped before one file, or none.
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a folder only") << 1 << false << false;
    QTest::newRow("three folders only") << 3 << false << false;
    QTest::newRow("a folder, then a file") << 1 << true << true;
    // A drag asks the disk about its first few paths only; the drop finds the file.
    QTest::newRow("many folders, then a file") << 100 << true << true;
}

void tst_NodeView::dropOfFolders()
{
    QFETCH(int, folders);
    QFETCH(bool, withFile);
    QFETCH(bool, accepted);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    QList<QUrl> urls;
    for (int i = 0; i < folders; ++i) {
        const QString dir = files->filePath(QString("dir%1").arg(i));
        QVERIFY(QDir().mkpath(dir));
        urls << QUrl::fromLocalFile(dir);
    }
    if (withFile)
        urls << QUrl::fromLocalFile(makeFile("one.txt", 5));
    QCOMPARE(dropOn(list("localList")->viewport(), urls), accepted);
    if (withFile) {
        QTRY_COMPARE(itemTexts(list("localList")), QStringList{"one.txt/:/5"});
    } else {
        QTest::qWait(100);
        QCOMPARE(list("localList")->count(), 0);
    }
}

// Two drops of files with one bare name: the later is shared last and wins,
// however long the disk takes over the first.
void tst_NodeView::dropsSharedInOrder()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    QVERIFY(QDir().mkpath(files->filePath("first")) && QDir().mkpath(files->filePath("second")));
    QList<QUrl> many;
    for (int i = 0; i < 3000; ++i)
        many << QUrl::fromLocalFile(makeFile(QString("first/f%1.txt").arg(i), 1));
    many << QUrl::fromLocalFile(makeFile("first/same.txt", 1));
    QVERIFY(dropOn(list("localList")->viewport(), many));
    QVERIFY(dropOn(list("localList")->viewport(), {QUrl::fromLocalFile(makeFile("second/same.txt", 2))}));
    QTRY_COMPARE(list("localList")->count(), 3001);
    QTest::qWait(100);
    const QStringList shown = itemTexts(list("localList"));
    QVERIFY(shown.contains("same.txt/:/2"));
    QVERIFY(!shown.contains("same.txt/:/1"));
}

// The disk may still be asked about a drop when the window goes.
void tst_NodeView::windowGoesWhileDropIsChecked()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    clickNode(PeerAddr);
    QList<QUrl> urls;
    for (int i = 0; i < 3000; ++i)
        urls << QUrl::fromLocalFile(makeFile(QString("f%1.txt").arg(i), 1));
    QVERIFY(dropOn(list("localList")->viewport(), urls));
    w.reset();
    QTest::qWait(100);
}

void tst_NodeView::finishedDownloadAlerts_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("alerts");

    const int done = Thread::Done;
    QTest::newRow("done, window elsewhere") << false << "TDown" << 100 << done << 1;
    QTest::newRow("done, window active") << true << "TDown" << 100 << done << 0;
    QTest::newRow("still moving") << false << "TDown" << 40 << int(Thread::Moving) << 0;
    QTest::newRow("an upload") << false << "TUploader" << 100 << done << 0;
    // The whole body came and could not be stored: nothing arrived.
    QTest::newRow("all in, not stored") << false << "TDown" << 100 << int(Thread::Stopped) << 0;
    QTest::newRow("cancelled") << false << "TDown" << 60 << int(Thread::Cancelled) << 0;
}

void tst_NodeView::finishedDownloadAlerts()
{
    QFETCH(bool, active);
    QFETCH(QString, origin);
    QFETCH(int, percent);
    QFETCH(int, phase);
    QFETCH(int, alerts);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);

    QWidget elsewhere;
    if (active) {
        w->activateWindow();
        QApplication::setActiveWindow(w.get());
        QTRY_VERIFY(w->isActiveWindow());
    } else {
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        QTRY_VERIFY(!w->isActiveWindow());
    }
    QSignalSpy noticed(w.get(), &MainWindow::downloadNoticed);
    QSignalSpy ended(w->manager()->activity(), &PeerActivity::transferDone);
    // As the worker reports it: its bar's line, then how the body ended.
    moved(node, origin, "a.txt/:/10", 0, 0, Thread::Moving);
    progress(origin, PeerAddr, "a.txt/:/10", percent);
    QCOMPARE(noticed.count(), 0);
    moved(node, origin, "a.txt/:/10", 10 * percent / 100, 1500, phase);
    QCOMPARE(ended.count(), phase == Thread::Moving ? 0 : 1);
    QCOMPARE(noticed.count(), alerts);
    if (alerts)
        QCOMPARE(noticed.first().first().toString(), QString("a.txt/:/10"));
}

namespace {
// Rows of list that lie in its viewport.
QList<QListWidgetItem*> rowsInView(QListWidget* list)
{
    QList<QListWidgetItem*> shown;
    const QRect area = list->viewport()->rect();
    for (int at = 0; at < list->count(); ++at) {
        if (list->visualItemRect(list->item(at)).intersects(area))
            shown.append(list->item(at));
    }
    return shown;
}

// Every row in view has its bar, reading as its text; no other bar exists.
QString barsOnlyInView(QListWidget* list)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QListWidgetItem*> shown = rowsInView(list);
    if (shown.isEmpty() && list->count() > 0)
        return "no row in view";
    for (QListWidgetItem* item : shown) {
        auto* b = qobject_cast<QProgressBar*>(list->itemWidget(item));
        if (!b)
            return "no bar for " + item->text();
        if (b->format() != item->text() || b->minimum() != 0 || b->maximum() != 100)
            return "the bar of " + item->text() + " reads " + b->format();
    }
    const int bars = list->viewport()->findChildren<QProgressBar*>().size();
    if (bars != shown.size())
        return QString("%1 bars for %2 rows in view").arg(bars).arg(shown.size());
    return QString();
}
}

void tst_NodeView::manyRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("1") << 1;
    QTest::newRow("1 000") << 1000;
    QTest::newRow("100 000") << 100000;
}

void tst_NodeView::manyRows()
{
    QFETCH(int, rows);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QStringList items;
    for (int i = 0; i < rows; ++i)
        items.append(QString("f%1.jpg/:/%2").arg(i, 6, 10, QChar('0')).arg(i + 1));
    node->readItems(items);
    clickNode(PeerAddr);
    QListWidget* remote = list("remoteList");
    QCOMPARE(remote->count(), rows);
    QString why = barsOnlyInView(remote);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    // The last row: out of view but for the list of one, so moved before its bar is made.
    QListWidgetItem* last = remote->item(rows - 1);
    const QString text = last->text();
    progress("TDown", PeerAddr, text, 40);
    remote->scrollToItem(last);
    why = barsOnlyInView(remote);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(bar("remoteList", text));
    QCOMPARE(bar("remoteList", text)->value(), 40);
    // And once it is made.
    progress("TDown", PeerAddr, text, 70);
    QCOMPARE(bar("remoteList", text)->value(), 70);

    // Back at the top and down again: the value stays with the row.
    remote->scrollToTop();
    why = barsOnlyInView(remote);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    remote->scrollToItem(last);
    QCOMPARE(bar("remoteList", text)->value(), 70);

    // A refresh starts every bar at 0 again, in view or not.
    w->log("bench", "refresh", UPDATE, NONE);
    remote = list("remoteList");
    QCOMPARE(remote->count(), rows);
    remote->scrollToItem(remote->item(rows - 1));
    why = barsOnlyInView(remote);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(bar("remoteList", text)->value(), 0);
}

void tst_NodeView::twoRowsOneText()
{
    QListWidget view;
    view.resize(200, 400);
    QHash<QString, QProgressBar*> bars;
    ProgressList files(&view, bars);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    files.show({"a/:/1", "b/:/2", "a/:/1"});
    QCOMPARE(view.count(), 3);
    // The table refers to the bar made last for a text, that of the last row.
    QCOMPARE(bars.size(), 2);
    QCOMPARE(bars.value("a/:/1"), qobject_cast<QProgressBar*>(view.itemWidget(view.item(2))));
    QCOMPARE(bars.value("b/:/2"), qobject_cast<QProgressBar*>(view.itemWidget(view.item(1))));
    QVERIFY(files.setProgress("a/:/1", 30));
    QCOMPARE(qobject_cast<QProgressBar*>(view.itemWidget(view.item(2)))->value(), 30);
    QCOMPARE(qobject_cast<QProgressBar*>(view.itemWidget(view.item(0)))->value(), 0);
    QVERIFY(!files.setProgress("c/:/3", 30));

    // A new set of rows: new bars at 0, and the table holds only them.
    files.show({"a/:/1"});
    QCOMPARE(bars.size(), 1);
    QCOMPARE(bars.value("a/:/1"), qobject_cast<QProgressBar*>(view.itemWidget(view.item(0))));
    QCOMPARE(bars.value("a/:/1")->value(), 0);
    files.clear();
    QVERIFY(bars.isEmpty());
}

void tst_NodeView::tipsStayWithRows()
{
    QListWidget view;
    view.resize(200, 400);
    QHash<QString, QProgressBar*> bars;
    ProgressList files(&view, bars);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QStringList texts;
    for (int i = 0; i < 1000; ++i)
        texts.append(QString("f%1/:/%2").arg(i).arg(i + 1));
    files.show(texts);

    // A row in view: its bar shows the tip at once, and keeps its text.
    QVERIFY(files.setTip("f0/:/1", "f0: 0 bytes of 1 bytes, no rate yet"));
    QProgressBar* first = bars.value("f0/:/1");
    QVERIFY(first);
    QCOMPARE(first->toolTip(), QString("f0: 0 bytes of 1 bytes, no rate yet"));
    QCOMPARE(first->statusTip(), first->toolTip());
    QCOMPARE(first->format(), QString("f0/:/1"));

    // A row out of view has no bar yet; the one it gets later shows the tip.
    QVERIFY(!bars.contains("f999/:/1000"));
    QVERIFY(files.setTip("f999/:/1000", "f999: 1000 bytes in 3 ms, 0.3 MB/s"));
    view.scrollToBottom();
    QProgressBar* last = bars.value("f999/:/1000");
    QVERIFY(last);
    QCOMPARE(last->toolTip(), QString("f999: 1000 bytes in 3 ms, 0.3 MB/s"));
    QCOMPARE(files.row("f999/:/1000")->statusTip(), last->toolTip());
    QVERIFY(!files.setTip("none/:/0", "x"));

    // New rows start without tips.
    files.show(texts);
    view.scrollToBottom();
    QCOMPARE(bars.value("f999/:/1000")->toolTip(), QString());
}

namespace {
// What a pointer resting at pos on widget makes the window show.
QString tipAt(QWidget* widget, const QPoint& pos)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The bar as it is drawn, beside a plain progress bar of the same value, size and text.
QImage drawn(QProgressBar* bar)
{
    return bar->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage drawnPlain(QProgressBar* like)
{
    // In the same list, for the same style and palette.
    QProgressBar plain(like->parentWidget());
    plain.setRange(like->minimum(), like->maximum());
    plain.setValue(like->value());
    plain.setFormat(like->format());
    plain.resize(like->size());
    return drawn(&plain);
}
}

void tst_NodeView::rowStates_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("state");

    const int M = Thread::Moving;
    QTest::newRow("download moving") << "TDown" << M << qint64(1048576) << 50 << QString()
                                     << "b.txt: 1.0 MiB of 2.0 MiB, 699 kB/s, 2 s left" << int(RowBar::Plain);
    QTest::newRow("download done") << "TDown" << int(Thread::Done) << qint64(2097152) << 100 << QString()
                                   << "b.txt: 2.0 MiB in 1.5 s, 1.4 MB/s" << int(RowBar::Plain);
    QTest::newRow("download cancelled") << "TDown" << int(Thread::Cancelled) << qint64(1048576) << 50 << QString()
                                        << "b.txt: 1.0 MiB of 2.0 MiB, cancelled" << int(RowBar::Cancelled);
    QTest::newRow("download cut")
        << "TDown" << int(Thread::Stopped) << qint64(1048576) << 50
        << "Download of b.txt cut off after 1048576 of 2097152 bytes (connection lost)."
        << "b.txt: 1.0 MiB of 2.0 MiB, stopped: Download of b.txt cut off after 1048576 of 2097152 bytes (connection lost)."
        << int(RowBar::Stopped);
    // The whole body came, and the target could not take it.
    QTest::newRow("read-only target")
        << "TDown" << int(Thread::Stopped) << qint64(2097152) << 53
        << "Cannot write /ro/b.txt: Permission denied; its body is dropped."
        << "b.txt: 2.0 MiB of 2.0 MiB, stopped: Cannot write /ro/b.txt: Permission denied; its body is dropped."
        << int(RowBar::Stopped);
    QTest::newRow("upload stopped") << "TUploader" << int(Thread::Stopped) << qint64(3) << 60
                                    << "Connection lost while sending one.txt after 3 bytes."
                                    << "one.txt: 3 bytes of 5 bytes, stopped: Connection lost while sending one.txt after 3 bytes."
                                    << int(RowBar::Stopped);
}

void tst_NodeView::rowStates()
{
    QFETCH(QString, origin);
    QFETCH(int, phase);
    QFETCH(qint64, bytes);
    QFETCH(int, percent);
    QFETCH(QString, why);
    QFETCH(QString, tip);
    QFETCH(int, state);

    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(share(node, {makeFile("one.txt", 5)}));
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/2097152"}));
    clickNode(PeerAddr);
    const bool download = origin == "TDown";
    const char* listName = download ? "remoteList" : "localList";
    const QString item = download ? "b.txt/:/2097152" : "one.txt/:/5";

    moved(node, origin, item, 0, 0, Thread::Moving);
    progress(origin, PeerAddr, item, percent);
    moved(node, origin, item, bytes, 1500, phase, why);

    auto* shown = qobject_cast<RowBar*>(bar(listName, item));
    QVERIFY(shown);
    QCOMPARE(shown->toolTip(), tip);
    QCOMPARE(int(shown->state()), state);
    // Only a bar still moving looks like one: a finished one is not in the
    // colour of a selection, a stopped one not in that of a moving bar.
    const QColor selection = list(listName)->palette().color(QPalette::Highlight);
    const bool plain = state == RowBar::Plain && percent < 100;
    QCOMPARE(shown->chunkColour() == selection, plain);
    QCOMPARE(drawn(shown) == drawnPlain(shown), plain);

    // A new view of the node keeps how it ended.
    clickNode(PeerAddr);
    shown = qobject_cast<RowBar*>(bar(listName, item));
    QVERIFY(shown);
    QCOMPARE(int(shown->state()), state);
    QCOMPARE(shown->toolTip(), tip);
}

void tst_NodeView::selectedRowIsDrawn()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/20"}));
    clickNode(PeerAddr);
    QListWidget* files = list("remoteList");
    auto* b = qobject_cast<RowBar*>(bar("remoteList", "b.txt/:/20"));
    auto* a = qobject_cast<RowBar*>(bar("remoteList", "a.txt/:/10"));
    QVERIFY(a && b);

    clickItem(files, "b.txt/:/20");
    QVERIFY(b->isSelected());
    QVERIFY(!a->isSelected());
    const QImage selected = drawn(b);

    // The keyboard moves the selection, and the frame with it.
    files->setFocus();
    QTest::keyClick(files, files->row(files->currentItem()) == 0 ? Qt::Key_Down : Qt::Key_Up);
    QVERIFY(!b->isSelected());
    QVERIFY(a->isSelected());
    QVERIFY2(drawn(b) != selected, "a selected row looks as it does unselected");
    QCOMPARE(drawn(b), drawnPlain(b));
}

void tst_NodeView::nodeTip()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QListWidget* nodes = list("nodeList");
    QListWidgetItem* row = nodes->findItems(PeerAddr, Qt::MatchExactly).value(0);
    QVERIFY(row);
    const QPoint at = nodes->visualItemRect(row).center();
    const QString start = node->getName() + ", files go to " + node->getTargetDir() + ", ";
    QCOMPARE(tipAt(nodes->viewport(), at), start + "nothing moves");

    // What moves now, for any node, shown or not: read from the node's
    // record of its transfers, which says each change.
    PeerActivity* activity = w->manager()->activity();
    QSignalSpy changed(activity, &PeerActivity::transferChanged);
    QSignalSpy ended(activity, &PeerActivity::transferDone);
    node->setTargetDir(files->path());
    moved(node, "TDown", "b.txt/:/20000000", 0, 0, Thread::Moving);
    moved(node, "TDown", "b.txt/:/20000000", 4000000, 1000, Thread::Moving);
    moved(node, "TUploader", "one.txt/:/5000000", 0, 0, Thread::Moving);
    moved(node, "TUploader", "one.txt/:/5000000", 1000000, 2000, Thread::Moving);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(changed.first(), QVariantList({PeerAddr, QVariant::fromValue(PeerActivity::Direction::Download),
                                            "b.txt/:/20000000"}));
    QCOMPARE(changed.last(), QVariantList({PeerAddr, QVariant::fromValue(PeerActivity::Direction::Upload),
                                           "one.txt/:/5000000"}));
    QCOMPARE(ended.count(), 0);
    const QString moving = node->getName() + ", files go to " + files->path() + ", ";
    QCOMPARE(tipAt(nodes->viewport(), at), moving + "1 download, 1 upload, 4.5 MB/s");

    moved(node, "TUploader", "one.txt/:/5000000", 1000000, 2500, Thread::Cancelled);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.last().at(3).toInt(), int(Thread::Cancelled));
    QCOMPARE(tipAt(nodes->viewport(), at), moving + "1 download, 4.0 MB/s");
    moved(node, "TDown", "b.txt/:/20000000", 20000000, 5000, Thread::Done);
    QCOMPARE(ended.count(), 2);
    QCOMPARE(tipAt(nodes->viewport(), at), moving + "nothing moves");

    // A node that is gone takes its transfers with it; the same address back is a new node.
    moved(node, "TDown", "b.txt/:/20000000", 0, 0, Thread::Moving);
    QCOMPARE(activity->moving(PeerAddr).downloads, 1);
    w->manager()->removeNode(QHostAddress(PeerAddr));
    QCOMPARE(activity->moving(PeerAddr).downloads, 0);
    QCOMPARE(changed.count(), 7);
}

void tst_NodeView::offeredTip()
{
    Node* node = addNode(PeerAddr);
    QVERIFY(node);
    QVERIFY(offer(node, {"a.txt/:/10", "b.txt/:/2097152"}));
    clickNode(PeerAddr);
    // The pointer rests on the bar that covers the row.
    QProgressBar* b = bar("remoteList", "b.txt/:/2097152");
    QVERIFY(b);
    QListWidget* files = list("remoteList");
    QTRY_COMPARE(b->geometry(), files->visualItemRect(files->findItems("b.txt/:/2097152", Qt::MatchExactly).value(0)));
    QCOMPARE(tipAt(b, b->rect().center()), QString("b.txt: 2.0 MiB, not downloaded here"));

    // Once it moves, its bar tells of that instead.
    moved(node, "TDown", "b.txt/:/2097152", 0, 0, Thread::Moving);
    QCOMPARE(tipAt(b, b->rect().center()), QString("b.txt: 0 bytes of 2.0 MiB, no rate yet"));
}

QTEST_MAIN(tst_NodeView)
#include "tst_NodeView.moc"
