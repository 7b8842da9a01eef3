#pragma once
// The windows of a connection attempt: the connect tip (spinner and Cancel) while the command
// socket connects, the failure window when an address, PIN or password led nowhere, and the
// time-out tip when the socket could not even start. Each has one instance for the process.
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/kit/PopupWindow.h"

#include <QPointer>

class QLabel;

namespace quorix {

class CircularProgressIndicator;
class DWCustomBtn;
class EnterPinWindowController;
class FlatButton;

// The device views' side of the connect tip. `byAddress` is true for an attempt by address and
// false for one by PIN. Both messages are optional.
class ConnectTipOperator {
public:
    virtual ~ConnectTipOperator() = default;
    virtual void showDev_cancelButtonClickOperator(bool /*byAddress*/) {}
    virtual void searchDev_cancelButtonClickOperator(bool /*byAddress*/) {}
};

class ConnectTipWindowController : public PopupWindow {
    Q_OBJECT
public:
    static ConnectTipWindowController* sharedConnectTipWindow();
    ~ConnectTipWindowController() override;

    QLabel* connectTip_tipLabel() const { return label_; }
    CircularProgressIndicator* connectTip_tipCircularIndicator() const { return indicator_; }
    FlatButton* connectTip_cancelButton() const { return cancel_; }

    ConnectTipOperator* connectTipDelegate() const { return delegate_; }
    void setConnectTipDelegate(ConnectTipOperator* delegate) { delegate_ = delegate; }

    void connectTip_cancelButtonClickAction();

private:
    ConnectTipWindowController();
    friend ConnectTipWindowController* sharedInstance<ConnectTipWindowController>();

    QLabel* label_;
    CircularProgressIndicator* indicator_;
    FlatButton* cancel_;
    ConnectTipOperator* delegate_ = nullptr;
};

class PinOrIpFailWindowController : public PopupWindow {
    Q_OBJECT
public:
    static PinOrIpFailWindowController* sharedInteractionTipWindow();

    QLabel* pinOripFail_imageView() const { return image_; }
    QLabel* pinOripFail_tips() const { return tips_; }
    DWCustomBtn* pinOripFail_reEnterButton() const { return reEnter_; }
    EnterPinWindowController* enterPinWindowController() const { return enterPin_; }

    void reEnterButtonClickAction();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    PinOrIpFailWindowController();
    friend PinOrIpFailWindowController* sharedInstance<PinOrIpFailWindowController>();

    QLabel* image_;
    QLabel* tips_;
    DWCustomBtn* reEnter_;
    QPointer<EnterPinWindowController> enterPin_;
};

class PinOrIpTimeoutWindowController : public PopupWindow {
    Q_OBJECT
public:
    static PinOrIpTimeoutWindowController* sharedInteractionTipWindow();

    QLabel* pinOrIpTimeout_multiText() const { return text_; }
    FlatButton* pinOrIpTimeout_button() const { return button_; }

    void pinOrIpTimeout_buttonClickAction() { close(); }

private:
    PinOrIpTimeoutWindowController();
    friend PinOrIpTimeoutWindowController* sharedInstance<PinOrIpTimeoutWindowController>();

    QLabel* text_;
    FlatButton* button_;
};

} // namespace quorix
