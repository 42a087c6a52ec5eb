#include "FileDrops.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {
// A drag is decided while the pointer moves: it asks the disk about no
// more of its paths than this.
constexpr int DragChecks = 64;
}

FileDrops::FileDrops(QWidget* viewport, SelectedNode selectedNode, QObject* parent)
    : QObject(parent)
    , viewport(viewport)
    , selectedNode(std::move(selectedNode))
{
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
    checks.setMaxThreadCount(1);
}

QStringList FileDrops::droppedPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

bool FileDrops::holdsFile(const QStringList& paths)
{
    // Past the first few, the drop itself sorts the files out.
    for (int i = 0; i < paths.size(); ++i) {
        if (i == DragChecks || QFileInfo(paths.at(i)).isFile())
            return true;
    }
    return false;
}

QStringList FileDrops::droppedFiles(const QStringList& paths)
{
    QStringList files;
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile())
            files << path;
    }
    return files;
}

bool FileDrops::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != viewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
        dragHoldsFile = holdsFile(droppedPaths(static_cast<QDragEnterEvent*>(event)->mimeData()));
        Q_FALLTHROUGH();
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!selectedNode().isEmpty() && dragHoldsFile) {
            drag->acceptProposedAction();
            return true;
        }
        drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = droppedPaths(drop->mimeData());
        const QString addr = selectedNode();
        if (addr.isEmpty() || paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Which of them are files is the disk's to say: it is asked off the
        // window's thread, and the files are handed on once it has answered.
        checks.start([this, addr, paths] {
            const QStringList files = droppedFiles(paths);
            QMetaObject::invokeMethod(
                this,
                [this, addr, files] {
                    if (!files.isEmpty())
                        emit dropped(addr, files);
                },
                Qt::QueuedConnection);
        });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
