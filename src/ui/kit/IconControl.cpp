/*
 * Sets one text as both accessible name and tooltip; the control must not be null.
 */
#include "ui/kit/IconControl.h"

#include <QWidget>

namespace quorix {

void describeIconControl(QWidget* control, const QString& does)
{
    control->setAccessibleName(does);
    control->setToolTip(does);
}

} // namespace quorix
