/*
 * Keeps two tables in step: receivers reported by the view's own search, and past ones from the
 * history store less those now live. A report hops to the main thread, where addDevices merges it
 * into device_list_, the rows are rebuilt and both tables reload. A repeating timer runs
 * compareDeviceList, which drops receivers not reported since the last tick. device_list_ and
 * deviceListArray_ must stay index for index alike, because a click on a live row picks the Device
 * by its row number. Asking for the past table's row count also fetches its records and lays out
 * the whole view.
 */
#include "ui/discovery/HistoryDeviceViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "discovery/DevicesManager.h"
#include "model/Device.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/NamedImages.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/kit/WidgetColors.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorix {

namespace {

template <class Cell>
Cell* makeTextCell(const QString& objectName, const QString& text)
{
    auto* cell = new Cell;
    cell->setObjectName(objectName);
    cell->textField()->setText(text);
    return cell;
}

} // namespace

HistoryDeviceViewController::HistoryDeviceViewController(QWidget* parent)
    : QWidget(parent), deviceManager_(std::make_unique<DevicesManager>())
{
    setObjectName(QStringLiteral("HistoryDeviceViewController"));
    resize(kViewSize);
    setAccessibleName(QXLocalized("ShowDevice_HistoryAboveButton"));
    fillBackground(this, Qt::white);

    pastBox_ = new QWidget(this);
    pastBox_->setObjectName(QStringLiteral("historyDevice_historyDeviceBox"));
    fillBackground(pastBox_, QColor(244, 246, 246));
    pastTable_ = new DeviceTableView(pastBox_);
    pastTable_->setObjectName(QStringLiteral("historyDevice_historyDeviceTableView"));
    pastTable_->setAccessibleName(QXLocalized("ShowDevice_HistoryAboveButton"));
    pastTable_->setColumns({{QStringLiteral("deviceInformationColumn"), 300},
                            {QStringLiteral("historyInformationColumn"), 220},
                            {QStringLiteral("offLineColumn"), 140}});
    pastTable_->setDataSource(this);
    emptyImage_ = new QLabel(pastBox_);
    emptyImage_->setObjectName(QStringLiteral("historyDevice_historyDeviceEmptyImage"));
    emptyLabel_ = new QLabel(QXLocalized("HistoryDevice_HistoryDeviceEmptyLabel"), pastBox_);
    emptyLabel_->setObjectName(QStringLiteral("historyDevice_historyDeviceEmptyLabel"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    auto* boxLayout = new QVBoxLayout(pastBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(pastTable_, 1);
    boxLayout->addStretch();
    boxLayout->addWidget(emptyImage_, 0, Qt::AlignHCenter);
    boxLayout->addWidget(emptyLabel_);
    boxLayout->addStretch();

    // The live box holds the history buttons, the list's title, its refresh button and the live table.
    liveBox_ = new QWidget(this);
    liveBox_->setObjectName(QStringLiteral("historyDevice_showDeviceBox"));
    fillBackground(liveBox_, Qt::white);
    aboveButton_ = new QPushButton(QXLocalized("HistoryDevice_BackButton"), liveBox_);
    aboveButton_->setObjectName(QStringLiteral("historyDevice_historyListAboveButton"));
    aboveButton_->setAccessibleName(aboveButton_->text());
    belowButton_ = new QPushButton(liveBox_);
    belowButton_->setObjectName(QStringLiteral("historyDevice_historyListBelowButton"));
    describeIconControl(belowButton_, QXLocalized("ShowDevice_HistoryAboveButton"));
    belowButton_->setFlat(true);
    connect(aboveButton_, &QPushButton::clicked, this, [this] { historyDevice_historyListAboveButtonClickAction(); });
    connect(belowButton_, &QPushButton::clicked, this, [] { log::console("below"); });
    listTitle_ = new ElidedLabel(QXLocalized("ShowDevice_ListTittle"), liveBox_);
    listTitle_->setObjectName(QStringLiteral("historyDevice_listTittle"));
    listTitle_->setAlignment(Qt::AlignCenter);
    refreshButton_ = new QPushButton(liveBox_);
    refreshButton_->setObjectName(QStringLiteral("historyDevice_listRefreshButton"));
    describeIconControl(refreshButton_, QXLocalized("ShowDevice_RefreshButton"));
    refreshButton_->setFlat(true);
    connect(refreshButton_, &QPushButton::clicked, this, [this] { historyDevice_listRefreshButtonClickAction(); });
    liveTable_ = new DeviceTableView(liveBox_);
    liveTable_->setObjectName(QStringLiteral("historyDevice_showDeviceTableView"));
    liveTable_->setAccessibleName(QXLocalized("ShowDevice_ListTittle"));
    liveTable_->setColumns({{QStringLiteral("deviceInformationColumn"), 300},
                            {QStringLiteral("historyInformationColumn"), 220},
                            {QStringLiteral("connectColumn"), 140}});
    liveTable_->setDataSource(this);
    // Needs all the widgets made above, since it sets their geometry. The five-row layout is only
    // a start: numberOfRowsInTableView lays the view out again for the real number of past
    // receivers.
    resetViewOriginAndSize(kMaxPastRows);
    setNamedImage(belowButton_, QStringLiteral("ic_historyDevice_up_normal"), QStringLiteral("ic_historyDevice_up_pressed"));
    setNamedImage(refreshButton_, QStringLiteral("ic_list_refresh_normal"), QStringLiteral("ic_list_refresh_pressed"));

    startSearchDevices();
    reloadTables();
    NotificationCenter::defaultCenter().addObserver(notification::historyDeviceStopSearch, this,
                                                    [this](const Notification&) { stopDeviceSearch(); });
}

HistoryDeviceViewController::~HistoryDeviceViewController()
{
    // The observer's block holds a bare this, so it must go with the view. A report already queued
    // finds the QPointer of startSearchDevices null and does nothing.
    NotificationCenter::defaultCenter().removeObserver(this);
    deviceManager_->StopSearch();
}

void HistoryDeviceViewController::startSearchDevices()
{
    log::console("HistoryDeviceView:startSearch");
    QPointer<HistoryDeviceViewController> self(this);
    deviceManager_->StartSearch([self](const Device& device) {
        // The queued call can outlive this callback, so it takes its own copy of the device
        // instead of the reference. The QPointer is tested inside that call, because the view may
        // be deleted between the report and the call.
        Device copy = device;
        QMetaObject::invokeMethod(qApp, [self, copy] {
            if (!self)
                return;
            self->addDevices(copy);
            self->deviceListConverToInformationDevice();
            self->reloadTables();
        });
    });
    if (!updateDeviceListTimer_.isActive())
        updateDeviceListTimer_.startRepeating(std::chrono::milliseconds(kPruneIntervalMs), [this] { compareDeviceList(); });
}

// Clears the list and the reports together with the rows, so that a new search starts from nothing
// and its first prune judges only its own reports. Only the live table is reloaded; past receivers
// hidden because they were live come back with the next reloadTables.
void HistoryDeviceViewController::stopDeviceSearch()
{
    log::console("HistoryDeviceView:stopSearch");
    deviceManager_->StopSearch();
    device_list_.clear();
    device_update_list_.clear();
    deviceListArray_.clear();
    liveTable_->reloadData();
    updateDeviceListTimer_.stop();
}

// Keeps one entry per address. A known receiver with a new name or new features is moved to the
// end with its new data; an unchanged one keeps its place. Every report, repeats included, goes to
// device_update_list_, from which compareDeviceList tells who is still there.
void HistoryDeviceViewController::addDevices(const Device& device)
{
    const auto same = std::find_if(device_list_.begin(), device_list_.end(),
                                   [&](const Device& d) { return d.mHostIp() == device.mHostIp(); });
    if (same == device_list_.end()) {
        device_list_.push_back(device);
    } else if (same->mDevicename() != device.mDevicename() || same->mServer_features() != device.mServer_features()) {
        device_list_.erase(same);
        device_list_.push_back(device);
    }
    device_update_list_.push_back(device);
}

// With A and B listed and only A reported since the last tick, B is dropped and A stays; a tick
// without any report empties the list. A match needs address, name and features alike. As
// addDevices has already put the latest data in the list, a receiver renamed between ticks matches
// its newer report and remains.
void HistoryDeviceViewController::compareDeviceList()
{
    if (device_update_list_.empty()) {
        device_list_.clear();
        deviceListArray_.clear();
        liveTable_->reloadData();
        return;
    }
    std::erase_if(device_list_, [this](const Device& d) {
        return std::none_of(device_update_list_.begin(), device_update_list_.end(), [&](const Device& r) {
            return r.mHostIp() == d.mHostIp() && r.mDevicename() == d.mDevicename()
                && r.mServer_features() == d.mServer_features();
        });
    });
    // Each report counts for one tick only; left in place, it would keep a vanished receiver
    // listed.
    device_update_list_.clear();
    // The rows follow the list at once, so a row's connect button always picks the receiver shown.
    deviceListConverToInformationDevice();
    liveTable_->reloadData();
}

// Has to follow a change of device_list_ before the rows are shown: they are rebuilt in the same
// order, so row 2 here is device_list_[2], the one historyDevice_connectButtonClickAction hands
// on.
void HistoryDeviceViewController::deviceListConverToInformationDevice()
{
    deviceListArray_.clear();
    for (const Device& d : device_list_)
        deviceListArray_.push_back({d.mHostIp(), d.mDevicename()});
}

// Sorts by timeInterval, largest first, then removes the records whose address is among the live
// rows, so that no receiver is in both tables. The result is not cut to five;
// numberOfRowsInTableView does that after using the full count.
std::vector<HistoryDeviceList> HistoryDeviceViewController::generateUpdateHistoryDeviceArr() const
{
    std::vector<HistoryDeviceList> all = store_.history_selectAll();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.timeInterval > b.timeInterval; });
    std::erase_if(all, [this](const HistoryDeviceList& r) {
        return std::any_of(deviceListArray_.begin(), deviceListArray_.end(),
                           [&](const DeviceInformation& i) { return i.deviceIP == r.deviceIp; });
    });
    return all;
}

void HistoryDeviceViewController::reloadTables()
{
    liveTable_->reloadData();
    pastTable_->reloadData();
}

// For the past table this does more than count: it reads the store, moves the boxes, switches
// between the table and the empty picture, and refills showHistoryDeviceArray_. The cells are
// built from that array, so the count must come before the cells.
int HistoryDeviceViewController::numberOfRowsInTableView(DeviceTableView* table)
{
    if (table == liveTable_)
        return int(deviceListArray_.size());
    if (table != pastTable_)
        return 0;
    const std::vector<HistoryDeviceList> entries = generateUpdateHistoryDeviceArr();
    resetViewOriginAndSize(std::int64_t(entries.size()));
    log::console(fmt::format("count:{}", entries.size()));
    const bool any = !entries.empty();
    emptyImage_->setVisible(!any);
    emptyLabel_->setVisible(!any);
    pastTable_->setVisible(any);
    // With seven entries, newest first at 0 to 6, entries 0 to 4 are kept and then reversed: the
    // newest lands in row 4 and the two oldest are left out. Reversing before the cut would keep
    // the oldest instead.
    const size_t k = std::min<size_t>(entries.size(), kMaxPastRows);
    showHistoryDeviceArray_.assign(entries.begin(), entries.begin() + long(k));
    std::reverse(showHistoryDeviceArray_.begin(), showHistoryDeviceArray_.end());
    return int(k);
}

// Each cell is made anew when asked for. An unknown column, or a row outside the array behind the
// table, gives nullptr, so a request that comes after the array has shrunk does not read past its
// end.
QWidget* HistoryDeviceViewController::tableViewViewForTableColumn(DeviceTableView* table, const QString& column, int row)
{
    if (table == pastTable_) {
        if (row < 0 || row >= int(showHistoryDeviceArray_.size()))
            return nullptr;
        const HistoryDeviceList& record = showHistoryDeviceArray_[size_t(row)];
        if (column == QLatin1String("deviceInformationColumn")) {
            auto* cell = new DeviceInformationCellView;
            cell->deviceName()->setText(record.deviceName);
            cell->deviceIp()->setText(record.deviceIp);
            return cell;
        }
        if (column == QLatin1String("historyInformationColumn"))
            return makeTextCell<TextCellView>(QStringLiteral("historyTableCellView"), usageHistory(record.timeInterval));
        if (column == QLatin1String("offLineColumn"))
            return makeTextCell<TextCellView>(QStringLiteral("OffLineTableCellView"), QXLocalized("Timestamp_offLine"));
        return nullptr;
    }
    if (table != liveTable_ || row < 0 || row >= int(deviceListArray_.size()))
        return nullptr;
    const DeviceInformation& info = deviceListArray_[size_t(row)];
    if (column == QLatin1String("deviceInformationColumn")) {
        auto* cell = new DeviceInformationCellView;
        cell->deviceName()->setText(info.deviceName);
        cell->deviceIp()->setText(info.deviceIP);
        return cell;
    }
    if (column == QLatin1String("historyInformationColumn")) {
        const auto record = store_.history_selectByIp(info.deviceIP);
        return makeTextCell<TextCellView>(QStringLiteral("historyTableCellView"),
                                          record ? usageHistory(record->timeInterval) : QXLocalized("Timestamp_nil"));
    }
    if (column == QLatin1String("connectColumn")) {
        auto* cell = new ConnectCellView;
        cell->connectButton()->setTitle(QXLocalized("ShowDevice_ConnectButton"));
        cell->connectButton()->setAccessibleName(QXLocalized("ShowDevice_ConnectButton") + QLatin1Char(' ') + info.deviceName);
        FlatButton* button = cell->connectButton();
        // Captures the button, not the row: the row is looked up at the click, as pruning may have
        // moved it since.
        connect(button, &QPushButton::clicked, this, [this, button] { historyDevice_connectButtonClickAction(button); });
        return cell;
    }
    return nullptr;
}

// The past height goes with the steps of kY0 in layoutFor; change the two together.
double HistoryDeviceViewController::tableViewHeightOfRow(DeviceTableView* table, int)
{
    return table == pastTable_ ? 60.5 : 58.0;
}

TableRowView* HistoryDeviceViewController::tableViewRowViewForRow(DeviceTableView*, int)
{
    return new TableRowView;
}

HistoryDeviceViewController::Layout HistoryDeviceViewController::layoutFor(std::int64_t pastEntries)
{
    // Where the live box's top edge lies, from the bottom of the view: one past row (60.5 high)
    // more moves it down by a row; none leaves room for the empty picture and its text.
    static constexpr double kY0[] = {318, 568, 505.5, 445, 384.5, 323.5};
    // Seven entries clamp to index 5, and a negative count to 0. For two, y0 is 505.5: the past
    // box is 124.5 high and the live box starts at 125.5, which leaves a gap of 1.
    const double y0 = kY0[std::clamp<std::int64_t>(pastEntries, 0, kMaxPastRows)];
    const double H = kViewSize.height();
    // A rectangle given by its lower-left corner in a view of height H, in top-down coordinates.
    auto flipped = [H](double x, double y, double w, double h) { return QRectF(x, H - y - h, w, h); };
    Layout l;
    l.pastBox = flipped(0, y0, kViewSize.width(), H - y0);
    l.liveBox = flipped(0, 0, kViewSize.width(), y0 - 1);
    // These offsets hang from y0, so inside the live box the title, the refresh button and the
    // history buttons stay 74, 29 and 8 below its top for any count. Only the table's height, y0 -
    // 198, changes: 370 for one entry, 125.5 for five.
    l.listTitle = flipped(0, y0 - 97, kViewSize.width(), 22);
    l.refreshButton = flipped(800, y0 - 58, 36, 28);
    l.historyButtons = flipped(306, y0 - 35, 248, 26);
    l.liveScrollView = flipped(156, 82, 550, y0 - 198);
    return l;
}

void HistoryDeviceViewController::resetViewOriginAndSize(std::int64_t pastEntries)
{
    const Layout l = layoutFor(pastEntries);
    pastBox_->setGeometry(l.pastBox.toRect());
    liveBox_->setGeometry(l.liveBox.toRect());
    // The live box's children are placed in its own coordinates.
    const QPointF origin = l.liveBox.topLeft();
    listTitle_->setGeometry(l.listTitle.translated(-origin).toRect());
    refreshButton_->setGeometry(l.refreshButton.translated(-origin).toRect());
    // The two history buttons share their place: the text and, at its right end, the arrow.
    const QRect buttons = l.historyButtons.translated(-origin).toRect();
    // The arrow is a square. QRect's right() is left + width - 1, hence the + 1 below: a place
    // that starts at 306, 248 wide and 26 high, gives the text 306 to 527 and the arrow 528 to
    // 553.
    const int arrow = buttons.height();
    aboveButton_->setGeometry(buttons.adjusted(0, 0, -arrow, 0));
    belowButton_->setGeometry(QRect(buttons.right() - arrow + 1, buttons.top(), arrow, arrow));
    liveTable_->setGeometry(l.liveScrollView.translated(-origin).toRect());
}

void HistoryDeviceViewController::historyDevice_historyListAboveButtonClickAction()
{
    setNamedImage(belowButton_, QStringLiteral("ic_historyDevice_up_pressed"), QStringLiteral("ic_historyDevice_up_pressed"));
    NotificationCenter::defaultCenter().post(notification::backToShowDeviceView);
    stopDeviceSearch();
}

void HistoryDeviceViewController::historyDevice_listRefreshButtonClickAction()
{
    setNamedImage(refreshButton_, QStringLiteral("ic_list_refresh_normal"), QStringLiteral("ic_list_refresh_pressed"));
    // The stop comes first: the other way round, it would end the new search and its timer.
    stopDeviceSearch();
    startSearchDevices();
}

void HistoryDeviceViewController::historyDevice_connectButtonClickAction(QWidget* sender)
{
    const int row = liveTable_->rowForView(sender);
    if (row < 0 || row >= int(device_list_.size()))
        return;
    // The delegate gets a reference into device_list_, good only until that list changes. A prune
    // or stopDeviceSearch can end it, so a delegate that keeps the device must copy it. The
    // manager remains owned by this view.
    if (delegate_)
        delegate_->connectOperator(device_list_[size_t(row)], deviceManager_.get());
}

} // namespace quorix
