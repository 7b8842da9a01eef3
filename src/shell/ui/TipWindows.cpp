/*
 * Builds the small tip windows: one with a message and a button, and two that show a spinner over
 * a text. The message window is shared and refilled through setMessage(), so its text, button
 * title and identifier belong to the latest call. The two spinner windows differ in name prefix,
 * text key, object name and title; their common base builds the widgets and stops the spinner on
 * closing.
 */
#include "TipWindows.h"

#include "CircularProgressIndicator.h"
#include "FlatButton.h"
#include "Localization.h"
#include "ViewIdentifier.h"

#include <QCloseEvent>
#include <QHBoxLayout>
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

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("otherTipWindow_textLabel"));
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    button_ = new FlatButton(this);
    button_->setObjectName(QStringLiteral("otherTipWindow_button"));
    button_->setMinimumSize(120, 32);
    connect(button_, &QPushButton::clicked, this, [this] { otherTipWindow_buttonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(label_, 1);
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred at its own width.
    row->addStretch();
    row->addWidget(button_);
    row->addStretch();
    layout->addLayout(row);
}

// Replaces the whole message in one call, accessible names included; setting only part of it would
// leave the previous title or identifier on the button.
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
    // The press closes the window whichever identifier the button carries.
    close();
}

// The prefix keeps the object names distinct per window: getingLogs gives getingLogs_tipsLabel and
// getingLogs_tipsCircularIndicator.
SpinnerTipWindow::SpinnerTipWindow(const QString& prefix, const QString& textKey)
{
    useTipLook();
    resize(320, 150);
    label_ = new QLabel(localized(textKey), this);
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
    // The spinner is stopped before the base class handles the event, so it does not keep running
    // behind a closed window.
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
    // The base constructor has already built the label and the spinner; what is left is the name
    // and the title.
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
