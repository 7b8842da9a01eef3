/*
 * Decides which view fills the main window: this list, the search page, a history view or a
 * session. Discovery reports enter at deviceListReport, which refreshes the rows and then picks
 * the list or the search page. Picks from a row, the history or typed input run through a connect
 * flow and meet in connectActionForConfirm, which builds the session; disConnectOperator leads
 * back and restarts discovery. These paths share device_list_, chosenDevice_ and the window's
 * current content, which showContent changes. Construction only assembles the page, so viewDidLoad
 * must follow to add the observers and begin the search.
 */
#include "ui/discovery/ShowDeviceViewController.h"

#include "base/AppPaths.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/QXGlobalSocket.h"
#include "discovery/DevicesManager.h"
#include "discovery/HistoryStore.h"
#include "discovery/QXDeviceDiscovery.h"
#include "discovery/QXNet.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "platform/api/RevealFolder.h"
#include "ui/discovery/AddressEntry.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/SearchDeviceViewController.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/NamedImages.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/kit/WidgetColors.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorix {

namespace {
// Given to a device as its heart-beat port when its feature bits include the moderator one.
constexpr int64_t kModeratorPort = 57395;
}

ShowDeviceViewController::ShowDeviceViewController(MainWindow* window, SearchDeviceViewController* search,
                                                   SessionScreenFactory makeSession, QWidget* parent)
    : QWidget(parent), window_(window), search_(search)
{
    makeSession_ = std::move(makeSession);
    setObjectName(QStringLiteral("ShowDeviceViewController"));
    setAccessibleName(QXLocalized("ShowDevice_ListTittle"));
    fillBackground(this, Qt::white);

    historyButton_ = new QPushButton(QXLocalized("ShowDevice_HistoryAboveButton"), this);
    historyButton_->setObjectName(QStringLiteral("showDevice_historyListAboveButton"));
    historyButton_->setAccessibleName(historyButton_->text());
    historyBelowButton_ = new QPushButton(this);
    historyBelowButton_->setObjectName(QStringLiteral("showDevice_historyListBelowButton"));
    describeIconControl(historyBelowButton_, QXLocalized("ShowDevice_HistoryAboveButton"));
    historyBelowButton_->setFlat(true);
    historyBelowButton_->setFixedSize(28, 28);
    setNamedImage(historyBelowButton_, QStringLiteral("ic_historyDevice_down_normal"),
                  QStringLiteral("ic_historyDevice_down_pressed"));
    connect(historyButton_, &QPushButton::clicked, this, [this] { showDevice_historyListAboveButtonClickAction(); });
    refreshButton_ = new QPushButton(this);
    refreshButton_->setObjectName(QStringLiteral("showDevice_listRefreshButton"));
    describeIconControl(refreshButton_, QXLocalized("ShowDevice_RefreshButton"));
    refreshButton_->setFlat(true);
    refreshButton_->setFixedSize(36, 28);
    setNamedImage(refreshButton_, QStringLiteral("ic_list_refresh_normal"), QStringLiteral("ic_list_refresh_pressed"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] { showDevice_listRefreshButtonClickAction(); });
    listTitle_ = new ElidedLabel(QXLocalized("ShowDevice_ListTittle"), this);
    listTitle_->setObjectName(QStringLiteral("showDevice_listTittle"));
    table_ = new DeviceTableView(this);
    table_->setObjectName(QStringLiteral("showDevice_listTableView"));
    table_->setAccessibleName(listTitle_->text());
    table_->verticalScrollBar()->setObjectName(QStringLiteral("showDevice_verticalScroller"));
    // These identifiers must match the strings compared in tableViewViewForTableColumn, where an
    // unknown column gets no cell. The widths add up to 320 + 200 + 140 = 660.
    table_->setColumns({{QStringLiteral("deviceInformationColumn"), 320},
                        {QStringLiteral("historyInformationColumn"), 200},
                        {QStringLiteral("connectColumn"), 140}});
    table_->setDataSource(this);

    auto* field = new TextFieldExpand(this);
    field->setObjectName(QStringLiteral("showDevice_ipOrPinEdit"));
    line_ = new QFrame(this);
    line_->setObjectName(QStringLiteral("showDevice_ipOrPinLine"));
    line_->setFrameShape(QFrame::HLine);
    // 0.6 of 255 is 153, so the line is a nearly neutral grey of 153, 152, 152.
    setTextColor(line_, QColor::fromRgbF(0.6f, 152.0f / 255.0f, 152.0f / 255.0f));
    button_ = new ButtonExpand(QStringLiteral("→"), this);
    button_->setObjectName(QStringLiteral("showDevice_ipOrPinButton"));
    emptyTip_ = new QLabel(this);
    emptyTip_->setObjectName(QStringLiteral("showDevice_InputEmptyTip"));
    currentNetTip_ = new ElidedLabel(this);
    currentNetTip_->setObjectName(QStringLiteral("showDevice_currentNetTip"));
    setButton_ = DeviceGearMenu::makeGearButton(this, this, QStringLiteral("showDevice_setButton"),
                                                QStringLiteral("showViewSetButton"));

    // This page has its own entry and flow, separate from the search page's pair. A login type or
    // cancel mark set in one flow is therefore not seen in the other unless it is carried over.
    entry_ = new AddressEntry(field, line_, button_, emptyTip_, QStringLiteral("showDeviceIpOrPinEdit"), this);
    flow_ = new ConnectFlow(ConnectPageKind::List, this, this);
    entry_->setConnectFlow(flow_);
    gear_ = new DeviceGearMenu(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 16, 30, 16);
    auto* top = new QHBoxLayout;
    top->addWidget(currentNetTip_, 2);
    top->addStretch(1);
    top->addWidget(historyButton_);
    top->addWidget(historyBelowButton_);
    top->addStretch(3);
    top->addWidget(setButton_);
    layout->addLayout(top);
    entry_->addTo(layout);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(listTitle_, 1);
    titleRow->addWidget(refreshButton_);
    layout->addLayout(titleRow);
    layout->addWidget(table_, 1);
    writeNetworkTip();

    // Discovery is reached through these two function objects everywhere in this class, so
    // replacing them redirects every start and stop.
    discoveryStart_ = [](std::function<void(const std::vector<Device>&, int64_t)> report) {
        QXDeviceDiscovery::sharedQXDeviceCommand().getDeviceList(std::move(report));
    };
    discoveryStop_ = [] { QXDeviceDiscovery::sharedQXDeviceCommand().stopGetDeviceList(); };
}

ShowDeviceViewController::~ShowDeviceViewController()
{
    // The observers added in viewDidLoad capture this page and must not be called once it is gone.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Call it before viewDidLoad; otherwise the first search has already gone to the shared discovery.
// Both functions must be callable, as they are invoked without a check.
void ShowDeviceViewController::setDiscoveryForTesting(DiscoveryStart start, std::function<void()> stop)
{
    discoveryStart_ = std::move(start);
    discoveryStop_ = std::move(stop);
}

TextFieldExpand* ShowDeviceViewController::showDevice_ipOrPinEdit() const
{
    return entry_->field();
}

QWidget* ShowDeviceViewController::content() const
{
    return window_ ? window_->contentView() : nullptr;
}

// The guard for using session_, a raw pointer that is valid only while its widget lives. The
// QPointer turns null when the widget is deleted, so a stale session gives false here.
bool ShowDeviceViewController::sessionIsContent() const
{
    return sessionWidget_ && content() == sessionWidget_.data();
}

// Does nothing without a window or when the view is already showing. The log line and the socket's
// flag therefore mark real changes of content; the flag is raised on a return to this list and
// lowered in connectActionForConfirm.
void ShowDeviceViewController::showContent(QWidget* view, const char* logLine)
{
    if (!window_ || content() == view)
        return;
    window_->setContentView(view);
    QX_LOGI("{}", logLine);
    if (view == this)
        QXGlobalSocket::sharedInstance().setHaveBackDevlist(true);
}

void ShowDeviceViewController::writeNetworkTip()
{
    currentNetTip_->setText(QXLocalized("SearchDevice_CurrentNetTip") + QuorixGlobal::getCurrentSSID());
}

// Observers are added before the search starts, so they are in place by the time the first report
// can change the page.
void ShowDeviceViewController::viewDidLoad()
{
    if (QuorixGlobal::getSearchView() && QuorixGlobal::getSearchView() == content()) {
        search_->setEmptyTipVisible(false);
        search_->clearIpTextField();
        showContent(search_, "<ShowDevice_viewDidLoad> change view");
    }
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(notification::backToShowDeviceView, this, [this](const Notification&) { backToShowDeviceView(); });
    center.addObserver(notification::searchConnectActionForConfirm, this, [this](const Notification& n) {
        const auto device = n.userInfo.value(QStringLiteral("device")).value<std::shared_ptr<Device>>();
        if (!device)
            return;
        // The attempt ran in the search page's flow, while connectActionForConfirm consults this
        // page's flow. An old cancel mark here would end the new connection, and without the
        // copied login type the typed address or PIN would not be recognised when the history is
        // written.
        flow_->clearCancelMarks();
        chosenDevice_ = device;
        flow_->setLoginType(search_->connectFlow()->loginType());
        connectActionForConfirm();
    });
    center.addObserver(notification::showDev_connectTipWindowIsClose, this, [](const Notification&) {});
    center.addObserver(notification::locationAuthorizeChanged, this, [this](const Notification&) { writeNetworkTip(); });
    startSearchDevices();
}

// ---- discovery -------------------------------------------------------------------------------------

void ShowDeviceViewController::startSearchDevices()
{
    isSelectingDev_ = false;
    // The report callback can outlive the page, so it holds a guarded pointer and drops reports
    // that come after the page's deletion.
    QPointer<ShowDeviceViewController> self(this);
    discoveryStart_([self](const std::vector<Device>& devices, int64_t status) {
        if (self)
            self->deviceListReport(devices, status);
    });
}

// Stops the reports and also forgets the receivers. The list is cleared before the reload because
// the table takes its row count and cells from it. Callers that must keep the rows call
// discoveryStop_ directly.
void ShowDeviceViewController::stopDeviceSearch()
{
    discoveryStop_();
    device_list_.clear();
    table_->reloadData();
}

void ShowDeviceViewController::deviceListReport(const std::vector<Device>& devices, int64_t status)
{
    if (status == QXDeviceDiscovery::kStatusNoNetwork)
        QX_LOGI("not get devicelist , wifi close");
    // While a row is being picked the list stays frozen, so the row number still points to the
    // receiver the user clicked. The page choice below uses the report itself and goes ahead
    // regardless.
    if (!isSelectingDev_) {
        device_list_ = devices;
        table_->reloadData();
    }
    if (!devices.empty())
        judgeDeviceListIsEmpty();
    else
        theLastDeviceIsClose();
    // The flag is dropped after this report whether or not a connection began. If the first report
    // is empty, the automatic connection is used up, and a single receiver in the next report is
    // just listed.
    if (QuorixGlobal::getIsFirstSearchDevice()) {
        oneDeviceAutoConnect();
        QuorixGlobal::setIsFirstSearchDevice(false);
    }
}

void ShowDeviceViewController::judgeDeviceListIsEmpty()
{
    auto showList = [this] {
        writeNetworkTip();
        entry_->setEmptyTipVisible(false);
        entry_->clear();
        showContent(this, "<judgeDeviceListIsEmpty> change view");
    };
    // A stored search view forces the list to the front whatever is showing, and is then forgotten
    // so that later reports don't do it again. After that, the list replaces only the search page,
    // so a history view or session stays on screen when more receivers are reported.
    if (QuorixGlobal::getSearchView()) {
        showList();
        QuorixGlobal::setSearchView(nullptr);
    }
    if (content() == search_)
        showList();
}

void ShowDeviceViewController::theLastDeviceIsClose()
{
    // With a network, the search page is cleared only when it is about to appear. Empty reports
    // that arrive while the user is typing there leave the text alone.
    if (QuorixGlobal::isConnectWIFI()) {
        search_->applyNetworkLook();
        if (content() != search_) {
            search_->setEmptyTipVisible(false);
            search_->clearIpTextField();
            showContent(search_, "<theLastDeviceIsClose> change view");
        }
        return;
    }
    // Without a network a showing session is disconnected first, while its widget still exists and
    // session_ can be used. Discovery stops at the end, and handleNetworkChange starts it again
    // when a network returns.
    if (sessionIsContent())
        session_->cast_disConnectOperator();
    search_->applyNoNetworkLook();
    search_->setEmptyTipVisible(false);
    search_->clearIpTextField();
    showContent(search_, "<theLastDeviceIsClose no network> change view");
    stopDeviceSearch();
}

void ShowDeviceViewController::oneDeviceAutoConnect()
{
    if (UserDefaults::standard().string(QStringLiteral("QuorixClientFirstTimeInstall")) == QLatin1String("isFirstTimeInstall"))
        return;
    if (device_list_.size() != 1)
        return;
    const QStringList parts = device_list_.front().mHostIp().split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[3] != QLatin1String("1"))
        return;
    flow_->directPick(device_list_.front());
}

// ---- network changes ----------------------------------------------------------------------------------

void ShowDeviceViewController::scheduleHandleNetworkChange()
{
    // A burst of events gives one handling, a moment after the last one.
    pendingNetworkChange_.start(std::chrono::milliseconds(kNetworkChangeDelayMs), [this] { handleNetworkChange(); });
}

void ShowDeviceViewController::handleNetworkChange()
{
    // Refreshed before the casting check, so the broadcast address follows the new network even
    // when a running cast keeps the rest of this method from running.
    QXNet::refreshBroadcastIP();
    if (QuorixGlobal::getIsCasting())
        return;
    // A session showing without a cast ends cleanly first: no hidden live session behind the page.
    if (sessionIsContent())
        session_->cast_disConnectOperator();
    if (QuorixGlobal::isConnectWIFI()) {
        search_->applyNetworkLook();
        search_->setEntryControlsVisible(true);
        search_->setEmptyTipVisible(false);
        search_->clearIpTextField();
        // The search page stands in until receivers are known on this network. Stopping first
        // empties the list of the old network's receivers; the first report that has some then
        // finds the search page showing and brings the list forward.
        showContent(search_, "<handleNetworkChange connected> change view");
        stopDeviceSearch();
        startSearchDevices();
        return;
    }
    search_->applyNoNetworkLook();
    // Typed addresses can't be reached without a network, so the entry is hidden here, and the
    // connected branch above must show it again.
    search_->setEntryControlsVisible(false);
    search_->setEmptyTipVisible(false);
    search_->clearIpTextField();
    showContent(search_, "<handleNetworkChange disconnected> change view");
    stopDeviceSearch();
}

// ---- actions -----------------------------------------------------------------------------------------

void ShowDeviceViewController::showDevice_connectButtonClickAction(QWidget* sender)
{
    // The flag keeps deviceListReport from replacing the list between finding the row and copying
    // the device. The flow then gets a copy, so later reports can't change it. A sender outside
    // the table, or a row past the end, picks nothing.
    isSelectingDev_ = true;
    const int row = table_->rowForView(sender);
    const bool valid = row >= 0 && row < int(device_list_.size());
    const Device device = valid ? device_list_[size_t(row)] : Device();
    isSelectingDev_ = false;
    if (valid)
        flow_->listPick(device);
}

void ShowDeviceViewController::showDevice_historyListAboveButtonClickAction()
{
    // Each opening makes a new history view. An earlier one that is no longer the content is
    // deleted here, through deleteLater so that events still queued for it can finish.
    if (history_ && content() != history_.data())
        history_->deleteLater();
    setNamedImage(historyBelowButton_, QStringLiteral("ic_historyDevice_down_pressed"),
                  QStringLiteral("ic_historyDevice_down_pressed"));
    history_ = new HistoryDeviceViewController;
    history_->setHistoryDeviceDelegate(this);
    showContent(history_, "<showDevice_historyListAboveButtonClickAction> change view");
    // The list's own search rests while the history is open; backToShowDeviceView starts it again.
    stopDeviceSearch();
}

void ShowDeviceViewController::backToShowDeviceView()
{
    // The pressed look marked the history as open; the list shows the button at rest again.
    setNamedImage(historyBelowButton_, QStringLiteral("ic_historyDevice_down_normal"),
                  QStringLiteral("ic_historyDevice_down_pressed"));
    // The network may have changed while another view was showing, so the label is written again
    // before the list appears.
    writeNetworkTip();
    entry_->setEmptyTipVisible(false);
    entry_->clear();
    showContent(this, "<backToShowDeviceView> change view");
    startSearchDevices();
    pendingHistoryManager_ = nullptr;
}

void ShowDeviceViewController::showDevice_listRefreshButtonClickAction()
{
    setNamedImage(refreshButton_, QStringLiteral("ic_list_refresh_normal"), QStringLiteral("ic_list_refresh_pressed"));
    // Stopping clears the rows at once, so the table stays empty until the new search reports.
    stopDeviceSearch();
    startSearchDevices();
}

void ShowDeviceViewController::showView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    gear_->popUp();
}

void ShowDeviceViewController::mousePressEvent(QMouseEvent* event)
{
    if (clicks_.click(QDateTime::currentMSecsSinceEpoch()))
        platform::revealFolder(paths::cacheDir());
    // While the connect tip window is visible the focus is left where it is; otherwise a press on
    // the bare page ends text editing.
    if (!ConnectTipWindowController::sharedConnectTipWindow()->isVisible())
        if (QWidget* focused = window()->focusWidget())
            focused->clearFocus();
    QWidget::mousePressEvent(event);
}

// ---- connect flow ---------------------------------------------------------------------------------------

void ShowDeviceViewController::connectOperator(const Device& device, DevicesManager* deviceManager)
{
    // Set before the pick, because connectPageIsShowing counts the history view as a connect page
    // only while this pointer is set. connectActionForConfirm also uses it to tell which search to
    // stop.
    pendingHistoryManager_ = deviceManager;
    flow_->directPick(device);
}

bool ShowDeviceViewController::connectPageIsShowing() const
{
    // An attempt started from the history view reports its failure there too.
    return content() == this || (history_ && content() == history_.data() && pendingHistoryManager_);
}

// The login type argument is not needed, as the attempt ran in this page's own flow, which still
// holds it.
void ShowDeviceViewController::connectionPassedChecks(std::shared_ptr<Device> device, qint64)
{
    chosenDevice_ = std::move(device);
    connectActionForConfirm();
}

// Turns the chosen device into a running session. The device's fields and the current device are
// set before the session is made, so the session finds them complete.
void ShowDeviceViewController::connectActionForConfirm()
{
    // A cancel made while the checks were running takes effect here, before the device or the
    // window is touched.
    if (flow_->isCancelled()) {
        flow_->cancelConnect_resetValue();
        return;
    }
    ConnectTipWindowController* tip = ConnectTipWindowController::sharedConnectTipWindow();
    if (tip->isVisible())
        tip->close();
    flow_->clearCancelMarks();
    if (!chosenDevice_)
        return;
    Device& device = *chosenDevice_;
    const int64_t features = device.mServer_features();
    // With no feature bits reported, mirroring support is left as it was. A device already marked
    // as not supporting mirroring keeps that mark, whatever its bits say.
    if (features > 0 && !device.unnSupportMirror())
        device.setUnnSupportMirror(!Device::hasFeature(features, Device::kFeatureMirroring));
    device.setServerType(Device::hasFeature(features, Device::kFeatureWindowsReceiver) ? 1 : 0);
    if (Device::hasFeature(features, Device::kFeatureModerator)) {
        device.setHaveHostModel(true);
        device.setHeart_beatPort(kModeratorPort);
    } else {
        device.setHaveHostModel(false);
    }
    device.setTvmirIsSream(Device::hasFeature(features, Device::kFeatureStreamedScreen));
    DataManage::sharedDataManage().setCurConnectDevice(chosenDevice_);
    device.setHardCodeState(1);
    device.setIsConnect(true);
    QXGlobalSocket::sharedInstance().setHaveBackDevlist(false);

    // A session widget left from an earlier connection is deleted when it isn't the content.
    // session_ and sessionWidget_ are then replaced together, so the pointer check in
    // sessionIsContent keeps covering session_.
    if (sessionWidget_ && content() != sessionWidget_.data())
        sessionWidget_->deleteLater();
    session_ = makeSession_();
    sessionWidget_ = session_->sessionWidget();
    const qint64 loginType = flow_->loginType();
    // Typed connections are recorded as soon as the session is made. A receiver picked another way
    // enters the history when its session ends, in disConnectOperator.
    if (loginType == ConnectFlow::kLoginAddress || loginType == ConnectFlow::kLoginPin)
        updateOrInsertHistory_connectByIp(device);
    showContent(sessionWidget_, "<connectActionForConfirm> change view");
    // Handed over before the session's viewDidLoad so that it is available during set-up. It stops
    // discovery alone and leaves device_list_ and the table as they are.
    session_->setStopDeviceList([this] { discoveryStop_(); });
    session_->viewDidLoad();
    // For a history pick it is the history's search that must stop, as this page's own was stopped
    // when the history opened. The pointer is cleared before the post, so observers no longer see
    // a pending pick.
    if (pendingHistoryManager_) {
        pendingHistoryManager_ = nullptr;
        NotificationCenter::defaultCenter().post(notification::historyDeviceStopSearch);
    } else {
        stopDeviceSearch();
    }
    session_->setConnectSucceedDelegate(this);
}

void ShowDeviceViewController::updateOrInsertHistory_connectByIp(const Device& device)
{
    HistoryStore().rememberConnectByIp(device.mHostIp(), device.mDevicename());
}

void ShowDeviceViewController::updateOrInsertHistory(const Device& device)
{
    HistoryStore().rememberHistory(device.mHostIp(), device.mDevicename());
}

// Called when a session ends. It resets the state shared across the client, records the receiver
// and chooses the page to return to. chosenDevice_ itself is kept, because the history entry is
// written from it after the current device has been cleared.
void ShowDeviceViewController::disConnectOperator()
{
    QuorixGlobal::setSharedFilePath(QString());
    QuorixGlobal::setIsPauseCast(false);
    if (chosenDevice_)
        chosenDevice_->setIsConnect(false);
    QuorixGlobal::setServerType(-1);
    entry_->setEmptyTipVisible(false);
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    writeNetworkTip();
    startSearchDevices();
    pendingHistoryManager_ = nullptr;
    if (chosenDevice_)
        updateOrInsertHistory(*chosenDevice_);
    // Connecting emptied the list, so the search page is the usual landing place, and the list
    // follows with the first report that has receivers. If reports have already filled it, the
    // list is shown directly.
    if (!device_list_.empty()) {
        entry_->clear();
        showContent(this, "<disConnectOperator> has device change view");
    } else {
        search_->clearIpTextField();
        search_->setEmptyTipVisible(false);
        showContent(search_, "<disConnectOperator> no device change view");
    }
    if (QuorixGlobal::isConnectWIFI()) {
        // Restarts discovery through discoveryStop_ because stopDeviceSearch would empty the list
        // that may just have been shown.
        discoveryStop_();
        startSearchDevices();
    } else {
        // Without a network the search page wins even if the list was chosen above.
        search_->applyNoNetworkLook();
        showContent(search_, "<disConnectOperator> No wifi change view");
    }
}

// ---- table --------------------------------------------------------------------------------------------

int ShowDeviceViewController::numberOfRowsInTableView(DeviceTableView*)
{
    // Rows come straight from device_list_, so each change to that list needs a reloadData call.
    return int(device_list_.size());
}

QWidget* ShowDeviceViewController::tableViewViewForTableColumn(DeviceTableView*, const QString& column, int row)
{
    if (row < 0 || row >= int(device_list_.size()))
        return nullptr;
    const Device& device = device_list_[size_t(row)];
    if (column == QLatin1String("deviceInformationColumn")) {
        auto* cell = new DeviceInformationCellView;
        cell->deviceName()->setText(device.mDevicename());
        cell->deviceIp()->setText(device.mHostIp());
        return cell;
    }
    if (column == QLatin1String("historyInformationColumn")) {
        auto* cell = new TextCellView;
        cell->setObjectName(QStringLiteral("tableCellView"));
        // The history is looked up by address each time the cell is built, so a reload picks up
        // new times. An address with no record gets the "Timestamp_nil" text.
        const auto record = HistoryStore().history_selectByIp(device.mHostIp());
        cell->textField()->setText(record ? usageHistory(record->timeInterval) : QXLocalized("Timestamp_nil"));
        return cell;
    }
    if (column == QLatin1String("connectColumn")) {
        auto* cell = new ConnectCellView;
        FlatButton* button = cell->connectButton();
        setViewIdentifier(button, QStringLiteral("connectButton"));
        button->setTitle(QXLocalized("ShowDevice_ConnectButton"));
        // The buttons all have the same title, so the receiver's name is added to let a screen
        // reader tell the rows apart.
        button->setAccessibleName(QXLocalized("ShowDevice_ConnectButton") + QLatin1Char(' ') + device.mDevicename());
        // The button is captured instead of the row number, and its row is looked up at the click.
        // The connection ends with the button when its cell is deleted.
        connect(button, &QPushButton::clicked, this, [this, button] { showDevice_connectButtonClickAction(button); });
        return cell;
    }
    return nullptr;
}

} // namespace quorix
