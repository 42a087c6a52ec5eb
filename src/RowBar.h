#pragma once

#include <QProgressBar>

class QPaintEvent;

// The bar that covers a row of a file list, drawn so that the row's states
// can be told apart: a finished bar in a colour of its own, a stopped or
// cancelled one in a muted colour where it stopped, and a selected row
// framed (the bar hides the view's own mark of the selection).
class RowBar : public QProgressBar
{
    Q_OBJECT

public:
    // How the last transfer of the row ended, if it did not finish.
    enum State { Plain = 0, Stopped = 1, Cancelled = 2 };

    explicit RowBar(QWidget* parent = nullptr);

    void setState(State value);
    State state() const { return current; }
    void setSelected(bool value);
    bool isSelected() const { return selected; }
    // The colour its chunk is drawn in now.
    QColor chunkColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateColours();

    State current = Plain;
    bool selected = false;
};
