#include "ListKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QScopedValueRollback>

ListKeys::ListKeys(QListWidget* list, QObject* parent)
    : QObject(parent)
    , list(list)
{
    list->installEventFilter(this);
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != list || event->type() != QEvent::KeyPress || forwarding)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QListWidgetItem* before = list->currentItem();
    const bool beforeSelected = before && before->isSelected();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (!beforeSelected)
            return false;
        emit entered(before);
        return true;
    }
    // The view moves its current row inside its own handling of the key, and
    // emits no signal that tells a key from a click: it handles the key here,
    // and what it changed is looked at afterwards. It has passed on to the
    // parents what it did not take.
    {
        QScopedValueRollback<bool> passing(forwarding, true);
        QCoreApplication::sendEvent(list, event);
    }
    event->accept();
    QListWidgetItem* after = list->currentItem();
    if (after && after->isSelected() && (after != before || !beforeSelected))
        emit picked(after);
    return true;
}
