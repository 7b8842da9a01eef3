/*
 * Connects update notifications to an update controller and a dialog, both created on first need
 * and then kept. addListen() must run before notifications reach the handlers. The silent check
 * goes out through the controller; the pop-up notification opens the dialog unless the quiet
 * period still runs, and the other two start the update or end the application.
 */
#include "ui/kit/UpdatePrompts.h"
#include "base/NotificationNames.h"

#include "base/Log.h"
#include "base/TaskRunner.h"
#include "base/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quorix {

UpdatePrompts::UpdatePrompts(std::function<void()> terminate)
    : terminate_(std::move(terminate))
{
}

UpdatePrompts::~UpdatePrompts()
{
    // The observers capture this, so they must be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void UpdatePrompts::addListen()
{
    auto& center = NotificationCenter::defaultCenter();
    // Removing first keeps a second call from registering each handler twice.
    center.removeObserver(this);
    center.addObserver(notification::app_popUpdateDialog, this, [this](const Notification& n) { popUpdateDialog(n); });
    center.addObserver(notification::app_QuorixStartUpdate, this, [this](const Notification&) { StartUpdate(); });
    center.addObserver(notification::TerminateSelfForUpdate, this, [this](const Notification&) { terminateSelf(); });
}

void UpdatePrompts::UpdateNotificationReceived()
{
    // If the maker gave null, the next call tries it again.
    if (!controller_)
        controller_ = update::makeController();
    if (controller_)
        controller_->getSoftwareUpdate(0);
}

void UpdatePrompts::popUpdateDialog(const Notification& notification)
{
    const double declinedAt = UserDefaults::standard().real(QStringLiteral("ReqUpdateTimeRemain"));
    const double elapsed = Timing::main().clock().secondsSince1970() - declinedAt;
    // Declined at 1000000 and now 1100000 gives 100000, below 259200, so no prompt appears. A
    // stored time later than the clock gives a negative value and also holds it back.
    if (elapsed < kQuietPeriodSeconds) {
        QX_LOGI("Request update time remain:{:f}", elapsed);
        return;
    }
    if (!dialog_)
        dialog_ = update::makeDialog();
    if (!dialog_)
        return;
    QWidget* window = dialog_->window();
    if (window)
        window->update();
    dialog_->showWindow(0);
    dialog_->setUpdateDetails(notification.object.toString());
    centreOnScreen(window);
}

void UpdatePrompts::StartUpdate()
{
    if (!controller_)
        controller_ = update::makeController();
    if (controller_)
        controller_->UpdateSoftware();
}

void UpdatePrompts::terminateSelf()
{
    if (terminate_)
        terminate_();
}

QPoint UpdatePrompts::centredOrigin(const QRect& screen, const QSize& size)
{
    // A 400 x 300 window on a 1920 x 1080 screen at (1920, 0) goes to (2680, 390).
    return {screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2};
}

void UpdatePrompts::centreOnScreen(QWidget* window)
{
    if (!window)
        return;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // frameGeometry() includes the title bar and borders, and move() places that same outer frame.
    window->move(centredOrigin(screen->geometry(), window->frameGeometry().size()));
    window->update();
}

} // namespace quorix
