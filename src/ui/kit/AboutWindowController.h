#pragma once
// The About window: the application's name and version, and the manual check for a newer version.
// The check's answer arrives as a notification and becomes a one-button message, the update
// dialog, the start of the installation or the end of the application.
#include "ui/kit/PopupWindow.h"
#include "ui/kit/UpdateInterfaces.h"

#include <memory>

class QLabel;
class QPushButton;

namespace quorix {

class FlatButton;
class OtherTipWindowController;
class UpdatingTipsWindowController;

class AboutWindowController : public PopupWindow {
    Q_OBJECT
public:
    static AboutWindowController* sharedInteractionTipWindow();
    ~AboutWindowController() override;

    QLabel* about_windowTipTittle() const { return tipTitle_; }
    QLabel* about_imageView() const { return image_; }
    QLabel* about_appName() const { return appName_; }
    QLabel* about_appVersion() const { return appVersion_; }
    FlatButton* about_versionUpdateButton() const { return updateButton_; }
    QPushButton* about_privacyPolicyButton() const { return privacyButton_; }
    QLabel* about_separateLabel() const { return separator_; }
    QPushButton* about_serviceAgreementButton() const { return serviceButton_; }
    QLabel* about_copyRightOne() const { return copyright_; }

    UpdateController* updateController() const { return updateController_.get(); }
    UpdateDetailDialog* updateDialog() const { return updateDialog_.get(); }
    OtherTipWindowController* otherTipWindowController() const { return otherTip_; }
    UpdatingTipsWindowController* updatingTipsWindowController() const { return updatingTips_; }

    void about_versionUpdateButtonClickAction();
    void about_privacyPolicyButtonClickAction() {}
    void about_serviceAgreementButtonClickAction() {}

    // Handlers of the update answers.
    void terminateSelf();
    void noNeedUpdate();
    void update_requestFail(bool noServerSet = false);
    void popUpdateDialog(const QString& text);
    void StartUpdate();

protected:
    void closeEvent(QCloseEvent* event) override; // the window will close: its tips go with it

private:
    AboutWindowController();
    friend AboutWindowController* sharedInstance<AboutWindowController>();

    void addListen();
    void UpdateNotificationReceived();
    void showUpdatingTipsWindow();
    void closeUpdatingTips();
    void creatOtherTipWindow(const QString& text, const QString& buttonTitle, const QString& buttonIdentifier);

    OtherTipWindowController* otherTip_ = nullptr;
    UpdatingTipsWindowController* updatingTips_ = nullptr;
    quint32 assertionID_ = 0;
    QLabel* tipTitle_;
    QLabel* image_;
    QLabel* appName_;
    QLabel* appVersion_;
    FlatButton* updateButton_;
    QPushButton* privacyButton_;
    QLabel* separator_;
    QPushButton* serviceButton_;
    QLabel* copyright_;
    std::unique_ptr<UpdateDetailDialog> updateDialog_;
    std::unique_ptr<UpdateController> updateController_;
};

} // namespace quorix
