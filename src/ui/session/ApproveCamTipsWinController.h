#pragma once
// The virtual camera's approval tip: shown by the camera button while the virtual camera is not
// usable yet. It says what to do (on Linux: load the v4l2loopback module), its confirm button opens
// the settings pane of the emulated system (the stand-in logs it) and either button closes it.
#include "ui/kit/PopupWindow.h"

class QLabel;

namespace quorix {

class FlatButton;

class ApproveCamTipsWinController : public PopupWindow {
    Q_OBJECT
public:
    static constexpr char kSecurityPane[] = "x-apple.systempreferences:com.apple.preference.security?General";
    static constexpr char kLoginItemsPane[] = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

    static ApproveCamTipsWinController* sharedApproveCamTipWindow();

    // The tip's text (empty: the emulated system's own wording).
    void setTipText(const QString& text);

    QLabel* tipsLabel() const { return tipsLabel_; }
    FlatButton* cancelBtn() const { return cancelBtn_; }
    FlatButton* confirmBtn() const { return confirmBtn_; }
    const QString& urlString() const { return urlString_; }

    void cancelBtnClickAction();
    void confirmBtnClickAction();
    void openSystemExtensionSettings();

private:
    ApproveCamTipsWinController();
    friend ApproveCamTipsWinController* sharedInstance<ApproveCamTipsWinController>();
    void windowDidLoad();

    QLabel* tipsLabel_ = nullptr;
    FlatButton* cancelBtn_ = nullptr;
    FlatButton* confirmBtn_ = nullptr;
    QString urlString_;
};

} // namespace quorix
