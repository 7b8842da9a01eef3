#pragma once
// Colours set on a widget through its palette.
#include <QColor>

class QWidget;

namespace quorix {

// Fills the widget's background with `color`.
void fillBackground(QWidget* widget, const QColor& color);
// Draws the widget's text (or a line's stroke) in `color`.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace quorix
