/*
 * Builds the three shared windows of a connection attempt: the waiting tip with Cancel, the
 * failure window and the time-out tip. The caller puts a view identifier on the Cancel or re-enter
 * button after showing the window, and the click handler reads it to choose what to do. Cancel
 * reports to the delegate, while the failure window acts by itself by reopening the password
 * window or just closing. Because the windows are reused, identifier and delegate last until the
 * next caller replaces them.
 */
#include "ui/discovery/ConnectTipWindows.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/QuorixGlobal.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/WindowWillClose.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"
#include "ui/kit/ViewIdentifier.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

// ---- connect tip -------------------------------------------------------------------------------------

ConnectTipWindowController* ConnectTipWindowController::sharedConnectTipWindow()
{
    return sharedInstance<ConnectTipWindowController>();
}

ConnectTipWindowController::ConnectTipWindowController()
{
    setObjectName(QStringLiteral("ConnectTipWindowController"));
    setWindowTitle(QXLocalized("ConnectTip_WindowTitle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(340, 180);

    // Made without text; the connect flow fills it in each time it shows the tip.
    label_ = makeTipText(this, QStringLiteral("connectTip_tipLabel"));
    indicator_ = new CircularProgressIndicator(this);
    indicator_->setObjectName(QStringLiteral("connectTip_tipCircularIndicator"));
    indicator_->setFixedSize(32, 32);
    cancel_ = new FlatButton(QXLocalized("CancelButton"), this);
    cancel_->setObjectName(QStringLiteral("connectTip_cancelButton"));
    cancel_->setAccessibleName(cancel_->title());
    cancel_->setMinimumSize(110, 32);
    connect(cancel_, &QPushButton::clicked, this, [this] { connectTip_cancelButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(indicator_, 0, Qt::AlignHCenter);
    // Stretch 1 gives the text the spare height. Of 180, margins take 44, spacing 24 and the
    // indicator 32, so a button of 32 leaves 48 for the text.
    layout->addWidget(label_, 1);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);

    installWindowWillCloseWatcher();
    // The notification arrives for other windows too, so the handler first compares the closing
    // window with this one; without that, any window's closing would stop the indicator.
    NotificationCenter::defaultCenter().addObserver(notification::windowWillClose, this, [this](const Notification& n) {
        if (closingWindow(n) != this)
            return;
        indicator_->stopAnimation();
        log::console("connect tipWindow close~~~~~~~~~~~~");
        // The tip does not know which page it was shown for, so both pages' names are posted. This
        // happens on every close, not just after Cancel.
        NotificationCenter::defaultCenter().post(notification::showDev_connectTipWindowIsClose);
        NotificationCenter::defaultCenter().post(notification::searchDev_connectTipWindowIsClose);
    });
}

ConnectTipWindowController::~ConnectTipWindowController()
{
    // The observer's handler captures this object and must not outlive it.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void ConnectTipWindowController::connectTip_cancelButtonClickAction()
{
    // The identifier gives page and kind: "searchDev_ByPinConnect" calls the search callback with
    // false, "showDev_ByIpConnect" the list callback with true. An unknown name or a null delegate
    // calls nothing, and the tip still closes.
    const QString identifier = viewIdentifier(cancel_);
    if (delegate_) {
        if (identifier == QLatin1String("showDev_ByIpConnect"))
            delegate_->showDev_cancelButtonClickOperator(true);
        else if (identifier == QLatin1String("showDev_ByPinConnect"))
            delegate_->showDev_cancelButtonClickOperator(false);
        else if (identifier == QLatin1String("searchDev_ByIpConnect"))
            delegate_->searchDev_cancelButtonClickOperator(true);
        else if (identifier == QLatin1String("searchDev_ByPinConnect"))
            delegate_->searchDev_cancelButtonClickOperator(false);
    }
    // Comes after the delegate call, so the attempt is already marked as cancelled when the close
    // notifications go out.
    close();
}

// ---- failure window ----------------------------------------------------------------------------------

PinOrIpFailWindowController* PinOrIpFailWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<PinOrIpFailWindowController>();
}

PinOrIpFailWindowController::PinOrIpFailWindowController()
{
    setObjectName(QStringLiteral("PinOrIpFailWindowController"));
    setWindowTitle(QXLocalized("PinOripFail_WindowTitle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(360, 200);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("pinOripFail_imageView"));
    tips_ = makeTipText(this, QStringLiteral("pinOripFail_tips"), QXLocalized("PinOripFail_tips"));
    reEnter_ = new DWCustomBtn(this);
    reEnter_->setObjectName(QStringLiteral("pinOripFail_reEnterButton"));
    reEnter_->setDefaultTitle(QXLocalized("PinOripFail_ReEnterButton"));
    reEnter_->setAccessibleName(reEnter_->defaultTitle());
    QFont font = reEnter_->font();
    font.setPointSize(16);
    reEnter_->setDefaultFont(font);
    reEnter_->setDefaultTitleColor(QColor(159, 37, 41));
    reEnter_->setTextAlignment(1);
    reEnter_->setTextUnderLineStyle(1);
    reEnter_->setMinimumSize(160, 32);
    connect(reEnter_, &DWCustomBtn::clicked, this, [this] { reEnterButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    layout->addWidget(tips_, 1);
    layout->addWidget(reEnter_, 0, Qt::AlignHCenter);
}

// Return and the keypad's Enter act like the re-enter button and stop here; other keys go on to
// PopupWindow.
void PinOrIpFailWindowController::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        reEnterButtonClickAction();
        return;
    }
    PopupWindow::keyReleaseEvent(event);
}

void PinOrIpFailWindowController::reEnterButtonClickAction()
{
    close();
    // Only a refused password leads back to the password window. After a bad address or PIN the
    // identifier is "ipOrPinConnect", so the window just closes and the user is back at the entry.
    if (viewIdentifier(reEnter_) == QLatin1String("pinCheckFail")) {
        enterPin_ = EnterPinWindowController::sharedInteractionTipWindow();
        enterPin_->showRelativeToWindow(this);
        enterPin_->enterPin_pinTextField()->setFocus();
        log::console("here enter reEnterButtonClickAction to string is error~~~~~~~~");
    }
    // Runs on both paths, so neither connect-by flag stays set after a failure.
    QuorixGlobal::setIsConnectByIp(false);
    QuorixGlobal::setIsConnectByPin(false);
}

// ---- time-out tip --------------------------------------------------------------------------------------

PinOrIpTimeoutWindowController* PinOrIpTimeoutWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<PinOrIpTimeoutWindowController>();
}

// Text and button title are set once here, because the flow shows this tip without filling
// anything in.
PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
{
    setObjectName(QStringLiteral("PinOrIpTimeoutWindowController"));
    setWindowTitle(QXLocalized("PinOrIpTimeout_WindowTitle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(340, 170);

    text_ = makeTipText(this, QStringLiteral("pinOrIpTimeout_multiText"), QXLocalized("PinOrIpTimeout_MultiText"));
    button_ = new FlatButton(QXLocalized("ConfirmButton"), this);
    button_->setObjectName(QStringLiteral("pinOrIpTimeout_button"));
    button_->setAccessibleName(button_->title());
    button_->setMinimumSize(110, 32);
    connect(button_, &QPushButton::clicked, this, [this] { pinOrIpTimeout_buttonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    // The text takes the height left over: 170 less margins of 44, spacing of 12 and a button of
    // 32 leaves 82.
    layout->addWidget(text_, 1);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
}

} // namespace quorix
