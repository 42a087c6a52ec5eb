#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "Messages.h"
#include "TransferTip.h"

class QCloseEvent;
class QSystemTrayIcon;
class QListWidget;
class QListWidgetItem;
class QMimeData;
class QPoint;
class QUrl;
class QProgressBar;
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
    // The log keeps this many lines; the oldest go first.
    static constexpr int MaxLogLines = 100000;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void insertItem(const QString& addr);
    void removeItem(const QString& addr);
    void log(const QString& origin, const QString& message, MTYPE type, MSNDR sender);

    // A file body of the node at addr has moved on (Thread::moved): its bar's tooltip follows.
    void transferMoved(const QString& addr, const QString& origin, const QString& item, qint64 bytes,
                       qint64 elapsedMs, int phase);

    // The window's components, for tests and the test driver.
    Manager* manager() const { return mgr; }
    NDserver* discovery() const { return srv; }

    // Opens a received file or its folder with the desktop's default
    // application; tests put something in its place that launches nothing.
    using Opener = std::function<bool(const QUrl&)>;
    void setOpener(Opener value) { opener = std::move(value); }

signals:
    // A download ended while the window was not active, and the user was told.
    void downloadNoticed(const QString& item);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped from a file manager onto "Shared by me".
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    void clearItems();
    void clearFileLists();
    void enableButtons();
    void addItemToList(const QString& text, bool check);
    void showProgress(const QString& message, QString origin, int value);
    QStringList split(const QString& word, const QString& sep) const;
    QListWidgetItem* getSelItem() const;
    QListWidgetItem* getSelFile() const;
    // The name part of the selected "Shared with me" line, or empty.
    QString selectedFileName() const;
    void noticeDownload(const QString& item);
    // The menu of a file row: cancel its transfer, open what arrived.
    void showFileMenu(QListWidget* list, const QPoint& pos);
    // A double click on "Shared with me": opens a file received in this run, fetches any other.
    void openOrDownload(QListWidgetItem* item);
    void open(const QString& path);
    // Puts on the bars of the node shown the tips of its transfers.
    void showTips(const QString& addr);
    static QStringList droppedFiles(const QMimeData* mime);

    QHash<QString, QProgressBar*> remoteBars;
    QHash<QString, QProgressBar*> localBars;
    // The rows of "Shared by me" and "Shared with me", which keep the tables
    // above to the bars of the rows in view.
    ProgressList* localFiles = nullptr;
    ProgressList* remoteFiles = nullptr;
    // The transfers of each node seen in this run, by address, then by item.
    struct Transfers
    {
        QHash<QString, TransferTip> down;
        QHash<QString, TransferTip> up;
    };
    QHash<QString, Transfers> transfers;
    Opener opener;
    QTimer logScroll;
    QSystemTrayIcon* tray = nullptr;
    Ui::MainWindow* ui = nullptr;
    NDserver* srv = nullptr;
    Manager* mgr = nullptr;
};
