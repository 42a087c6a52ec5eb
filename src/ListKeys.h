#pragma once

#include <QObject>

class QEvent;
class QListWidget;
class QListWidgetItem;

// The keyboard's way to the commands of a list: a row that a key makes the
// current, selected one is reported as a click on it would be, and Enter on
// the selected row as a double click. The view's own handling of the keys
// stays as it is.
class ListKeys : public QObject
{
    Q_OBJECT

public:
    explicit ListKeys(QListWidget* list, QObject* parent = nullptr);

signals:
    void picked(QListWidgetItem* item);
    void entered(QListWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* list;
    // While the view itself handles a key this object passed on to it.
    bool forwarding = false;
};
