#include "ProgressList.h"

#include <QEvent>
#include <QListWidget>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QScrollBar>

ProgressList::ProgressList(QListWidget* list, QHash<QString, QProgressBar*>& bars, QObject* parent)
    : QObject(parent)
    , list(list)
    , bars(bars)
{
    // Every row has the same height: the view lays out its rows without
    // asking each one, and a row's place follows from its number.
    list->setUniformItemSizes(true);
    list->viewport()->installEventFilter(this);
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ProgressList::showBarsInView);
}

void ProgressList::clear()
{
    // The view frees the bars itself, deferred.
    list->clear();
    rows.clear();
    bars.clear();
    withBars.clear();
}

void ProgressList::show(const QStringList& texts)
{
    clear();
    // One insertion, one layout: adding the rows one by one would lay out
    // the view, and every bar in it, once per row.
    list->addItems(texts);
    rows.reserve(texts.size());
    for (int i = 0; i < texts.size(); ++i)
        rows.insert(texts.at(i), list->item(i));
    layOutNow();
}

void ProgressList::append(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    list->addItem(item);
    rows.insert(text, item);
    layOutNow();
}

void ProgressList::layOutNow()
{
    // New rows take their places in the view's next layout; the bars in
    // view must know them now.
    list->doItemsLayout();
    showBarsInView();
}

bool ProgressList::setProgress(const QString& text, int value)
{
    QListWidgetItem* item = rows.value(text, nullptr);
    if (!item)
        return false;
    item->setData(ProgressRole, value);
    if (auto* bar = qobject_cast<QProgressBar*>(list->itemWidget(item)))
        bar->setValue(value);
    return true;
}

QListWidgetItem* ProgressList::row(const QString& text) const
{
    return rows.value(text, nullptr);
}

bool ProgressList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list->viewport() && event->type() == QEvent::Resize)
        showBarsInView();
    return QObject::eventFilter(watched, event);
}

void ProgressList::showBarsInView()
{
    const int count = list->count();
    int first = 0;
    int last = -1;
    if (count > 0) {
        const QRect area = list->viewport()->rect();
        const QModelIndex top = list->indexAt(area.topLeft());
        const QModelIndex bottom = list->indexAt(area.bottomLeft());
        first = top.isValid() ? top.row() : 0;
        // Below the last row the view is empty.
        last = bottom.isValid() ? bottom.row() : count - 1;
    }
    for (int i = withBars.size() - 1; i >= 0; --i) {
        QListWidgetItem* item = withBars.at(i);
        const int at = list->row(item);
        if (at < first || at > last) {
            dropBar(item);
            withBars.removeAt(i);
        }
    }
    for (int at = first; at <= last; ++at) {
        QListWidgetItem* item = list->item(at);
        if (!list->itemWidget(item))
            makeBar(item);
    }
}

void ProgressList::makeBar(QListWidgetItem* item)
{
    const QString text = item->text();
    auto* bar = new QProgressBar();
    bar->setRange(0, MaxPercent);
    bar->setValue(item->data(ProgressRole).toInt());
    bar->setTextVisible(true);
    bar->setFormat(text);
    list->setItemWidget(item, bar);
    withBars.append(item);
    if (rows.value(text) == item)
        bars.insert(text, bar);
}

void ProgressList::dropBar(QListWidgetItem* item)
{
    const QString text = item->text();
    QWidget* bar = list->itemWidget(item);
    if (bars.value(text) == bar)
        bars.remove(text);
    list->removeItemWidget(item);
}
