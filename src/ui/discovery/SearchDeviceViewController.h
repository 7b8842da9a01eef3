#pragma once
// The search page: the main window's content while no receiver is listed. It names the network
// this computer is on (or says there is none) and offers the address and PIN entry with
// suggestions; a connection typed here runs the connect flow on this page and, once it passed its
// checks, is handed to the device list ("searchConnectActionForConfirm").
#include "ui/discovery/AddressEntry.h"
#include "ui/discovery/ConnectFlow.h"
#include "ui/discovery/DeviceGearMenu.h"
#include "ui/kit/ButtonExpand.h"

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace quorix {

class SearchDeviceViewController : public QWidget, public AddressEntryPage, public ButtonExpandOperator {
    Q_OBJECT
public:
    explicit SearchDeviceViewController(QWidget* parent = nullptr);
    ~SearchDeviceViewController() override;

    QLabel* searchDev_netTipTitle() const { return netTipTitle_; }
    QLabel* searchDev_currentNetTip() const { return currentNetTip_; }
    QLabel* searchDev_currentNet() const { return currentNet_; }
    TextFieldExpand* searchDev_ipOrPinEdit() const;
    ButtonExpand* searchDev_ipOrPinButton() const { return button_; }
    QLabel* searchDev_InputEmptyTip() const { return emptyTip_; }
    ButtonExpand* searchDev_setButton() const { return setButton_; }
    AddressEntry* entry() const { return entry_; }
    ConnectFlow* connectFlow() const { return flow_; }

    // The two looks of the page; the device list also applies them.
    void applyNetworkLook();
    void applyNoNetworkLook();
    void setEntryControlsVisible(bool visible);

    // AddressEntryPage
    bool connectPageIsShowing() const override;
    void connectionPassedChecks(std::shared_ptr<Device> device, qint64 loginType) override;

    // ButtonExpandOperator
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

    DeviceGearMenu* gearMenu() const { return gear_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* netTipTitle_;
    QLabel* currentNetTip_;
    QLabel* currentNet_;
    QPushButton* guideButton_;
    QFrame* line_;
    ButtonExpand* button_;
    QLabel* emptyTip_;
    ButtonExpand* setButton_;
    ConnectFlow* flow_;
    DeviceGearMenu* gear_;
    TenClickCounter clicks_;
};

// The grey of the search page's title and the red of its no-network title.
QColor searchTitleGrey();

} // namespace quorix
