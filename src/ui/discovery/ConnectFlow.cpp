/*
 * Carries one connection attempt from the entered text or chosen receiver to the page's
 * connectionPassedChecks. A start settles the device, and adjustSockConfig opens the command
 * socket and listens for its connect or disconnect notification. On connect the server information
 * is read into the device, whose feature flags then decide whether a password must be accepted
 * before the page takes over. Failures show a shared window, while a set cancel mark turns the
 * next check into a quiet reset. The later steps read the login type and device, so both must be
 * set before the socket opens.
 */
#include "ui/discovery/ConnectFlow.h"
#include "base/NotificationNames.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "control/QXDeviceCommand.h"
#include "control/QXGlobalSocket.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "model/QXError.h"
#include "protocol/EntryChecks.h"
#include "ui/discovery/DeviceViewTexts.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/ViewIdentifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

namespace quorix {

// The page is not owned and is called without a null check, so it must outlive the flow's
// callbacks.
ConnectFlow::ConnectFlow(ConnectPageKind kind, ConnectFlowPage* page, QObject* parent)
    : QObject(parent), kind_(kind), page_(page), pinCode_(std::make_unique<PinCode>())
{
    pinCode_->initMaxComb();
    // The password window's Cancel: this page's socket goes.
    const QLatin1String pinClosed = kind_ == ConnectPageKind::List ? notification::showDev_enterPinWindowIsClose
                                                                   : notification::searchDev_enterPinWindowIsClose;
    NotificationCenter::defaultCenter().addObserver(pinClosed, this,
                                                    [](const Notification&) { disconnect_8121CommandSocket(); });
}

ConnectFlow::~ConnectFlow()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // The tip window is shared, so the delegate is cleared only while it is still this flow;
    // another page's flow may have taken the tip over since.
    if (tipShown_ && tipShown_->connectTipDelegate() == this)
        tipShown_->setConnectTipDelegate(nullptr);
}

QWidget* ConnectFlow::ownerWindow()
{
    if (auto* window = qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow()))
        return window;
    return nullptr;
}

// The socket object is shared, so this ends whichever page's connection is on it.
void ConnectFlow::disconnect_8121CommandSocket()
{
    QXGlobalSocket::sharedInstance().disconnectTcp();
}

bool ConnectFlow::isLastSegmentOneInIPAddress(const QString& address)
{
    // The last part is compared as text: "1" matches, while "11" and "01" do not, and neither does
    // an address with fewer or more than four parts.
    const QStringList parts = address.split(QLatin1Char('.'));
    return parts.size() == 4 && parts[3] == QLatin1String("1");
}

// The tip's Cancel button carries this name, which picks the page kind's callback. PIN attempts
// use the same name and so set the address mark too, which is enough because isCancelled reads
// both marks.
QString ConnectFlow::tipIdentifier() const
{
    return kind_ == ConnectPageKind::List ? QStringLiteral("showDev_ByIpConnect") : QStringLiteral("searchDev_ByIpConnect");
}

// ---- starts ------------------------------------------------------------------------------------------

void ConnectFlow::packIpOrPinConnect()
{
    // A mark left from an earlier attempt would make this one end quietly at its first check.
    clearCancelMarks();
    const QString text = page_->entryText();
    if (text.isEmpty()) {
        page_->setEmptyTipVisible(true);
        page_->closeSuggestions();
        return;
    }
    if (!passLocalNetworkGate(ownerWindow()))
        return;
    // The dot is tested first, so a text with a dot is handled as an address and never tried as a
    // PIN.
    if (EntryChecks::ifContainDot(text)) {
        loginType_ = kLoginAddress;
        packIpConnect(text);
    } else if (EntryChecks::ifEnterPinCountIsValid(text)) {
        packPinConnect();
    } else {
        ipOrPinIsError();
    }
}

// Leaves loginType_ alone, so the PIN retry that comes through here remains a PIN login and still
// uses the entry as its password.
void ConnectFlow::packIpConnect(const QString& address)
{
    QX_LOGI("{} device view connect by ip:{}", kind_ == ConnectPageKind::List ? "show" : "search", address);
    disconnect_8121CommandSocket();
    startAddress(address);
}

void ConnectFlow::startAddress(const QString& address)
{
    // A rejected address returns before device_ is replaced, so the previous record stays in
    // place.
    if (!EntryChecks::isValidIPAddress(address)) {
        ipOrPinIsError();
        return;
    }
    device_ = std::make_shared<Device>();
    device_->setMHostIp(address);
    adjustSockConfig(address, true);
}

void ConnectFlow::packPinConnect()
{
    loginType_ = kLoginPin;
    if (!pinCode_) {
        pinCode_ = std::make_unique<PinCode>();
        pinCode_->initMaxComb();
    }
    // The length picks the decoder: 6 characters go to sixNumberPinToIP, 8 to eightCharPinToIP.
    // With any other length, 7 for example, address stays empty and ends in the failure window
    // like a PIN that does not decode.
    const QString pin = page_->entryText();
    std::optional<QString> address;
    if (pin.size() == 6) {
        address = pinCode_->sixNumberPinToIP(pin);
        QX_LOGI("sixPinToIp:{}", address.value_or(QString()));
    } else if (pin.size() == 8) {
        address = pinCode_->eightCharPinToIP(pin);
        QX_LOGI("eightPinToIp:{}", address.value_or(QString()));
    }
    if (!address) {
        ipOrPinIsError();
        return;
    }
    device_ = std::make_shared<Device>();
    device_->setMHostIp(*address);
    adjustSockConfig(*address, true);
}

void ConnectFlow::suggestionConnect(const QString& address)
{
    disconnect_8121CommandSocket();
    clearCancelMarks();
    loginType_ = kLoginAddress;
    startAddress(address);
    // The attempt uses the address it was given, not the field, so the field can be filled in
    // afterwards.
    page_->setEntryText(address);
}

void ConnectFlow::listPick(const Device& device)
{
    clearCancelMarks();
    if (!passLocalNetworkGate(ownerWindow()))
        return;
    loginType_ = kLoginList;
    device_ = std::make_shared<Device>(device);
    // The old connection must go before connectCheck, which on the list page opens the new socket
    // for this login type; in the other order the new one would be closed.
    disconnect_8121CommandSocket();
    connectCheck();
}

void ConnectFlow::directPick(const Device& device)
{
    clearCancelMarks();
    device_ = std::make_shared<Device>(device);
    loginType_ = kLoginList;
    connectCheck();
}

// ---- socket ----------------------------------------------------------------------------------------------

void ConnectFlow::adjustSockConfig(const QString& address, bool needCntTipWin)
{
    // With no socket there will be no notification to wait for, so the attempt ends here with the
    // time-out tip and no new observers.
    const auto socket = QXGlobalSocket::sharedInstance().createSocketWithTimerOut(address, kCommandPort, kSocketTimeout);
    if (!socket) {
        closeConnectTip();
        PinOrIpTimeoutWindowController* tip = PinOrIpTimeoutWindowController::sharedInteractionTipWindow();
        tip->showRelativeToWindow(ownerWindow());
        setFloatingLevel(tip);
        return;
    }
    // Dropping the old pair first keeps one observer for each event; otherwise a single connect
    // would run tcpConnectSuc twice.
    removeConnectNoti();
    addConnectNoti();
    if (needCntTipWin)
        showConnectTip();
}

// Both pages share this window, so its texts, identifier and delegate are set again at each
// showing. A stale identifier or delegate would send Cancel to the wrong page.
void ConnectFlow::showConnectTip()
{
    ConnectTipWindowController* tip = ConnectTipWindowController::sharedConnectTipWindow();
    tip->showRelativeToWindow(ownerWindow());
    setFloatingLevel(tip);
    tip->connectTip_tipLabel()->setText(QXLocalized("ConnectTip_TipLabel"));
    tip->connectTip_cancelButton()->setTitle(QXLocalized("CancelButton"));
    setViewIdentifier(tip->connectTip_cancelButton(), tipIdentifier());
    tip->connectTip_tipCircularIndicator()->startAnimation();
    tip->setConnectTipDelegate(this);
    tipShown_ = tip;
}

// Closing the tip from here sets no cancel mark; marks come only from the Cancel button through
// the delegate.
void ConnectFlow::closeConnectTip()
{
    ConnectTipWindowController* tip = ConnectTipWindowController::sharedConnectTipWindow();
    if (tip->isVisible())
        tip->close();
}

void ConnectFlow::addConnectNoti()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    connectToken_ = center.addObserver(notification::TcpSocketdidConnectNotification, this, [this](const Notification&) { tcpConnectSuc(); });
    disconnectToken_ = center.addObserver(notification::TcpSocketdidDisconnectNotification, this, [this](const Notification&) { tcpconnectFailWithError(); });
}

void ConnectFlow::removeConnectNoti()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (connectToken_)
        center.removeObserver(connectToken_);
    if (disconnectToken_)
        center.removeObserver(disconnectToken_);
    // Zero stands for "not registered": it makes a second call harmless and is what
    // isRegisteredForSocket tests.
    connectToken_ = disconnectToken_ = 0;
}

// ---- server information ------------------------------------------------------------------------------------

void ConnectFlow::tcpConnectSuc()
{
    // The connect wait is over, so a later disconnect no longer counts as a failed attempt.
    removeConnectNoti();
    QuorixGlobal::setTolvikAtvVersion(0);
    QPointer<ConnectFlow> self(this);
    QXDeviceCommand::getServerInfo([self](const std::optional<QXError>& error, const QByteArray& reply) {
        if (!self)
            return;
        // Resets the global server type before the reply is read, so a receiver that sends no
        // versionFeature does not inherit the last one's value. An error skips only the reading;
        // the attempt goes on with what the device already holds.
        QuorixGlobal::setServerType(-1);
        if (!error)
            self->applyServerInfo(reply);
        // A list login ran connectCheck before the socket opened. Running it again on the list
        // page would open another socket, whose connect would lead back here.
        if (self->loginType_ != kLoginList && !self->connectCheck())
            return;
        self->getSevInfoSuc();
    });
}

void ConnectFlow::applyServerInfo(const QByteArray& reply)
{
    // Without a device or a JSON object nothing changes, and a missing name or feature keeps the
    // value the device had.
    if (!device_)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    if (!doc.isObject())
        return;
    // The receiver's answer is read by its keys; text inside a value never counts as a key.
    const QJsonObject info = doc.object();
    if (info.value(QStringLiteral("flavor")).toString() == QLatin1String("tovra")) {
        device_->setUnSupportBYom(true);
        device_->setRxType(1);
    }
    if (info.contains(QStringLiteral("name")))
        device_->setMDevicename(info.value(QStringLiteral("name")).toVariant().toString());
    if (info.contains(QStringLiteral("feature")))
        device_->setMServer_features(QuorixGlobal::numberWithHexString(info.value(QStringLiteral("feature")).toVariant().toString()));
    if (info.contains(QStringLiteral("versionFeature"))) {
        QuorixGlobal::setServerType(info.value(QStringLiteral("versionFeature")).toVariant().toLongLong());
        QX_LOGI("Show dev the server has versionFeature!!!");
    }
    // Going through QVariant accepts both the number 1 and the text "1". A missing key gives
    // false, so unlike name and feature this flag is overwritten by each readable reply.
    const bool crossMode = info.contains(QStringLiteral("tvMirrorCrossNetworkMode"))
        && info.value(QStringLiteral("tvMirrorCrossNetworkMode")).toVariant().toInt() == 1;
    device_->setTvMirrorCrossNetworkMode(crossMode);
    // Cross-network mode needs the receiver's flag and a host outside this machine's first three
    // address segments, so the host address must already be set.
    device_->setIsCrossNetworkMode(crossMode
                                   && !EntryChecks::isFirstThreeSegmentsOfIP(QuorixGlobal::getMineIPAddress(), device_->mHostIp()));
}

// Returns false only when there is no device. For a list login on the list page it also starts the
// socket, so loginType_ and device_ must be set before the call.
bool ConnectFlow::connectCheck()
{
    if (!device_)
        return false;
    const int64_t features = device_->mServer_features();
    const bool windows = Device::hasFeature(features, Device::kFeatureWindowsReceiver);
    QX_LOGI("isWindowsVersion feature:{}", features);
    if (kind_ == ConnectPageKind::Search)
        QX_LOGI("{}", windows ? "isWindowVer" : "not WindowVer");
    if (kind_ == ConnectPageKind::List && loginType_ == kLoginList)
        adjustSockConfig(device_->mHostIp(), true);
    device_->setServerType(windows ? 1 : 0);
    return true;
}

// ---- password ----------------------------------------------------------------------------------------------

void ConnectFlow::getSevInfoSuc()
{
    if (!device_)
        return;
    if (device_->mDevicename().isEmpty())
        device_->setMDevicename(QStringLiteral("unKnow"));
    // Must come before the password test below, which reads the same value.
    if (device_->mServer_features() < 0)
        device_->setMServer_features(0);
    // pwdStaus_ becomes 1 when no password is needed and 2 when one is.
    if (!Device::hasFeature(device_->mServer_features(), Device::kFeaturePassword)) {
        device_->setPwd(QString());
        pwdStaus_ = 1;
        page_->clearIpTextField();
        if (isCancelled()) {
            cancelConnect_resetValue();
            return;
        }
        // The list page is handed the device without the flow closing the tip here; only the
        // search page's tip is closed at this point.
        if (kind_ == ConnectPageKind::Search)
            closeConnectTip();
        page_->connectionPassedChecks(device_, loginType_);
        return;
    }
    pwdStaus_ = 2;
    // The typed PIN doubles as the password, so the entry must still hold it at this point; it is
    // cleared only once the password is accepted.
    if (loginType_ == kLoginPin)
        checkPwd(page_->entryText());
    else
        inputPswAndCheck();
}

// Uses device_ without a test; getSevInfoSuc has already returned if there is none.
void ConnectFlow::inputPswAndCheck()
{
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    closeConnectTip();
    EnterPinWindowController* window = EnterPinWindowController::sharedInteractionTipWindow();
    window->showRelativeToWindow(ownerWindow());
    window->enterPin_tipTittle()->setText(localizedFormat(QStringLiteral("EnterPin_TipTittle"), device_->mDevicename()));
    window->setTmpEditVal(QString());
    window->enterPin_pinTextField()->setFocus();
    QPointer<ConnectFlow> self(this);
    // The window is shared and can keep this callback after the flow is gone, hence the QPointer.
    // An empty password is ignored and sends nothing.
    window->setPincodeCB([self](const QString& password) {
        if (self && !password.isEmpty())
            self->checkPwd(password);
    });
}

void ConnectFlow::checkPwd(const QString& password)
{
    QPointer<ConnectFlow> self(this);
    // The error is not looked at: a failed request and a refused password both arrive as not
    // accepted and take the same path.
    QXDeviceCommand::checkDevPwd(password, [self](const std::optional<QXError>&, bool accepted) {
        if (!self)
            return;
        if (accepted) {
            self->page_->clearIpTextField();
            if (self->isCancelled()) {
                self->cancelConnect_resetValue();
                return;
            }
            if (self->kind_ == ConnectPageKind::Search)
                self->closeConnectTip();
            self->page_->connectionPassedChecks(self->device_, self->loginType_);
            return;
        }
        self->closeConnectTip();
        if (self->isCancelled()) {
            self->cancelConnect_resetValue();
            return;
        }
        PinOrIpFailWindowController* fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
        fail->showRelativeToWindow(ownerWindow());
        setFloatingLevel(fail);
        // This identifier makes the failure window's button open the password window again. The
        // device and socket are not dropped here, so another password can be checked on them.
        setViewIdentifier(fail->pinOripFail_reEnterButton(), QStringLiteral("pinCheckFail"));
    });
}

// ---- failures and cancel -----------------------------------------------------------------------------------

void ConnectFlow::tcpconnectFailWithError()
{
    // The attempt is over: this page stops listening, so another page's next attempt is not its own.
    removeConnectNoti();
    if (!page_->connectPageIsShowing()) {
        QX_LOGI("connect failure arrived while the page was not shown");
        return;
    }
    // Only a six-character PIN gets another try, at the address pinRetryAddress derives from this
    // machine's own. A host that already ends in 1 is not retried, which keeps the retry from
    // repeating on such an address.
    if (loginType_ == kLoginPin && page_->entryText().size() == 6 && device_
        && !isLastSegmentOneInIPAddress(device_->mHostIp())) {
        const std::optional<QString> retry = PinCode::pinRetryAddress(QuorixGlobal::getMineIPAddress());
        if (isCancelled() || !retry) {
            ipOrPinIsError();
            return;
        }
        packIpConnect(*retry);
        return;
    }
    ipOrPinIsError();
}

// Common end for bad input and failed connections. A cancelled attempt turns off to the quiet
// reset before any window is shown.
void ConnectFlow::ipOrPinIsError()
{
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    closeConnectTip();
    PinOrIpFailWindowController* fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
    fail->showRelativeToWindow(ownerWindow());
    // Overwrites a "pinCheckFail" left by an earlier password failure; with that name the button
    // would open the password window.
    setViewIdentifier(fail->pinOripFail_reEnterButton(), QStringLiteral("ipOrPinConnect"));
    setFloatingLevel(fail);
    QuorixGlobal::setIsConnectByPin(false);
    QuorixGlobal::setConnectPin(QString());
    QuorixGlobal::setIsConnectByIp(false);
}

void ConnectFlow::cancel(bool byAddress)
{
    if (byAddress)
        isCancelConnectByIp_ = true;
    else
        isCancelConnectByPin_ = true;
    // Observers go before the socket, so the disconnect caused here is not taken for a connection
    // failure.
    removeConnectNoti();
    disconnect_8121CommandSocket();
}

void ConnectFlow::showDev_cancelButtonClickOperator(bool byAddress)
{
    if (kind_ == ConnectPageKind::List)
        cancel(byAddress);
}

void ConnectFlow::searchDev_cancelButtonClickOperator(bool byAddress)
{
    if (kind_ == ConnectPageKind::Search)
        cancel(byAddress);
}

// Clears the marks as well, so the cancel is used up here and cannot end the next attempt.
void ConnectFlow::cancelConnect_resetValue()
{
    clearCancelMarks();
    disconnect_8121CommandSocket();
    DataManage& data = DataManage::sharedDataManage();
    if (data.curConnectDevice()) {
        data.setCurConnectDevice(nullptr);
        QX_LOGI("curConnectDevice is nil {}", kind_ == ConnectPageKind::List ? "3333" : "1111");
    }
    page_->setEmptyTipVisible(false);
}

} // namespace quorix
