/*
 * Colours a progress bar by its row's state and frames it when selected. A new value or state ends
 * in updateColours, which sets the palette the base class paints from; a selection only asks for a
 * repaint, and paintEvent draws the frame on top.
 */
#include "RowBar.h"

#include <QPainter>
#include <QPalette>

namespace {
// Green for done, clearly not the blue of a selection or of a moving bar.
const QColor FinishedColour(0x2e, 0x8b, 0x3e);
const QColor StoppedColour(0xb3, 0x3a, 0x3a);
const QColor CancelledColour(0x8c, 0x8c, 0x8c);
constexpr int SelectionFramePx = 2;
}

RowBar::RowBar(QWidget* parent)
    : QProgressBar(parent)
{
    connect(this, &QProgressBar::valueChanged, this, &RowBar::updateColours);
}

void RowBar::setState(State value)
{
    if (current == value)
        return;
    current = value;
    updateColours();
}

void RowBar::setSelected(bool value)
{
    if (selected == value)
        return;
    selected = value;
    update();
}

QColor RowBar::chunkColour() const
{
    return palette().color(QPalette::Highlight);
}

void RowBar::updateColours()
{
    // The default palette follows the application's; only the states set a colour of their own.
    QColor chunk;
    switch (current) {
    case Stopped:
        chunk = StoppedColour;
        break;
    case Cancelled:
        chunk = CancelledColour;
        break;
    case Plain:
        // With a range of 0 to 100, 100 turns green and 99 does not; an empty range such as 0 to 0
        // never counts as done.
        if (value() >= maximum() && maximum() > minimum())
            chunk = FinishedColour;
        break;
    }
    // Starting from a fresh palette drops the colour of the previous state.
    QPalette colours;
    if (chunk.isValid()) {
        colours.setColor(QPalette::Highlight, chunk);
        colours.setColor(QPalette::HighlightedText, Qt::white);
    }
    setPalette(colours);
    update();
}

void RowBar::paintEvent(QPaintEvent* event)
{
    QProgressBar::paintEvent(event);
    if (!selected)
        return;
    QPainter painter(this);
    // Taken from the default palette, since the bar's own Highlight may hold a state's colour.
    QPen pen(QPalette().color(QPalette::Highlight), SelectionFramePx);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 2-pixel pen straddles its line, so 1 pixel inwards keeps the frame unclipped.
    const int inset = SelectionFramePx / 2;
    painter.drawRect(rect().adjusted(inset, inset, -inset, -inset));
}
