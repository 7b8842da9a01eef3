#pragma once
// The client-name window: the name receivers show for this computer, kept in the setting
// "QuorixMacClientName". Start-up shows it when no name is stored; the menus show it on demand.
// A name confirmed while a receiver is connected is sent again through "sendClientInformation".
#include "ui/discovery/TextFieldExpand.h"
#include "ui/kit/PopupWindow.h"

class QLabel;

namespace quorix {

class FlatButton;

class ModifyDeviceNameWindowController : public PopupWindow, public TextFieldExpandOperator {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 13;

    static ModifyDeviceNameWindowController* sharedInteractionTipWindow();
    ~ModifyDeviceNameWindowController() override;

    QLabel* modifyDeviceName_imageView() const { return image_; }
    QLabel* modifyDeviceName_tipTittle() const { return title_; }
    QLabel* modifyDeviceName_tipContent() const { return content_; }
    TextFieldExpand* modifyDeviceName_editBox() const { return field_; }
    FlatButton* modifyDeviceName_cancelButton() const { return cancel_; }
    FlatButton* modifyDeviceName_confirmButton() const { return confirm_; }
    QLabel* modifyDeviceName_InputEmptyTip() const { return emptyTip_; }

    // Start-up's showing when no name is stored: over `mainWindow`, floating, marked as the first one.
    void showForFirstLaunch(QWidget* mainWindow);
    // A menu's showing: over `window`, the field holding the stored name.
    void showFromMenu(QWidget* window);

    void modifyDeviceName_confirmButtonClickAction() { modifyDeviceName_inputEnterKeyAction(); }
    void modifyDeviceName_cancelButtonClickAction();
    void modifyDeviceName_EnterKeyIsUpOperator(qint16 keyCode) override;
    void controlTextDidChange();

    // The login name of the user running the client.
    static QString loginName();

private:
    ModifyDeviceNameWindowController();
    friend ModifyDeviceNameWindowController* sharedInstance<ModifyDeviceNameWindowController>();

    void modifyDeviceName_inputEnterKeyAction();
    void leaveFirstInstall();

    QLabel* image_;
    QLabel* title_;
    QLabel* content_;
    TextFieldExpand* field_;
    FlatButton* cancel_;
    FlatButton* confirm_;
    QLabel* emptyTip_;
};

} // namespace quorix
