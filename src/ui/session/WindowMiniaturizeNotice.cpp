/*
 * Turns Qt's expose events into a notification that a window has been minimised, sent once per
 * minimising. An application-wide event filter watches top-level windows and keeps its mark as a
 * property on each window. It only observes: events always travel on.
 */
#include "ui/session/WindowMiniaturizeNotice.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWindow>

namespace quorix {

namespace {

constexpr const char* kReportedProperty = "quorixMiniaturizeReported";

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        if (!window->isTopLevel())
            return false;
        // Both are needed: a window can lose exposure without being minimised, and can be marked
        // minimised while still on screen.
        const bool gone = !window->isExposed() && (window->windowStates() & Qt::WindowMinimized);
        if (!gone) {
            window->setProperty(kReportedProperty, false);
            return false;
        }
        if (window->property(kReportedProperty).toBool())
            return false;
        // Further expose events while minimised stop at this mark; it is cleared once the window
        // no longer counts as gone.
        window->setProperty(kReportedProperty, true);
        QX_LOGI("window \"{}\" did miniaturize", window->title().toStdString());
        NotificationCenter::defaultCenter().post(notification::NSWindowDidMiniaturizeNotification,
                                                 QVariant::fromValue<QObject*>(window));
        return false;
    }
};

} // namespace

void WindowMiniaturizeNotice::install()
{
    // The application owns the watcher. The guarded pointer becomes null when it is destroyed, so
    // a later application object can get a new one.
    static QPointer<Watcher> watcher;
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new Watcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

} // namespace quorix
