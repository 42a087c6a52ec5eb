#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QEvent;
class QListWidget;
class QListWidgetItem;
class QWidget;

// The tooltip of a row that has none of its own, made when the pointer comes
// to rest on it, so that it tells how things stand at that moment.
class HoverTips : public QObject
{
    Q_OBJECT

public:
    using Source = std::function<QString(const QListWidgetItem* row)>;

    HoverTips(QListWidget* list, Source source, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* list;
    QWidget* viewport;
    Source source;
};
