/*
 * Lays out the update dialog and turns its two buttons into notifications or a stored time.
 * showWindow() records which kind of request opened it, and that number steers both exits:
 * updateNow() picks the start notification by it, and closeDialog() stores the time of refusal for
 * 0 alone. Until showWindow() has run, the number is 0.
 */
#include "ui/update/UpdateDetailWindow.h"

#include "base/Localization.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "base/BuildInfo.h"
#include "ui/kit/PopupWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

UpdateDetailWindow::UpdateDetailWindow(Timing timing)
    : timing_(timing)
{
    setObjectName(QStringLiteral("UpdateDetailDialog"));
    closeOnEscape(this);
    resize(440, 320);
    updateTitle_ = new QLabel(this);
    updateTitle_->setObjectName(QStringLiteral("updateTitle"));
    QFont titleFont = updateTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 3);
    updateTitle_->setFont(titleFont);
    updateDTitle_ = new QLabel(this);
    updateDTitle_->setObjectName(QStringLiteral("updateDTitle"));
    updateDetails_ = new QPlainTextEdit(this);
    updateDetails_->setObjectName(QStringLiteral("updateDetails"));
    updateDetails_->setReadOnly(true);
    cancelBtn_ = new QPushButton(this);
    cancelBtn_->setObjectName(QStringLiteral("cancelBtn"));
    updateBtn_ = new QPushButton(this);
    updateBtn_->setObjectName(QStringLiteral("updateBtn"));
    updateBtn_->setDefault(true);
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { closeDialog(); });
    connect(updateBtn_, &QPushButton::clicked, this, [this] { updateNow(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(updateBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(updateTitle_);
    layout->addWidget(updateDTitle_);
    // Stretch 1 hands spare height to the details, so a taller window shows more text instead of
    // wider gaps.
    layout->addWidget(updateDetails_, 1);
    layout->addLayout(buttons);
    // Has to come last: initView() writes to all five child widgets, whose pointers are unset
    // until the lines above create them.
    initView();
}

void UpdateDetailWindow::initView()
{
    setWindowTitle(QStringLiteral(QUORIX_BUNDLE_NAME));
    setAccessibleName(windowTitle());
    updateBtn_->setText(QXLocalized("Update_Now"));
    updateBtn_->setAccessibleName(updateBtn_->text());
    cancelBtn_->setText(QXLocalized("Update_Cancel"));
    cancelBtn_->setAccessibleName(cancelBtn_->text());
    updateTitle_->setText(QXLocalized("Update_Available"));
    updateTitle_->setAccessibleName(updateTitle_->text());
    updateDTitle_->setText(QXLocalized("Update_Detail"));
    updateDTitle_->setAccessibleName(updateDTitle_->text());
    // The text box has no caption of its own, so screen readers get the label above it.
    updateDetails_->setAccessibleName(updateDTitle_->text());
}

void UpdateDetailWindow::showWindow(int fromType)
{
    show();
    raise();
    activateWindow();
    setFloatingLevel(this);
    fromType_ = fromType;
}

void UpdateDetailWindow::setUpdateDetails(const QString& text)
{
    updateDetails_->setPlainText(text);
}

void UpdateDetailWindow::setCanUpdateInPlace(bool can)
{
    // With the update button hidden, cancel is the one button left and takes the default mark.
    updateBtn_->setVisible(can);
    cancelBtn_->setDefault(!can);
}

void UpdateDetailWindow::updateNow()
{
    auto& center = NotificationCenter::defaultCenter();
    // 1 posts QuorixStartUpdate and 0 posts app_QuorixStartUpdate. Another number starts no
    // update, yet the stop of mirroring is still posted and the dialog still closes.
    if (fromType_ == 1)
        center.post(notification::QuorixStartUpdate);
    else if (fromType_ == 0)
        center.post(notification::app_QuorixStartUpdate);
    center.post(notification::stopMirrorToHost);
    close();
}

void UpdateDetailWindow::closeDialog()
{
    close();
    // The time comes from the Timing given to the constructor, so a caller with its own clock
    // decides what is stored.
    if (fromType_ == 0)
        UserDefaults::standard().setValue(QStringLiteral("ReqUpdateTimeRemain"), timing_.clock().secondsSince1970());
}

} // namespace quorix
