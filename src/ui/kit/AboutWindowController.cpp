/*
 * Builds the About window and steers the software update started from it. A click on the update
 * button asks the update controller for a check and shows a waiting window. The outcome comes back
 * as a notification rather than a return value, and its handler closes the waiting window before
 * it shows a message, opens the update dialog or starts the update. The tip windows are shared
 * instances placed relative to this window, and closing it closes them too.
 */
#include "ui/kit/AboutWindowController.h"

#include "base/Localization.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/BuildInfo.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/UpdatePrompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

AboutWindowController* AboutWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<AboutWindowController>();
}

AboutWindowController::AboutWindowController()
{
    setObjectName(QStringLiteral("AboutWindowController"));
    useTipLook();
    setFixedSize(360, 330);

    tipTitle_ = new QLabel(this);
    tipTitle_->setObjectName(QStringLiteral("about_windowTipTittle"));
    tipTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = tipTitle_->font();
    titleFont.setBold(true);
    tipTitle_->setFont(titleFont);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("about_imageView"));
    image_->setPixmap(QPixmap(QStringLiteral(":/images/app_icon.png"))
                          .scaled(88, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image_->setAlignment(Qt::AlignCenter);
    // The picture has no text of its own, so a screen reader needs this name.
    image_->setAccessibleName(QStringLiteral(QUORIX_BUNDLE_NAME));
    appName_ = new QLabel(this);
    appName_->setObjectName(QStringLiteral("about_appName"));
    appName_->setAlignment(Qt::AlignCenter);
    QFont nameFont = appName_->font();
    // Relative to the platform's default font: a default of 13 points gives 19.
    nameFont.setPointSizeF(nameFont.pointSizeF() + 6);
    nameFont.setBold(true);
    appName_->setFont(nameFont);
    appVersion_ = new QLabel(this);
    appVersion_->setObjectName(QStringLiteral("about_appVersion"));
    appVersion_->setAlignment(Qt::AlignCenter);
    appVersion_->setStyleSheet(QStringLiteral("color: #6e6e73;"));
    updateButton_ = new FlatButton(this);
    updateButton_->setObjectName(QStringLiteral("about_versionUpdateButton"));
    updateButton_->setMinimumSize(170, 32);
    updateButton_->setFocusPolicy(Qt::NoFocus); // no focus ring
    privacyButton_ = new QPushButton(this);
    privacyButton_->setObjectName(QStringLiteral("about_privacyPolicyButton"));
    privacyButton_->setFlat(true);
    separator_ = new QLabel(QStringLiteral("|"), this);
    separator_->setObjectName(QStringLiteral("about_separateLabel"));
    serviceButton_ = new QPushButton(this);
    serviceButton_->setObjectName(QStringLiteral("about_serviceAgreementButton"));
    serviceButton_->setFlat(true);
    copyright_ = new QLabel(this);
    copyright_->setObjectName(QStringLiteral("about_copyRightOne"));
    copyright_->setAlignment(Qt::AlignCenter);
    copyright_->setWordWrap(true);
    copyright_->setStyleSheet(QStringLiteral("color: #8e8e93;"));

    connect(updateButton_, &QPushButton::clicked, this, [this] { about_versionUpdateButtonClickAction(); });
    connect(privacyButton_, &QPushButton::clicked, this, [this] { about_privacyPolicyButtonClickAction(); });
    connect(serviceButton_, &QPushButton::clicked, this, [this] { about_serviceAgreementButtonClickAction(); });

    auto* links = new QHBoxLayout;
    links->addStretch();
    links->addWidget(privacyButton_);
    links->addWidget(separator_);
    links->addWidget(serviceButton_);
    links->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->setSpacing(8);
    layout->addWidget(tipTitle_);
    layout->addSpacing(6);
    layout->addWidget(image_);
    layout->addWidget(appName_);
    layout->addWidget(appVersion_);
    layout->addSpacing(8);
    // The alignment keeps the button at its own width; without it the layout would stretch it over
    // the full 312 pixels (360 less two margins of 24).
    layout->addWidget(updateButton_, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addLayout(links);
    layout->addWidget(copyright_);

    // Texts.
    tipTitle_->setText(QXLocalized("About_WindowTipTittle"));
    setWindowTitle(tipTitle_->text());
    appName_->setText(QStringLiteral(QUORIX_BUNDLE_NAME));
    appVersion_->setText(QStringLiteral("v%1").arg(QStringLiteral(QUORIX_SHORT_VERSION)));
    updateButton_->setTitle(QXLocalized("About_VersionUpdateButton"));
    updateButton_->setAccessibleName(updateButton_->title());
    privacyButton_->setText(QXLocalized("About_PrivacyPolicyButton"));
    serviceButton_->setText(QXLocalized("About_ServiceAgreementButton"));
    copyright_->setText(QXLocalized("About_CopyRightOne"));

    // Comes after the widgets exist, since the handlers registered here place their tips relative
    // to this window.
    addListen();

    // The separator goes with the two links, or a lone bar would remain. The click connections
    // stay, so showing the buttons again needs no new wiring.
    privacyButton_->hide();
    serviceButton_->hide();
    separator_->hide();
}

AboutWindowController::~AboutWindowController()
{
    // The observers' lambdas capture this, so they must be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void AboutWindowController::addListen()
{
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(notification::TerminateSelfForUpdate, this, [this](const Notification&) { terminateSelf(); });
    center.addObserver(notification::noNeedUpdate, this, [this](const Notification&) { noNeedUpdate(); });
    center.addObserver(notification::update_requestFail, this, [this](const Notification& n) {
        // The notification's object carries the cause: only the update_noServerSet text selects
        // the "no server" message, and any other content counts as a failed connection.
        update_requestFail(n.object.toString() == notification::update_noServerSet);
    });
    center.addObserver(notification::popUpdateDialog, this,
                       [this](const Notification& n) { popUpdateDialog(n.object.toString()); });
    center.addObserver(notification::QuorixStartUpdate, this, [this](const Notification&) { StartUpdate(); });
}

void AboutWindowController::about_versionUpdateButtonClickAction()
{
    UpdateNotificationReceived();
    showUpdatingTipsWindow();
}

// Makes the controller on first use and keeps it for later checks. The second test is needed
// because makeController() may yield none, in which case no check is sent.
void AboutWindowController::UpdateNotificationReceived()
{
    if (!updateController_)
        updateController_ = update::makeController();
    if (updateController_)
        updateController_->getSoftwareUpdate(1);
}

void AboutWindowController::showUpdatingTipsWindow()
{
    updatingTips_ = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    updatingTips_->showRelativeToWindow(this);
    setFloatingLevel(updatingTips_);
    updatingTips_->updatingTips_tipsCircularIndicator()->startAnimation();
}

void AboutWindowController::closeUpdatingTips()
{
    // An outcome can arrive when this window has not shown the waiting window, for example after a
    // check begun elsewhere.
    if (updatingTips_)
        updatingTips_->close();
}

// Both outcome messages use the one shared tip window, so a new message replaces the text, button
// title and button identifier of the last. The identifier tells the button's present purpose
// apart.
void AboutWindowController::creatOtherTipWindow(const QString& text, const QString& buttonTitle, const QString& buttonIdentifier)
{
    otherTip_ = OtherTipWindowController::sharedOtherTipWindow();
    otherTip_->showRelativeToWindow(this);
    setFloatingLevel(otherTip_);
    otherTip_->setMessage(text, buttonTitle, buttonIdentifier);
}

void AboutWindowController::terminateSelf()
{
    // Queued, so quit runs from the event loop after the notification's other observers have had
    // their turn, not in the middle of the posting.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void AboutWindowController::noNeedUpdate()
{
    closeUpdatingTips();
    creatOtherTipWindow(QXLocalized("Master_Update"), QXLocalized("ConfirmButton"), QStringLiteral("about_update_noNeed"));
}

void AboutWindowController::update_requestFail(bool noServerSet)
{
    closeUpdatingTips();
    // With no update server set nothing was asked: saying the connection failed would send the
    // user to look at a network that is fine.
    creatOtherTipWindow(noServerSet ? QXLocalized("Update_NoServer") : QXLocalized("Update_ConnectFail"), QXLocalized("ConfirmButton"),
                        QStringLiteral("about_update_requestFail"));
}

// Shows the dialog for an available update, with text as its details. The dialog is made once and
// reused, so the details are set anew each time; if none can be made, only the waiting window
// closes.
void AboutWindowController::popUpdateDialog(const QString& text)
{
    closeUpdatingTips();
    if (!updateDialog_)
        updateDialog_ = update::makeDialog();
    if (!updateDialog_)
        return;
    if (QWidget* w = updateDialog_->window())
        w->update();
    updateDialog_->showWindow(1);
    UpdatePrompts::centreOnScreen(updateDialog_->window());
    updateDialog_->setUpdateDetails(text);
}

// Uses the controller that made the check when there is one. A start that arrives with no earlier
// check from this window makes its own here.
void AboutWindowController::StartUpdate()
{
    closeUpdatingTips();
    if (!updateController_)
        updateController_ = update::makeController();
    if (updateController_)
        updateController_->UpdateSoftware();
}

void AboutWindowController::closeEvent(QCloseEvent* event)
{
    // The tips are separate shared windows and would otherwise stay on screen after the window
    // they belong to. otherTip_ is null until a first message has been shown.
    closeUpdatingTips();
    if (otherTip_)
        otherTip_->close();
    PopupWindow::closeEvent(event);
}

} // namespace quorix
