#pragma once
// A control that shows only a picture or a symbol tells what it does in words: screen readers and
// UI tests read it as the accessible name, the pointer shows it as the tooltip.
#include <QString>

class QWidget;

namespace quorix {

void describeIconControl(QWidget* control, const QString& does);

} // namespace quorix
