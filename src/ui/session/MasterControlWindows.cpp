/*
 * Turns the buttons of three shared popups into notifications, an answer to ConnectManage or a
 * delegate call. In the tip and invitation windows, the identifier stored on a button decides what
 * a press does, so each new message must set it together with the text. The instances are reused,
 * and whatever one message leaves behind, such as a button title, is still there for the next.
 */
#include "ui/session/MasterControlWindows.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "control/ConnectManage.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"
#include "ui/kit/ViewIdentifier.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

namespace {

// Switches text interaction off so that the message cannot be selected with the mouse or keyboard.
QLabel* makeText(QWidget* parent, const char* name)
{
    QLabel* label = makeTipText(parent, QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Sets the accessible name along with the title; otherwise a screen reader could go on announcing
// the previous title of a reused button.
void setTitle(FlatButton* button, const QString& title)
{
    button->setTitle(title);
    button->setAccessibleName(title);
}

} // namespace

// ---- tip window -------------------------------------------------------------------------------

MasterControlWarnWindowController* MasterControlWarnWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<MasterControlWarnWindowController>();
}

MasterControlWarnWindowController::MasterControlWarnWindowController()
{
    setObjectName(QStringLiteral("MasterControlWarnWindowController"));
    setWindowTitle(QXLocalized("MasterControl_WindowTitle"));
    useTipLook();
    resize(380, 180);
    text_ = makeText(this, "masterConWarn_multiText");
    button_ = makeTipButton(this, QStringLiteral("masterConWarn_button"), QXLocalized("ConfirmButton"));
    connect(button_, &QPushButton::clicked, this, [this] { masterConWarn_buttonClickAction(); });
    layOutTip(this, text_, {button_});
}

// The identifier put on the button here is read back when it is pressed. New text with an old
// identifier would withdraw the wrong request.
void MasterControlWarnWindowController::setMessage(const QString& text, const QString& buttonTitle, const QString& identifier)
{
    text_->setText(text);
    text_->setAccessibleName(text);
    setTitle(button_, buttonTitle);
    setViewIdentifier(button_, identifier);
    QX_LOGI("MasterControlWarnWindowController shows \"{}\" with button \"{}\"", text.toStdString(), identifier.toStdString());
}

QString MasterControlWarnWindowController::buttonIdentifier() const { return viewIdentifier(button_); }

// Compares the identifier exactly with the four requests that can be withdrawn. For example,
// tipid::kFileShareRequest gives iniativeCancelRequestFileShare, while an unmatched identifier
// gives an empty string, which the caller takes as nothing to post.
QString MasterControlWarnWindowController::withdrawalNotification(const QString& identifier)
{
    if (identifier == QLatin1String(tipid::kCastRequest))
        return notification::iniativeCancelRequestCast;
    if (identifier == QLatin1String(tipid::kIfpRequest))
        return notification::iniativeCancelRequestIfp;
    if (identifier == QLatin1String(tipid::kFullScreenRequest))
        return notification::iniativeCancelFullScreen;
    if (identifier == QLatin1String(tipid::kFileShareRequest))
        return notification::iniativeCancelRequestFileShare;
    return {};
}

void MasterControlWarnWindowController::masterConWarn_buttonClickAction() { enterConfirmButtonClickAction(); }

// Mouse clicks and the Enter keys both end here, so they withdraw a request in the same way. A
// plain notice has no withdrawal name and is just closed.
void MasterControlWarnWindowController::enterConfirmButtonClickAction()
{
    const QString name = withdrawalNotification(buttonIdentifier());
    if (!name.isEmpty())
        NotificationCenter::defaultCenter().post(name);
    close();
    QX_LOGI("<masterConWarn_buttonClickAction> masterConWarnWindow close!");
}

void MasterControlWarnWindowController::keyReleaseEvent(QKeyEvent* event)
{
    QX_LOGI("MasterControlWarnWindowController enterKey:{}", event->key());
    // Key_Return is the main key and Key_Enter the keypad one. Once handled, the key is not passed
    // to PopupWindow; other keys still are.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        enterConfirmButtonClickAction();
        return;
    }
    PopupWindow::keyReleaseEvent(event);
}

// ---- invitation window ------------------------------------------------------------------------

MasterControlRequestWindowController* MasterControlRequestWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<MasterControlRequestWindowController>();
}

MasterControlRequestWindowController::MasterControlRequestWindowController()
{
    setObjectName(QStringLiteral("MasterControlRequestWindowController"));
    setWindowTitle(QXLocalized("MasterControl_WindowTitle"));
    useTipLook();
    resize(400, 190);
    text_ = makeText(this, "masterConReq_multiText");
    cancel_ = makeTipButton(this, QStringLiteral("masterConReq_cancelButton"), QXLocalized("CancelButton"));
    confirm_ = makeTipButton(this, QStringLiteral("masterConReq_confirmButton"), QXLocalized("ConfirmButton"));
    connect(cancel_, &QPushButton::clicked, this, [this] { masterConReq_cancelButtonClickAction(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { masterConReq_confirmButtonClickAction(); });
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("masterConReq_horizontalLine"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #e0e0e0"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    // Stretch 1 gives the spare height to the text, so the buttons stay at the bottom when the
    // window grows.
    layout->addWidget(text_, 1);
    layout->addWidget(line);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel_);
    row->addSpacing(16);
    row->addWidget(confirm_);
    row->addStretch();
    layout->addLayout(row);
}

void MasterControlRequestWindowController::setRequest(const QString& text, const QString& confirmIdentifier)
{
    text_->setText(text);
    text_->setAccessibleName(text);
    setViewIdentifier(confirm_, confirmIdentifier);
    // Stops a false left by an earlier direct-cast invitation from silencing the next answer. A
    // caller that wants false must call setAnswersModerator after this method.
    answersModerator_ = true;
    if (confirmIdentifier == QLatin1String(tipid::kServerInviteCast)) {
        setTitle(confirm_, QXLocalized("ConfirmButton_Invitate"));
        setTitle(cancel_, QXLocalized("CancelButton_Invitate"));
    }
    QX_LOGI("MasterControlRequestWindowController shows \"{}\" with button \"{}\"", text.toStdString(),
            confirmIdentifier.toStdString());
}

QString MasterControlRequestWindowController::confirmIdentifier() const { return viewIdentifier(confirm_); }

// Restores the titles alone; the confirm identifier and the answer flag keep their values, so a
// press still acts on the last request.
void MasterControlRequestWindowController::resetButtonTitles()
{
    setTitle(confirm_, QXLocalized("ConfirmButton"));
    setTitle(cancel_, QXLocalized("CancelButton"));
}

// For an invitation with a moderator, AcceptedCast(1) goes out first and confirmInviteCast
// follows. With answersModerator_ false, the notification is posted alone; with another
// identifier, the window just closes.
void MasterControlRequestWindowController::masterConReq_confirmButtonClickAction()
{
    if (confirmIdentifier() == QLatin1String(tipid::kServerInviteCast)) {
        if (answersModerator_)
            ConnectManage::sharedConnectManage().AcceptedCast(1);
        NotificationCenter::defaultCenter().post(notification::confirmInviteCast);
    }
    close();
}

// Mirrors the confirm path with 0 as the answer. Refusing a direct-cast invitation still posts
// cancelInviteCast, though ConnectManage is not called.
void MasterControlRequestWindowController::masterConReq_cancelButtonClickAction()
{
    if (confirmIdentifier() == QLatin1String(tipid::kServerInviteCast)) {
        if (answersModerator_)
            ConnectManage::sharedConnectManage().AcceptedCast(0);
        NotificationCenter::defaultCenter().post(notification::cancelInviteCast);
    }
    close();
}

// ---- reconnecting window ----------------------------------------------------------------------

ReconnectingWindowController* ReconnectingWindowController::sharedReconnectingWindow()
{
    return sharedInstance<ReconnectingWindowController>();
}

ReconnectingWindowController::ReconnectingWindowController()
{
    setObjectName(QStringLiteral("ReconnectingWindowController"));
    setWindowTitle(QXLocalized("Reconnecting_WindowTitle"));
    useTipLook();
    resize(360, 160);
    text_ = makeText(this, "reconnecting_tipContext");
    cancel_ = makeTipButton(this, QStringLiteral("reconnecting_cancelButton"), QXLocalized("CancelButton"));
    connect(cancel_, &QPushButton::clicked, this, [this] { reconnecting_cancelButtonClickAction(); });
    layOutTip(this, text_, {cancel_});
}

void ReconnectingWindowController::reconnecting_cancelButtonClickAction()
{
    // Closing comes before the delegate call, so a window the delegate opens in response, even
    // this one, is not closed again afterwards. The delegate may be null once the session view has
    // gone.
    close();
    if (delegate_)
        delegate_->reconnecting_cancelButtonClick();
}

} // namespace quorix
