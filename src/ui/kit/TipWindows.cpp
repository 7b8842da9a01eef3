/*
 * Provides small message windows reached through sharedInstance(): a one-button tip, and two
 * spinner windows that differ in names, title and text. The constructors build the widgets;
 * setMessage() then replaces the tip's content for each use, while a spinner window gets its text
 * at construction. The spinner's indicator is not started here and closing the window stops it, so
 * each showing needs a start from the caller.
 */
#include "ui/kit/TipWindows.h"

#include "base/Localization.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"
#include "ui/kit/ViewIdentifier.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

OtherTipWindowController* OtherTipWindowController::sharedOtherTipWindow()
{
    return sharedInstance<OtherTipWindowController>();
}

OtherTipWindowController::OtherTipWindowController()
{
    setObjectName(QStringLiteral("OtherTipWindowController"));
    setWindowTitle(QXLocalized("OtherTip_WindowTitle"));
    useTipLook();
    resize(360, 170);

    label_ = makeTipText(this, QStringLiteral("otherTipWindow_textLabel"));
    button_ = makeTipButton(this, QStringLiteral("otherTipWindow_button"));
    // The window is the connection's context object, so the connection ends with it.
    connect(button_, &QPushButton::clicked, this, [this] { otherTipWindow_buttonClickAction(); });
    layOutTip(this, label_, {button_});
}

// The window is shared, so all that the previous message left is replaced together, accessible
// names included. The identifier goes on the button, where viewIdentifier() can read which message
// it belongs to.
void OtherTipWindowController::setMessage(const QString& text, const QString& buttonTitle, const QString& buttonIdentifier)
{
    label_->setText(text);
    label_->setAccessibleName(text);
    button_->setTitle(buttonTitle);
    button_->setAccessibleName(buttonTitle);
    setViewIdentifier(button_, buttonIdentifier);
}

void OtherTipWindowController::otherTipWindow_buttonClickAction()
{
    close();
}

SpinnerTipWindow::SpinnerTipWindow(const QString& prefix, const QString& textKey)
{
    useTipLook();
    resize(320, 150);
    label_ = new QLabel(localized(textKey), this);
    // The prefix keeps object names distinct between the subclasses: "getingLogs" gives
    // "getingLogs_tipsLabel".
    label_->setObjectName(prefix + QStringLiteral("_tipsLabel"));
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    indicator_ = new CircularProgressIndicator(this);
    indicator_->setObjectName(prefix + QStringLiteral("_tipsCircularIndicator"));
    indicator_->setFixedSize(32, 32);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(indicator_, 0, Qt::AlignHCenter);
    layout->addWidget(label_, 1);
}

void SpinnerTipWindow::closeEvent(QCloseEvent* event)
{
    // Stopping here covers a close by the user as well as one by the caller, so the animation does
    // not run on in a closed window.
    indicator_->stopAnimation();
    PopupWindow::closeEvent(event);
}

GetingLogsWindowController* GetingLogsWindowController::sharedGetingLogsWindow()
{
    return sharedInstance<GetingLogsWindowController>();
}

GetingLogsWindowController::GetingLogsWindowController()
    : SpinnerTipWindow(QStringLiteral("getingLogs"), QStringLiteral("QuorixMenuItem_GetingLogs"))
{
    setObjectName(QStringLiteral("GetingLogsWindowController"));
    setWindowTitle(QXLocalized("QuorixMenuItem_Log"));
}

UpdatingTipsWindowController* UpdatingTipsWindowController::sharedUpdatingTipsWindow()
{
    return sharedInstance<UpdatingTipsWindowController>();
}

UpdatingTipsWindowController::UpdatingTipsWindowController()
    : SpinnerTipWindow(QStringLiteral("updatingTips"), QStringLiteral("Update_UpdatingTips"))
{
    setObjectName(QStringLiteral("UpdatingTipsWindowController"));
    setWindowTitle(QXLocalized("About_VersionUpdateButton"));
}

} // namespace quorix
