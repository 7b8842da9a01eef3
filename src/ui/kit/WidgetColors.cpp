/*
 * Changes one colour role in a copy of the widget's palette and sets it back, leaving the other
 * roles alone; a background also needs automatic filling switched on.
 */
#include "ui/kit/WidgetColors.h"

#include <QPalette>
#include <QWidget>

namespace quorix {

void fillBackground(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

} // namespace quorix
