#include "ProgressList.h"

#include <QEvent>
#include <QListWidget>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QScrollBar>

#include "RowBar.h"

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
    connect(list, &QListWidget::itemSelectionChanged, this, &ProgressList::showSelection);
}

void ProgressList::clear()
{
    // The view frees the bars itself, deferred.
    list->clear();
    rows.clear();
    indexed = true;
    bars.clear();
    withBars.clear();
}

void ProgressList::show(const QStringList& texts)
{
    clear();
    // One insertion, one layout: adding the rows one by one would lay out
    // the view, and every bar in it, once per row.
    list->addItems(texts);
    indexed = false;
    showBarsInView();
}

void ProgressList::append(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    list->addItem(item);
    if (indexed)
        rows.insert(text, item);
    showBarsInView();
}

const QHash<QString, QListWidgetItem*>& ProgressList::index()
{
    // Made when first asked for: most views are shown and replaced without a
    // single progress message, and for 100 000 rows it takes a while.
    if (!indexed) {
        rows.clear();
        rows.reserve(list->count());
        for (int at = 0; at < list->count(); ++at) {
            QListWidgetItem* item = list->item(at);
            rows.insert(item->text(), item);
        }
        indexed = true;
    }
    return rows;
}

QListWidgetItem* ProgressList::rowFor(const QString& text)
{
    // The row whose bar the table names, else the last row with the text.
    QListWidgetItem* item = nullptr;
    if (QProgressBar* bar = bars.value(text, nullptr)) {
        for (QListWidgetItem* shown : qAsConst(withBars)) {
            if (list->itemWidget(shown) == bar)
                item = shown;
        }
    }
    if (!item)
        item = index().value(text, nullptr);
    return item;
}

bool ProgressList::setProgress(const QString& text, int value)
{
    return keep(text, ProgressRole, value);
}

bool ProgressList::setTip(const QString& text, const QString& tip)
{
    QListWidgetItem* item = rowFor(text);
    if (!item)
        return false;
    item->setToolTip(tip);
    item->setStatusTip(tip);
    // The bar covers the row: it is what the pointer rests on.
    if (QWidget* bar = list->itemWidget(item)) {
        bar->setToolTip(tip);
        bar->setStatusTip(tip);
    }
    return true;
}

bool ProgressList::setState(const QString& text, int state)
{
    return keep(text, StateRole, state);
}

bool ProgressList::keep(const QString& text, int role, int value)
{
    QListWidgetItem* item = rowFor(text);
    if (!item)
        return false;
    item->setData(role, value);
    if (auto* bar = qobject_cast<RowBar*>(list->itemWidget(item)))
        showRow(bar, item);
    return true;
}

void ProgressList::showRow(RowBar* bar, const QListWidgetItem* item)
{
    bar->setValue(item->data(ProgressRole).toInt());
    bar->setState(RowBar::State(item->data(StateRole).toInt()));
}

void ProgressList::showSelection()
{
    for (QListWidgetItem* shown : qAsConst(withBars)) {
        if (auto* bar = qobject_cast<RowBar*>(list->itemWidget(shown)))
            bar->setSelected(shown->isSelected());
    }
}

QListWidgetItem* ProgressList::row(const QString& text)
{
    return index().value(text, nullptr);
}

bool ProgressList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list->viewport() && event->type() == QEvent::Resize)
        showBarsInView();
    return QObject::eventFilter(watched, event);
}

void ProgressList::showBarsInView()
{
    // The rows in view follow from the scroll position and the one row
    // height, so they are known before the view has laid its rows out.
    const int count = list->count();
    int first = 0;
    int last = -1;
    if (count > 0) {
        const qint64 height = qMax(1, list->sizeHintForRow(0) + 2 * list->spacing());
        const qint64 value = list->verticalScrollBar()->value();
        const qint64 top = list->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? value * height : value;
        const qint64 bottom = top + qMax(1, list->viewport()->height()) - 1;
        first = int(qBound<qint64>(0, top / height, count - 1));
        last = int(qBound<qint64>(first, bottom / height, count - 1));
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
    auto* bar = new RowBar();
    bar->setRange(0, MaxPercent);
    showRow(bar, item);
    bar->setSelected(item->isSelected());
    bar->setTextVisible(true);
    bar->setFormat(text);
    bar->setToolTip(item->toolTip());
    bar->setStatusTip(item->statusTip());
    list->setItemWidget(item, bar);
    withBars.append(item);
    // Rows of one text share the key, which names the bar made last.
    bars.insert(text, bar);
}

void ProgressList::dropBar(QListWidgetItem* item)
{
    const QString text = item->text();
    QWidget* bar = list->itemWidget(item);
    list->removeItemWidget(item);
    if (bars.value(text) != bar)
        return;
    bars.remove(text);
    // Another row of that text may still have its bar.
    for (QListWidgetItem* shown : qAsConst(withBars)) {
        if (shown != item && shown->text() == text)
            bars.insert(text, qobject_cast<QProgressBar*>(list->itemWidget(shown)));
    }
}
