#pragma once
// What the application does around the self-update at run time: the silent check at start-up, the
// automatic prompt (held back for three days after the user declined it), the start of the update
// and the quit the installer asks for. The quiet period reads the time from Timing::main().
#include "base/Notifications.h"
#include "ui/kit/UpdateInterfaces.h"

#include <QRect>

#include <functional>
#include <memory>

class QScreen;
class QWidget;

namespace quorix {

class UpdatePrompts {
public:
    static constexpr double kQuietPeriodSeconds = 259200.0; // three days

    // `terminate` ends the application by its ordinary quit path.
    explicit UpdatePrompts(std::function<void()> terminate);
    ~UpdatePrompts();

    void UpdateNotificationReceived();
    void popUpdateDialog(const Notification& notification);
    void StartUpdate();
    void terminateSelf();

    // Observers of "app_popUpdateDialog", "app_QuorixStartUpdate" and "TerminateSelfForUpdate".
    void addListen();

    UpdateController* updateController() const { return controller_.get(); }
    UpdateDetailDialog* updateDialog() const { return dialog_.get(); }

    // The origin that centres a window of `size` on the screen's whole geometry (origin included).
    static QPoint centredOrigin(const QRect& screenGeometry, const QSize& size);
    // Centres the window on its screen, or on the primary screen where it has none.
    static void centreOnScreen(QWidget* window);

private:
    std::function<void()> terminate_;
    std::unique_ptr<UpdateController> controller_;
    std::unique_ptr<UpdateDetailDialog> dialog_;
};

} // namespace quorix
