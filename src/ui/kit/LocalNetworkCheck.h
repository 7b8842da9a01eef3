#pragma once
// The local-network permission check. From macOS 15 the system asks the user whether the client may
// reach devices on the local network; a short service advertisement and browse at start-up lead it
// to ask, and their outcome is kept in the process-wide flag isLocalNetworkGranted. The connect
// actions read the flag; while it is false they show the local-network tip instead of connecting.
#include "base/TaskRunner.h"
#include "platform/api/LocalNetworkPrivacy.h"
#include "ui/kit/PopupWindow.h"

#include <QObject>

#include <memory>

class QLabel;

namespace quorix {

class FlatButton;

// Granted or presumed granted; false while undecided or denied. Main thread only; never stored.
bool isLocalNetworkGranted();
void setLocalNetworkGranted(bool granted);

class LocalNetworkCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 5000;

    // The time-out runs on `timing`.
    explicit LocalNetworkCheck(std::shared_ptr<platform::LocalNetworkPrivacy> backend = {}, QObject* parent = nullptr,
                               const Timing& timing = Timing::main());
    ~LocalNetworkCheck() override;

    // Start-up's entry: below macOS 15 the flag is set at once; from 15 a check starts.
    void triggerLocalNetworkPrivacyAlert();
    // Starts a check (from macOS 15 only), ending a running one first.
    void startLocalNetworkCheck();
    // Cancels the browser and the listener that exist; safe when nothing runs.
    void cleanupLocalNetworkCheck();

    platform::ProbeHandle* networkListener() const { return listener_.get(); }
    platform::ProbeHandle* networkBrowser() const { return browser_.get(); }
    bool isRunning() const { return listener_ || browser_; }

private:
    void onTimeout();

    std::shared_ptr<platform::LocalNetworkPrivacy> backend_;
    std::unique_ptr<platform::ProbeHandle> listener_;
    std::unique_ptr<platform::ProbeHandle> browser_;
    Timer timeout_;
};

class LocalNetworkPermissionWin : public PopupWindow {
    Q_OBJECT
public:
    static LocalNetworkPermissionWin* sharedTipWindow();

    QLabel* tvLocalNetworkTips() const { return tips_; }
    FlatButton* btnLocalNetworkCancel() const { return cancel_; }
    FlatButton* btnLocalNetworkGo() const { return go_; }

    void localNetworkGoClick();
    void localNetworkCancelClick();

private:
    LocalNetworkPermissionWin();
    friend LocalNetworkPermissionWin* sharedInstance<LocalNetworkPermissionWin>();

    QLabel* tips_;
    FlatButton* cancel_;
    FlatButton* go_;
};

// Shows the local-network tip centred on `window` (nothing when the window is missing).
void showLocalNetworkPermissionAlert(QWidget* window);

// What a connect action asks before it connects: true when the flag is set. While it is false the
// attempt only sets the flag and shows the tip over `window`, and the next attempt goes ahead.
bool passLocalNetworkGate(QWidget* window);

} // namespace quorix
