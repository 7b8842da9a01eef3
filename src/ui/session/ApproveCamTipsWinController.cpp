/*
 * Sets up one shared tip window with a text and two buttons, and opens a system settings pane that
 * fits the running system. Setting up the window ends with setTipText, which picks the pane
 * address and the text in one go; the confirm button later reads that stored address. Both buttons
 * close the window, and confirm tries to open the pane first.
 */
#include "ui/session/ApproveCamTipsWinController.h"

#include "base/Localization.h"
#include "platform/api/PlatformInfo.h"
#include "platform/api/SettingsPaneOpener.h"
#include "base/BuildInfo.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"

#include <QLabel>
#include <QUrl>

namespace quorix {

ApproveCamTipsWinController* ApproveCamTipsWinController::sharedApproveCamTipWindow()
{
    return sharedInstance<ApproveCamTipsWinController>();
}

ApproveCamTipsWinController::ApproveCamTipsWinController()
{
    setObjectName(QStringLiteral("ApproveCamTipsWinController"));
    setWindowTitle(QXLocalized("ConnectSucceed_ByomButton"));
    setAccessibleName(windowTitle());
    windowDidLoad();
}

void ApproveCamTipsWinController::windowDidLoad()
{
    useTipLook();
    resize(420, 190);
    tipsLabel_ = makeTipText(this, QStringLiteral("tipsLabel"));
    cancelBtn_ = makeTipButton(this, QStringLiteral("cancelBtn"));
    confirmBtn_ = makeTipButton(this, QStringLiteral("confirmBtn"));
    cancelBtn_->setTitle(QXLocalized("CancelButton_Invitate"));
    cancelBtn_->setAccessibleName(cancelBtn_->title());
    confirmBtn_->setTitle(QXLocalized("GetPermission_Button_Setting"));
    confirmBtn_->setAccessibleName(confirmBtn_->title());
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(confirmBtn_, &QPushButton::clicked, this, [this] { confirmBtnClickAction(); });
    layOutTip(this, tipsLabel_, {cancelBtn_, confirmBtn_});
    // An empty text fills in the default wording and also sets urlString_, so confirm has an
    // address even if no caller ever sets a text.
    setTipText({});
}

void ApproveCamTipsWinController::setTipText(const QString& text)
{
    const QString appName = QStringLiteral(QUORIX_BUNDLE_NAME);
    const bool below15 = platform::PlatformInfo::below(15);
    // The pane follows the system version alone, also when the caller brings its own text: version
    // 14 gets kSecurityPane, version 15 gets kLoginItemsPane.
    urlString_ = QString::fromLatin1(below15 ? kSecurityPane : kLoginItemsPane);
    const QString tip = !text.isEmpty()
                            ? text
                            : localized(QString::fromLatin1(below15 ? "GetPermission_Title_ApproveCam_Old"
                                                                    : "GetPermission_Title_ApproveCam_New"))
                                  .arg(appName);
    tipsLabel_->setText(tip);
    tipsLabel_->setAccessibleName(tip);
}

void ApproveCamTipsWinController::cancelBtnClickAction() { close(); }

void ApproveCamTipsWinController::confirmBtnClickAction()
{
    openSystemExtensionSettings();
    close();
}

void ApproveCamTipsWinController::openSystemExtensionSettings()
{
    // An address that does not parse opens nothing; confirm closes the window all the same.
    if (QUrl(urlString_).isValid())
        platform::SettingsPaneOpener::open(urlString_);
}

} // namespace quorix
