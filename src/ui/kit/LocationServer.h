#pragma once
// The location authorisation, watched for the whole run (from macOS 14, where the Wi-Fi name needs
// it): a poller reads the platform's status every second on the injected timing (at once when it
// starts), asks for a location, and announces each change with "locationAuthorizeChanged" on the
// main queue. The tip window invites
// the user to allow it.
#include "base/TaskRunner.h"
#include "platform/api/LocationAuthorization.h"
#include "ui/kit/PopupWindow.h"

#include <memory>

class QLabel;

namespace quorix {

class FlatButton;

class QXLocationServer {
public:
    // The process's poller, made (and started) on first call with the platform's status source.
    static QXLocationServer* getInstance();
    // -1 not decided, 0 refused, 1 allowed.
    static qint64 getLocationServerStatus();

    // The platform status mapped to the location status; statuses of 4 and above keep `current`.
    static qint64 mapStatus(int platformStatus, qint64 current);

    // A poller over `source` every `intervalMs` on `timing`; stops when destroyed (the process's
    // never is). Make it on the timing's thread.
    QXLocationServer(std::shared_ptr<platform::LocationAuthorization> source, int intervalMs = 1000,
                     const Timing& timing = Timing::main());
    ~QXLocationServer();
    QXLocationServer(const QXLocationServer&) = delete;
    QXLocationServer& operator=(const QXLocationServer&) = delete;

    // Puts both process-wide values back to -1 (tests).
    static void resetStatusForTesting();

private:
    void pollOnce();

    std::shared_ptr<platform::LocationAuthorization> source_;
    int intervalMs_;
    Timer timer_;
};

class LocationTipsWinController : public PopupWindow {
    Q_OBJECT
public:
    static LocationTipsWinController* sharedLocationTipWindow();

    QLabel* tipsLabel() const { return tips_; }
    FlatButton* cancelBtn() const { return cancel_; }
    FlatButton* confirmBtn() const { return confirm_; }

    void cancelBtnClickAction();
    void confirmBtnClickAction();

private:
    LocationTipsWinController();
    friend LocationTipsWinController* sharedInstance<LocationTipsWinController>();

    QLabel* tips_;
    FlatButton* cancel_;
    FlatButton* confirm_;
};

// Start-up's tip check: shows the location tip over `mainWindow` when the permission is not given.
void checkLocationTips(QWidget* mainWindow);

} // namespace quorix
