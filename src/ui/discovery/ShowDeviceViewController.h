#pragma once
// The device list: the main window's page of receivers found on the local network, and the owner
// of the window's content while no session runs. It starts discovery when made, shows the list or
// the search page by what discovery reports, follows network changes, opens the history view, and
// carries the connect flow up to the session view and back.
#include "session/SessionScreen.h"
#include "ui/discovery/AddressEntry.h"
#include "ui/discovery/ConnectFlow.h"
#include "ui/discovery/DeviceCells.h"
#include "ui/discovery/DeviceGearMenu.h"
#include "ui/discovery/HistoryDeviceViewController.h"
#include "ui/kit/ButtonExpand.h"

#include "base/MainTimer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;

namespace quorix {

class Device;
class MainWindow;
class SearchDeviceViewController;

class ShowDeviceViewController : public QWidget,
                                 public AddressEntryPage,
                                 public TableDataSource,
                                 public ButtonExpandOperator,
                                 public HistoryDeviceOperator,
                                 public ConnectSucceedOperator {
    Q_OBJECT
public:
    // The debounce of network changes.
    static constexpr int kNetworkChangeDelayMs = 300;

    // `search` is the search page this view owns and shows; `window` the main window.
    // `makeSession` makes the session view shown once a receiver is connected.
    ShowDeviceViewController(MainWindow* window, SearchDeviceViewController* search, SessionScreenFactory makeSession,
                             QWidget* parent = nullptr);
    ~ShowDeviceViewController() override;

    // Starts discovery (the view's set-up); called once the views are in place.
    void viewDidLoad();

    SearchDeviceViewController* searchDeviceViewController() const { return search_; }
    HistoryDeviceViewController* historyDeviceViewController() const { return history_; }
    // The session view while it exists.
    QWidget* sessionView() const { return sessionWidget_; }
    ConnectFlow* connectFlow() const { return flow_; }
    const std::vector<Device>& device_list() const { return device_list_; }

    DeviceTableView* showDevice_listTableView() const { return table_; }
    TextFieldExpand* showDevice_ipOrPinEdit() const;
    QLabel* showDevice_currentNetTip() const { return currentNetTip_; }
    QLabel* showDevice_InputEmptyTip() const { return emptyTip_; }
    QPushButton* showDevice_historyListAboveButton() const { return historyButton_; }
    QPushButton* showDevice_listRefreshButton() const { return refreshButton_; }
    ButtonExpand* showDevice_setButton() const { return setButton_; }
    DeviceGearMenu* gearMenu() const { return gear_; }

    // ---- discovery --------------------------------------------------------------------------------
    void startSearchDevices();
    void stopDeviceSearch();
    // One discovery report (main thread).
    void deviceListReport(const std::vector<Device>& devices, int64_t status);
    void judgeDeviceListIsEmpty();
    void theLastDeviceIsClose();
    void oneDeviceAutoConnect();

    // ---- network changes --------------------------------------------------------------------------
    void scheduleHandleNetworkChange();
    void handleNetworkChange();
    bool hasPendingNetworkChange() const { return pendingNetworkChange_.isActive(); }

    // ---- actions ----------------------------------------------------------------------------------
    void showDevice_connectButtonClickAction(QWidget* sender);
    void showDevice_historyListAboveButtonClickAction();
    void backToShowDeviceView();
    void showDevice_listRefreshButtonClickAction();

    // ---- connect flow -----------------------------------------------------------------------------
    void connectActionForConfirm();
    void disConnectOperator() override;
    void connectOperator(const Device& device, DevicesManager* deviceManager) override;
    bool pendingHistoryPick() const { return pendingHistoryManager_ != nullptr; }

    // AddressEntryPage
    bool connectPageIsShowing() const override;
    void connectionPassedChecks(std::shared_ptr<Device> device, qint64 loginType) override;

    // TableDataSource
    int numberOfRowsInTableView(DeviceTableView* table) override;
    QWidget* tableViewViewForTableColumn(DeviceTableView* table, const QString& column, int row) override;
    double tableViewHeightOfRow(DeviceTableView*, int) override { return 57; }
    TableRowView* tableViewRowViewForRow(DeviceTableView*, int row) override { return new TableRowView(row); }

    // ButtonExpandOperator
    void showView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

    // Tests and start-up may replace where receiver lists come from (default: the shared discovery).
    using DiscoveryStart = std::function<void(std::function<void(const std::vector<Device>&, int64_t)>)>;
    void setDiscoveryForTesting(DiscoveryStart start, std::function<void()> stop);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showContent(QWidget* view, const char* logLine);
    QWidget* content() const;
    bool sessionIsContent() const;
    void writeNetworkTip();
    void updateOrInsertHistory_connectByIp(const Device& device);
    void updateOrInsertHistory(const Device& device);

    MainWindow* window_;
    SearchDeviceViewController* search_;
    QPointer<HistoryDeviceViewController> history_;
    SessionScreenFactory makeSession_;
    QPointer<QWidget> sessionWidget_;
    SessionScreen* session_ = nullptr; // valid while sessionWidget_ is
    ConnectFlow* flow_;
    DeviceGearMenu* gear_;
    TenClickCounter clicks_;
    std::vector<Device> device_list_;
    bool isSelectingDev_ = false;
    DevicesManager* pendingHistoryManager_ = nullptr;
    std::shared_ptr<Device> chosenDevice_;
    MainTimer pendingNetworkChange_; // on the timing in place when a change comes
    DiscoveryStart discoveryStart_;
    std::function<void()> discoveryStop_;

    DeviceTableView* table_;
    QLabel* listTitle_;
    QLabel* currentNetTip_;
    QLabel* emptyTip_;
    QFrame* line_;
    ButtonExpand* button_;
    ButtonExpand* setButton_;
    QPushButton* historyButton_;
    QPushButton* historyBelowButton_;
    QPushButton* refreshButton_;
};

} // namespace quorix
