#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>

class QEvent;
class QMimeData;
class QWidget;

// Files dropped from a file manager onto a list: a drag is taken while a
// node is selected and it brings a file; what a drop brings is sorted out
// off the window's thread, one drop after the other, and then handed on.
class FileDrops : public QObject
{
    Q_OBJECT

public:
    // The address text of the selected node, or empty.
    using SelectedNode = std::function<QString()>;

    FileDrops(QWidget* viewport, SelectedNode selectedNode, QObject* parent = nullptr);

signals:
    // The files of a drop on the node at addr, in the order they came; never empty.
    void dropped(const QString& addr, const QStringList& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The local paths of a drag, without asking the disk.
    static QStringList droppedPaths(const QMimeData* mime);
    // Whether a drag brings a file, asking the disk about its first few paths only.
    static bool holdsFile(const QStringList& paths);
    // The paths that are files; in checks' thread.
    static QStringList droppedFiles(const QStringList& paths);

    QWidget* viewport;
    SelectedNode selectedNode;
    // Decided when a drag enters, for every move of it over the list.
    bool dragHoldsFile = false;
    // Last, so that it is the first to go: it waits for a check that still runs.
    QThreadPool checks;
};
