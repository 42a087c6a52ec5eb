#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QMenu>
#include <QFileInfo>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

#include "FileDrops.h"
#include "FileOpener.h"
#include "HoverTips.h"
#include "ListKeys.h"
#include "Manager.h"
#include "NDserver.h"
#include "Node.h"
#include "ProgressList.h"
#include "RowBar.h"
#include "RowTips.h"
#include "TerminationSignals.h"
#include "Thread.h"
#include "TransferTip.h"
#include "ui_MainWindow.h"

namespace {
const char* const DownloadOrigin = "TDown";
constexpr int TrayMessageMs = 5000;
// Longer than any pause the line needs before a goodbye.
constexpr int GoodbyeWaitMs = 3000;

// How a bar is drawn after a transfer's report of this Thread::Phase.
int barState(int phase)
{
    switch (phase) {
    case Thread::Stopped:
        return RowBar::Stopped;
    case Thread::Cancelled:
        return RowBar::Cancelled;
    default:
        return RowBar::Plain;
    }
}
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    fitToScreen();
    // Every line has the same height: without this each new line costs a
    // layout of all the lines before it.
    ui->logList->setUniformItemSizes(true);
    // Lines that come in a burst are scrolled to once.
    logScroll.setSingleShot(true);
    logScroll.setInterval(0);
    connect(&logScroll, &QTimer::timeout, ui->logList, &QListWidget::scrollToBottom);
    localFiles = new ProgressList(ui->localList, localBars, this);
    remoteFiles = new ProgressList(ui->remoteList, remoteBars, this);
    drops = new FileDrops(ui->localList->viewport(), [this] { return selectedNode(); }, this);
    connect(drops, &FileDrops::dropped, this, &MainWindow::shareDropped);
    fileOpener = new FileOpener(this);
    connect(fileOpener, &FileOpener::failed, this,
            [this](const QString& path, const QString& reason) { noOpener(path, ": " + reason + "."); });
    for (QListWidget* list : {ui->localList, ui->remoteList}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](const QPoint& pos) { showFileMenu(list, pos); });
    }
    connect(ui->remoteList, &QListWidget::itemDoubleClicked, this, &MainWindow::openOrDownload);
    setUpKeys();
    setUpTips();
    srv = new NDserver(this);
    mgr = new Manager(this);
    connect(srv, SIGNAL(checkAddr(QHostAddress)), mgr, SLOT(checkNode(QHostAddress)));
    connect(srv, SIGNAL(removeAddr(QHostAddress)), mgr, SLOT(removeNode(QHostAddress)));
    PeerActivity* activity = mgr->activity();
    connect(activity, &PeerActivity::transferChanged, this, &MainWindow::showTransfer);
    connect(activity, &PeerActivity::transferDone, this, &MainWindow::transferEnded);
    connect(activity, &PeerActivity::filesChanged, this, &MainWindow::filesChanged);
    watchForEndFromOutside();
}

MainWindow::~MainWindow()
{
    closing = true;
    delete mgr;
    mgr = nullptr;
    delete srv;
    srv = nullptr;
    // Waits for a drop still being looked at; its files are not shared any more.
    delete drops;
    drops = nullptr;
    // Before the lists: a list being destroyed may still signal.
    delete localFiles;
    localFiles = nullptr;
    delete remoteFiles;
    remoteFiles = nullptr;
    delete ui;
}

void MainWindow::fitToScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize available = screen->availableGeometry().size();
    // The layouts' minimum still holds where even that does not fit.
    resize(size().boundedTo(available).expandedTo(minimumSizeHint()));
}

void MainWindow::setUpKeys()
{
    auto* keys = new ListKeys(ui->remoteList, this);
    connect(keys, &ListKeys::picked, this, &MainWindow::on_remoteList_itemClicked);
    connect(keys, &ListKeys::entered, this, &MainWindow::openOrDownload);
    // The rows of the file lists are covered by their bars, which hide the
    // view's own mark of the current row: the list's frame shows the focus.
    for (QListWidget* list : {ui->nodeList, ui->localList, ui->remoteList, ui->logList})
        list->setStyleSheet("QListWidget:focus { border: 2px solid palette(highlight); }");
}

void MainWindow::setUpTips()
{
    new HoverTips(ui->nodeList, [this](const QListWidgetItem* row) { return nodeTip(row->text()); }, this);
    new HoverTips(ui->remoteList, [this](const QListWidgetItem* row) { return offeredTip(row->text()); }, this);
}

QString MainWindow::nodeTip(const QString& addr) const
{
    const Node* node = mgr->findNode(addr);
    if (!node)
        return QString();
    const PeerActivity::Moving now = mgr->activity()->moving(addr);
    return RowTips::node(node->getName(), node->getTargetDir(), now.downloads, now.uploads, now.bytesPerSecond);
}

QString MainWindow::offeredTip(const QString& item) const
{
    const QString addr = selectedNode();
    return addr.isEmpty() ? QString()
                          : RowTips::offered(item, mgr->receivedFile(addr, split(item, FieldSeparator).value(0)));
}

void MainWindow::on_btStart_clicked()
{
    ui->btStart->setEnabled(false);
    srv->bind(DiscoveryPort);
    mgr->listen(PeerPort);
}

void MainWindow::on_btStop_clicked()
{
    ui->btStart->setEnabled(true);
    srv->close();
    mgr->close();
    clearItems();
}

void MainWindow::on_btClear_clicked()
{
    ui->logList->clear();
}

void MainWindow::clearFileLists()
{
    remoteFiles->clear();
    localFiles->clear();
}

void MainWindow::clearItems()
{
    clearFileLists();
    ui->nodeList->clear();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    log(objectName(), "Closing Window.", INFO, NONE);
    closing = true;
    // No new peers while the goodbyes go out.
    QObject::disconnect(srv, nullptr, mgr, nullptr);
    mgr->disconnect();
    if (mgr->leavingCount() > 0) {
        // A goodbye right behind a word waits for the line to go quiet; the
        // window stays responsive meanwhile.
        QEventLoop goodbyes;
        connect(mgr, &Manager::allLeft, &goodbyes, &QEventLoop::quit);
        QTimer::singleShot(GoodbyeWaitMs, &goodbyes, &QEventLoop::quit);
        goodbyes.exec();
    }
    event->accept();
}

void MainWindow::watchForEndFromOutside()
{
    auto* terminations = new TerminationSignals(this);
    connect(terminations, &TerminationSignals::received, this,
            [this](int number) { endFromOutside("Closing on " + TerminationSignals::name(number) + "."); });
#ifndef QT_NO_SESSIONMANAGER
    // The session ends (logout, shutdown): the peers hear goodbye and their
    // files are written before the session manager ends the program.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { endFromOutside("Closing for the session manager."); });
#endif
}

void MainWindow::endFromOutside(const QString& why)
{
    if (!closing) {
        log(objectName(), why, INFO, NONE);
        // The window's own close: the nodes save and say goodbye.
        if (!close())
            return;
    }
    // Ends also a program that would go on without its window.
    QCoreApplication::exit(0);
}

void MainWindow::log(const QString& origin, const QString& message, MTYPE type, MSNDR sender)
{
    // For PROGRESS the last argument is a percentage, never a sender kind.
    if (type != PROGRESS) {
        if ((sender == NDS && !ui->cbNDSv->isChecked()) || (sender == NMAN && !ui->cbNMan->isChecked())
            || (sender == NODE && !ui->cbNode->isChecked()))
            return;
    }
    const QString line = logTime() + " : " + origin + " : " + logText(message);
    // The list may have been emptied behind the log's back (Clear log, a test).
    if (ui->logList->count() == 0)
        logChars = 0;
    ui->logList->addItem(line);
    logChars += line.size();
    while (ui->logList->count() > 1 && (ui->logList->count() > MaxLogLines || logChars > MaxLogChars)) {
        QListWidgetItem* oldest = ui->logList->takeItem(0);
        logChars -= oldest->text().size();
        delete oldest;
    }
    logScroll.start();

    switch (type) {
    case UPDATE:
    case ITEM:
        on_nodeList_itemClicked(getSelItem());
        break;
    case PROGRESS:
        showProgress(message, origin, int(sender));
        break;
    default:
        break;
    }
}

QString MainWindow::logTime()
{
    // The local time "hh:mm:ss.zzz". The system looks at its zone file each
    // time it is asked for the local time, which a flood of lines would pay
    // per line: the zone's offset is asked for once a second.
    constexpr qint64 OffsetReadEveryMs = 1000;
    constexpr qint64 MsPerDay = 24 * 3600 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (offsetReadAtMs < 0 || now - offsetReadAtMs >= OffsetReadEveryMs || now < offsetReadAtMs) {
        utcOffsetMs = QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc() * qint64(1000);
        offsetReadAtMs = now;
    }
    const qint64 local = ((now + utcOffsetMs) % MsPerDay + MsPerDay) % MsPerDay;
    return QString::asprintf("%02d:%02d:%02d.%03d", int(local / 3600000), int(local / 60000 % 60),
                             int(local / 1000 % 60), int(local % 1000));
}

QString MainWindow::logText(const QString& message)
{
    // Names and words come from peers and may be 64 KiB long; a log of them
    // would hold gigabytes. The end stays, as it often closes a quote.
    constexpr int TailChars = 128;
    if (message.size() <= MaxLogMessageChars)
        return message;
    int head = MaxLogMessageChars - TailChars;
    int tail = message.size() - TailChars;
    if (message.at(head - 1).isHighSurrogate())
        --head;
    if (message.at(tail).isLowSurrogate())
        ++tail;
    return message.left(head) + QString("...[%1 characters cut]...").arg(tail - head) + message.mid(tail);
}

// ---- Node list and node view ------------------------------------------------

void MainWindow::insertItem(const QString& addr)
{
    ui->nodeList->addItem(addr);
}

void MainWindow::removeItem(const QString& addr)
{
    QListWidgetItem* selected = getSelItem();
    const QList<QListWidgetItem*> matches = ui->nodeList->findItems(addr, Qt::MatchExactly);
    for (QListWidgetItem* item : matches) {
        if (item == selected)
            clearFileLists();
        delete ui->nodeList->takeItem(ui->nodeList->row(item));
    }
}

void MainWindow::on_nodeList_itemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    clearFileLists();
    QStringList nodeInfos;
    QStringList shrdFiles;
    QStringList avaiFiles;
    mgr->getInformation(item->text(), nodeInfos, shrdFiles, avaiFiles);
    // Each list in one batch, in the order the manager gave.
    localFiles->show(shrdFiles);
    remoteFiles->show(avaiFiles);
    showTips(item->text());
    enableButtons();
}

void MainWindow::showTips(const QString& addr)
{
    for (auto direction : {PeerActivity::Direction::Download, PeerActivity::Direction::Upload}) {
        for (const PeerActivity::Transfer& transfer : mgr->activity()->transfers(addr, direction))
            showTransferOn(direction, transfer);
    }
}

void MainWindow::showTransfer(const QString& peer, PeerActivity::Direction direction, const QString& item)
{
    if (selectedNode() == peer)
        showTransferOn(direction, mgr->activity()->transfer(peer, direction, item));
}

void MainWindow::showTransferOn(PeerActivity::Direction direction, const PeerActivity::Transfer& transfer)
{
    ProgressList* files = direction == PeerActivity::Direction::Download ? remoteFiles : localFiles;
    files->setTip(transfer.item, TransferTip::text(transfer));
    files->setState(transfer.item, barState(transfer.phase));
}

void MainWindow::transferEnded(const QString&, PeerActivity::Direction direction, const QString& item, int phase)
{
    // A file that arrived while the user looked elsewhere is worth a word.
    if (direction == PeerActivity::Direction::Download && phase == Thread::Done)
        noticeDownload(item);
}

void MainWindow::filesChanged(const QString& peer)
{
    if (selectedNode() == peer)
        on_nodeList_itemClicked(getSelItem());
}

void MainWindow::showFileMenu(QListWidget* list, const QPoint& pos)
{
    QListWidgetItem* row = list->itemAt(pos);
    // Copies: the rows may be rebuilt while the menu is up.
    const QString addr = selectedNode();
    if (!row || addr.isEmpty())
        return;
    const QString item = row->text();
    const bool download = list == ui->remoteList;
    auto* menu = new QMenu(this);
    menu->setObjectName("fileMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto direction = download ? PeerActivity::Direction::Download : PeerActivity::Direction::Upload;
    if (mgr->activity()->transfer(addr, direction, item).isMoving()) {
        menu->addAction("Cancel transfer", this,
                        [this, addr, item, download] { mgr->cancelTransfer(addr, item, download); });
    }
    const QString path = download ? mgr->receivedFile(addr, split(item, FieldSeparator).value(0)) : QString();
    if (!path.isEmpty()) {
        menu->addAction("Open", this, [this, path] { open(path); });
        menu->addAction("Open containing folder", this, [this, path] { open(QFileInfo(path).absolutePath()); });
    }
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Not exec(): the window goes on with its work while the menu is up.
    menu->popup(list->viewport()->mapToGlobal(pos));
}

void MainWindow::openOrDownload(QListWidgetItem* item)
{
    const QString addr = selectedNode();
    if (!item || addr.isEmpty())
        return;
    const QString path = mgr->receivedFile(addr, split(item->text(), FieldSeparator).value(0));
    if (!path.isEmpty()) {
        open(path);
        return;
    }
    // As if it were selected and Download pressed.
    ui->remoteList->setCurrentItem(item);
    on_btDown_clicked();
}

void MainWindow::open(const QString& path)
{
    log(objectName(), "Opening " + path, INFO, NONE);
    if (!opener) {
        fileOpener->open(path);
        return;
    }
    if (!opener(QUrl::fromLocalFile(path)))
        noOpener(path, QString());
}

void MainWindow::noOpener(const QString& path, const QString& reason)
{
    log(objectName(), "ERROR: No application opened " + path + reason, ERROR, NONE);
}

void MainWindow::enableButtons()
{
    ui->btShare->setEnabled(true);
    ui->btPing->setEnabled(true);
    ui->btLoad->setEnabled(true);
    ui->btDir->setEnabled(true);
}

void MainWindow::addItemToList(const QString& text, bool check)
{
    (check ? localFiles : remoteFiles)->append(text);
}

void MainWindow::showProgress(const QString& message, QString origin, int value)
{
    const QStringList parts = split(message, ItemSeparator);
    if (parts.size() < 2)
        return;
    if (selectedNode() != parts.at(0))
        return;
    // A row out of view keeps the value for its bar.
    (origin == DownloadOrigin ? remoteFiles : localFiles)->setProgress(parts.at(1), value);
}

void MainWindow::noticeDownload(const QString& item)
{
    // Only someone looking elsewhere needs telling.
    if (isActiveWindow())
        return;
    QApplication::alert(this);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!tray) {
            tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ArrowDown), this);
            tray->setToolTip("Kestrelia");
        }
        tray->show();
        tray->showMessage("Kestrelia", "Downloaded " + split(item, FieldSeparator).value(0),
                          QSystemTrayIcon::Information, TrayMessageMs);
    }
    emit downloadNoticed(item);
}

void MainWindow::shareDropped(const QString& addr, const QStringList& files)
{
    if (closing)
        return;
    // As if the files had been chosen in the Share dialog.
    mgr->shareFiles(addr, files);
    on_nodeList_itemClicked(getSelItem());
}

QStringList MainWindow::split(const QString& word, const QString& sep) const
{
    return word.split(sep, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

QListWidgetItem* MainWindow::getSelItem() const
{
    const QList<QListWidgetItem*> selected = ui->nodeList->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QString MainWindow::selectedNode() const
{
    const QListWidgetItem* node = getSelItem();
    return node ? node->text() : QString();
}

QListWidgetItem* MainWindow::getSelFile() const
{
    const QList<QListWidgetItem*> selected = ui->remoteList->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void MainWindow::on_localList_itemClicked(QListWidgetItem* item)
{
    if (item)
        log(objectName(), "Selected item " + item->text(), INFO, NONE);
}

void MainWindow::on_remoteList_itemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    log(objectName(), "Selected item " + item->text(), INFO, NONE);
    ui->btCheck->setEnabled(true);
    ui->btDown->setEnabled(true);
}

// ---- Commands ----------------------------------------------------------------

void MainWindow::on_btPing_clicked()
{
    if (QListWidgetItem* node = getSelItem())
        mgr->sendPing(node->text());
}

QFileDialog* MainWindow::homeDialog(QFileDialog*& dialog)
{
    if (!dialog)
        dialog = new QFileDialog(this);
    dialog->setDirectory(QDir::homePath());
    // Nothing of the last answer is offered again; the name field keeps what
    // was typed into it unless it is cleared itself.
    dialog->selectFile(QString());
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
        name->clear();
    return dialog;
}

void MainWindow::on_btShare_clicked()
{
    QFileDialog* dialog = homeDialog(filesDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setViewMode(QFileDialog::Detail);
    if (!dialog->exec())
        return;
    const QStringList fileNames = dialog->selectedFiles();
    QListWidgetItem* node = getSelItem();
    if (!node)
        return;
    mgr->shareFiles(node->text(), fileNames);
    on_nodeList_itemClicked(getSelItem());
}

void MainWindow::on_btLoad_clicked()
{
    if (QListWidgetItem* node = getSelItem())
        mgr->loadConfig(node->text());
}

void MainWindow::on_btDir_clicked()
{
    QListWidgetItem* node = getSelItem();
    if (!node)
        return;
    // The item may go while the dialog runs its own event loop; its text stays valid.
    const QString addr = node->text();
    QFileDialog* dialog = homeDialog(dirDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!dialog->exec() || dialog->selectedFiles().isEmpty())
        return;
    mgr->setTargetDir(addr, dialog->selectedFiles().first());
}

QString MainWindow::selectedFileName() const
{
    const QListWidgetItem* file = getSelFile();
    if (!file)
        return QString();
    const QStringList parts = split(file->text(), FieldSeparator);
    return parts.isEmpty() ? QString() : parts.first();
}

void MainWindow::onSelectedFile(QPushButton* button, void (Manager::*command)(const QString&, const QString&))
{
    // Pressed once per pick: a new click on a file enables it again.
    button->setEnabled(false);
    const QListWidgetItem* node = getSelItem();
    const QString file = selectedFileName();
    if (node && !file.isEmpty())
        (mgr->*command)(node->text(), file);
}

void MainWindow::on_btDown_clicked()
{
    onSelectedFile(ui->btDown, &Manager::downloadFrom);
}

void MainWindow::on_btCheck_clicked()
{
    onSelectedFile(ui->btCheck, &Manager::getCRCheck);
}
