#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QEvent;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class RowBar;

// One file list of the node view: a row per item text, each covered by a
// progress bar that reads as the text. A peer may offer a hundred thousand
// files, so the rows go in as one batch of equal height and a bar is made only
// for a row in view; a row keeps its value while it has no bar, and its bar
// starts from that value when it is made.
class ProgressList : public QObject
{
    Q_OBJECT

public:
    // The value of a row, kept in the row itself.
    static constexpr int ProgressRole = Qt::UserRole;
    // The RowBar::State of a row, kept the same way.
    static constexpr int StateRole = Qt::UserRole + 1;
    static constexpr int MaxPercent = 100;

    // bars: text -> the bar made last for a row with that text, for the
    // rows that have a bar now; kept by this object, read by its owner.
    ProgressList(QListWidget* list, QHash<QString, QProgressBar*>& bars, QObject* parent = nullptr);

    // Replaces the rows with one per text, in order, every value at 0.
    void show(const QStringList& texts);
    // Appends one row at 0.
    void append(const QString& text);
    void clear();

    // Moves the row with this text: the one whose bar the table names, else
    // the last one. False when no row has it.
    bool setProgress(const QString& text, int value);
    // The tooltip and status tip of the row setProgress would move, kept
    // in the row for the bar it gets later. False when no row has the text.
    bool setTip(const QString& text, const QString& tip);
    // How the row's last transfer ended (a RowBar::State), kept in the row
    // as setTip keeps the tip. False when no row has the text.
    bool setState(const QString& text, int state);
    // The row with this text (the last one, when several have it), or none.
    QListWidgetItem* row(const QString& text);

    QListWidget* widget() const { return list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Gives the rows in view a bar and takes the bars of the rows out of view.
    void showBarsInView();
    // The bars show which row is selected.
    void showSelection();

private:
    // Text -> last row with that text.
    const QHash<QString, QListWidgetItem*>& index();
    // The row setProgress and setTip act on.
    QListWidgetItem* rowFor(const QString& text);
    // Keeps value under role in that row, and shows it on the row's bar if it has one.
    bool keep(const QString& text, int role, int value);
    // The bar shows the value and the state its row keeps.
    static void showRow(RowBar* bar, const QListWidgetItem* item);
    void makeBar(QListWidgetItem* item);
    void dropBar(QListWidgetItem* item);

    QListWidget* list;
    QHash<QString, QProgressBar*>& bars;
    QHash<QString, QListWidgetItem*> rows;
    bool indexed = true;
    // The rows that have a bar: those in view, a screenful or two.
    QList<QListWidgetItem*> withBars;
};
