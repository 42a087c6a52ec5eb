#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "Messages.h"
#include "PeerActivity.h"

class FileDrops;
class FileOpener;
class QCloseEvent;
class QFileDialog;
class QSystemTrayIcon;
class QListWidget;
class QListWidgetItem;
class QPoint;
class QUrl;
class QProgressBar;
class QPushButton;
class Manager;
class NDserver;
class ProgressList;

namespace Ui {
class MainWindow;
}

// The program's one window: the node and file lists, the commands, and the log
// through which every component reports.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The log keeps this many lines, and this many characters in all; the oldest go first.
    static constexpr int MaxLogLines = 100000;
    static constexpr qint64 MaxLogChars = 8 * 1024 * 1024;
    // A longer message keeps its start and its end, with the cut marked between.
    static constexpr int MaxLogMessageChars = 768;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void insertItem(const QString& addr);
    void removeItem(const QString& addr);
    void log(const QString& origin, const QString& message, MTYPE type, MSNDR sender);

    // The window's components, for tests and the test driver.
    Manager* manager() const { return mgr; }
    NDserver* discovery() const { return srv; }

    // Opens a received file or its folder; by default the desktop's
    // application through desktopOpener(). Tests put something in its place
    // that launches nothing; false means nothing opened it.
    using Opener = std::function<bool(const QUrl&)>;
    void setOpener(Opener value) { opener = std::move(value); }
    FileOpener* desktopOpener() const { return fileOpener; }

signals:
    // A download ended while the window was not active, and the user was told.
    void downloadNoticed(const QString& item);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_btStart_clicked();
    void on_btStop_clicked();
    void on_nodeList_itemClicked(QListWidgetItem* item);
    void on_btClear_clicked();
    void on_btShare_clicked();
    void on_btPing_clicked();
    void on_btDown_clicked();
    void on_btCheck_clicked();
    void on_btDir_clicked();
    void on_btLoad_clicked();
    void on_localList_itemClicked(QListWidgetItem* item);
    void on_remoteList_itemClicked(QListWidgetItem* item);

private:
    // At most the screen's available size: on a small or scaled screen the
    // form's size would put the buttons and the log filters off screen.
    void fitToScreen();
    // The keyboard picks and fetches files as the pointer does, and the
    // lists show which of them has the focus.
    void setUpKeys();
    // The rows of the node list and of "Shared with me" tell more when the pointer rests on them.
    void setUpTips();
    QString nodeTip(const QString& addr) const;
    QString offeredTip(const QString& item) const;
    void clearItems();
    void clearFileLists();
    void enableButtons();
    void addItemToList(const QString& text, bool check);
    void showProgress(const QString& message, QString origin, int value);
    QStringList split(const QString& word, const QString& sep) const;
    QListWidgetItem* getSelItem() const;
    QListWidgetItem* getSelFile() const;
    // The address text of the selected node, or empty.
    QString selectedNode() const;
    // The name part of the selected "Shared with me" line, or empty.
    QString selectedFileName() const;
    // Download and Checksum: command for the selected node and file, if both are there.
    void onSelectedFile(QPushButton* button, void (Manager::*command)(const QString&, const QString&));
    void noticeDownload(const QString& item);
    // Files dropped from a file manager onto "Shared by me".
    void shareDropped(const QString& addr, const QStringList& files);
    // The message as the log shows it: a long one is cut in the middle.
    static QString logText(const QString& message);
    // The time of day a log line starts with.
    QString logTime();
    // The menu of a file row: cancel its transfer, open what arrived.
    void showFileMenu(QListWidget* list, const QPoint& pos);
    // A double click on "Shared with me": opens a file received in this run, fetches any other.
    void openOrDownload(QListWidgetItem* item);
    void open(const QString& path);
    // The one line that says nothing opened path; reason follows the path.
    void noOpener(const QString& path, const QString& reason);
    // Puts on the bars of the node shown the tips of its transfers.
    void showTips(const QString& addr);
    // A transfer of the node at peer moved on: its bar follows if the node is shown.
    void showTransfer(const QString& peer, PeerActivity::Direction direction, const QString& item);
    void showTransferOn(PeerActivity::Direction direction, const PeerActivity::Transfer& transfer);
    void transferEnded(const QString& peer, PeerActivity::Direction direction, const QString& item, int phase);
    // The files shared with peer changed after the command that asked for it returned.
    void filesChanged(const QString& peer);
    // A signal from outside (SIGTERM, SIGINT, SIGHUP) or the session manager
    // ends the program as closing the window does.
    void endFromOutside(const QString& why);
    void watchForEndFromOutside();

    QHash<QString, QProgressBar*> remoteBars;
    QHash<QString, QProgressBar*> localBars;
    // The rows of "Shared by me" and "Shared with me", which keep the tables
    // above to the bars of the rows in view.
    ProgressList* localFiles = nullptr;
    ProgressList* remoteFiles = nullptr;
    Opener opener;
    FileOpener* fileOpener = nullptr;
    // Made once and kept: a file dialog writes its settings, and waits for
    // the disk to hold them, whenever one is destroyed.
    QFileDialog* filesDialog = nullptr;
    QFileDialog* dirDialog = nullptr;
    // The dialog in dialog, made on first use, opening in the home directory.
    QFileDialog* homeDialog(QFileDialog*& dialog);
    QTimer logScroll;
    // Characters in the log's lines.
    qint64 logChars = 0;
    // The zone's offset from UTC for the log's times, and when it was read.
    qint64 utcOffsetMs = 0;
    qint64 offsetReadAtMs = -1;
    FileDrops* drops = nullptr;
    // Past this, what a drop found is not shared any more.
    bool closing = false;
    QSystemTrayIcon* tray = nullptr;
    Ui::MainWindow* ui = nullptr;
    NDserver* srv = nullptr;
    Manager* mgr = nullptr;
};
