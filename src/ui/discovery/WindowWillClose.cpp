/*
 * Watches the events of the whole application and posts a notification when a visible top-level
 * window is asked to close, with that window as the notification's object.
 */
#include "ui/discovery/WindowWillClose.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace quorix {

namespace {

// Posts the notification for each close request of a top-level window that is shown.
class WillCloseFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isVisible())
                NotificationCenter::defaultCenter().post(notification::windowWillClose, QVariant::fromValue<QObject*>(widget));
        }
        // Lets the close event go on to its window, which can still refuse it.
        return false;
    }
};

} // namespace

void installWindowWillCloseWatcher()
{
    // Clears itself when the application object deletes the filter, its child, so a later
    // application object can get a new one.
    static QPointer<WillCloseFilter> filter;
    if (filter || !qApp)
        return;
    filter = new WillCloseFilter(qApp);
    qApp->installEventFilter(filter);
}

QWidget* closingWindow(const Notification& notification)
{
    return qobject_cast<QWidget*>(notification.object.value<QObject*>());
}

} // namespace quorix
