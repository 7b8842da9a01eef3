#pragma once
// The password window: the connect flow shows it when a receiver asks for a password, and the
// failure window shows it again after a wrong one. Confirm hands the typed password to the block
// the caller set; the block stays set until a caller replaces it.
#include "ui/discovery/TextFieldExpand.h"
#include "ui/kit/PopupWindow.h"

#include <functional>

class QLabel;

namespace quorix {

class FlatButton;

class EnterPinWindowController : public PopupWindow, public TextFieldExpandOperator {
    Q_OBJECT
public:
    using PincodeCallback = std::function<void(const QString& password)>;

    static EnterPinWindowController* sharedInteractionTipWindow();
    ~EnterPinWindowController() override;

    QLabel* enterPin_tipTittle() const { return tipTitle_; }
    TextFieldExpand* enterPin_pinTextField() const { return field_; }
    FlatButton* enterPin_cancelButton() const { return cancel_; }
    FlatButton* enterPin_confirmButton() const { return confirm_; }
    QLabel* enterPin_inputEmptyTip() const { return emptyTip_; }

    QString tmpEditVal() const { return tmpEditVal_; }
    void setTmpEditVal(const QString& value) { tmpEditVal_ = value; }
    const PincodeCallback& pincodeCB() const { return pincodeCB_; }
    void setPincodeCB(PincodeCallback callback) { pincodeCB_ = std::move(callback); }

    void enterPin_confirmButtonClickAction() { inputEnterKeyAction(); }
    void enterPin_cancelButtonClickAction();
    void enterPin_EnterKeyIsUpOperator(qint16 keyCode) override;
    void controlTextDidChange();

private:
    EnterPinWindowController();
    friend EnterPinWindowController* sharedInstance<EnterPinWindowController>();

    void inputEnterKeyAction() { confirmCheckPinPack(); }
    void confirmCheckPinPack();
    void clearEntry();

    QLabel* tipTitle_;
    TextFieldExpand* field_;
    FlatButton* cancel_;
    FlatButton* confirm_;
    QLabel* emptyTip_;
    QString tmpEditVal_;
    PincodeCallback pincodeCB_;
};

} // namespace quorix
