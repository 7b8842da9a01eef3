#pragma once
// The history view: the receivers this computer held sessions with. Its upper table lists up to
// five past receivers that are not live, newest in the last row, with how long ago each was used;
// its lower table is the live list of its own receiver search, which is dormant, so that list stays
// empty. The device list opens it, is its delegate, and connects what is picked here.
#include "discovery/HistoryStore.h"
#include "ui/discovery/DeviceCells.h"

#include "base/TaskRunner.h"

#include <QRectF>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace quorix {

class Device;
class DevicesManager;

class HistoryDeviceOperator {
public:
    virtual ~HistoryDeviceOperator() = default;
    virtual void connectOperator(const Device& device, DevicesManager* deviceManager) = 0;
};

class HistoryDeviceViewController : public QWidget, public TableDataSource {
    Q_OBJECT
public:
    static constexpr int kMaxPastRows = 5;
    static constexpr int kPruneIntervalMs = 9000;
    static constexpr QSize kViewSize {860, 630};

    // Where the parts of the view lie (top-down, in the view's coordinates) for a number of past
    // receivers; from five on, as for five.
    struct Layout {
        QRectF pastBox;
        QRectF liveBox;
        QRectF listTitle;
        QRectF refreshButton;
        QRectF historyButtons; // the history button with its arrow at the right end
        QRectF liveScrollView;
    };
    static Layout layoutFor(std::int64_t pastEntries);

    explicit HistoryDeviceViewController(QWidget* parent = nullptr);
    ~HistoryDeviceViewController() override;

    void setHistoryDeviceDelegate(HistoryDeviceOperator* delegate) { delegate_ = delegate; }

    DeviceTableView* historyDevice_historyDeviceTableView() const { return pastTable_; }
    DeviceTableView* historyDevice_showDeviceTableView() const { return liveTable_; }
    QLabel* historyDevice_historyDeviceEmptyImage() const { return emptyImage_; }
    QLabel* historyDevice_historyDeviceEmptyLabel() const { return emptyLabel_; }
    QPushButton* historyDevice_historyListAboveButton() const { return aboveButton_; }
    QPushButton* historyDevice_listRefreshButton() const { return refreshButton_; }
    QPushButton* historyDevice_historyListBelowButton() const { return belowButton_; }
    QWidget* historyDevice_historyDeviceBox() const { return pastBox_; }
    QWidget* historyDevice_showDeviceBox() const { return liveBox_; }

    const std::vector<HistoryDeviceList>& showHistoryDeviceArray() const { return showHistoryDeviceArray_; }
    const std::vector<Device>& device_list() const { return device_list_; }

    void startSearchDevices();
    void stopDeviceSearch();
    // A live report (on the main thread).
    void addDevices(const Device& device);
    void compareDeviceList();

    void historyDevice_historyListAboveButtonClickAction();
    void historyDevice_listRefreshButtonClickAction();
    void historyDevice_connectButtonClickAction(QWidget* sender);

    // TableDataSource
    int numberOfRowsInTableView(DeviceTableView* table) override;
    QWidget* tableViewViewForTableColumn(DeviceTableView* table, const QString& column, int row) override;
    double tableViewHeightOfRow(DeviceTableView* table, int row) override;
    TableRowView* tableViewRowViewForRow(DeviceTableView* table, int row) override;

private:
    void reloadTables();
    void resetViewOriginAndSize(std::int64_t pastEntries);
    void deviceListConverToInformationDevice();
    std::vector<HistoryDeviceList> generateUpdateHistoryDeviceArr() const;

    HistoryDeviceOperator* delegate_ = nullptr;
    std::unique_ptr<DevicesManager> deviceManager_;
    mutable HistoryStore store_;
    std::vector<Device> device_list_;
    std::vector<Device> device_update_list_;
    std::vector<DeviceInformation> deviceListArray_;
    std::vector<HistoryDeviceList> showHistoryDeviceArray_;
    // The live list's pruning tick, on the timing in place when the view was made.
    Timer updateDeviceListTimer_{Timing::main()};

    DeviceTableView* pastTable_;
    DeviceTableView* liveTable_;
    QWidget* pastBox_;
    QWidget* liveBox_;
    QLabel* emptyImage_;
    QLabel* emptyLabel_;
    QLabel* listTitle_;
    QPushButton* aboveButton_;
    QPushButton* belowButton_;
    QPushButton* refreshButton_;
};

} // namespace quorix
