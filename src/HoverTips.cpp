#include "HoverTips.h"

#include <QHelpEvent>
#include <QListWidget>
#include <QToolTip>

HoverTips::HoverTips(QListWidget* list, Source source, QObject* parent)
    : QObject(parent)
    , list(list)
    , viewport(list->viewport())
    , source(std::move(source))
{
    // A row's bar without a tooltip passes the pointer's rest on to the viewport.
    viewport->installEventFilter(this);
}

bool HoverTips::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport still sends events while the list around it is being
    // destroyed: the list is asked nothing before the event is known to be a tooltip's.
    if (event->type() != QEvent::ToolTip || watched != viewport)
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QListWidgetItem* row = list->itemAt(help->pos());
    if (!row || !row->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    const QString text = source(row);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, viewport, list->visualItemRect(row));
    }
    return true;
}
