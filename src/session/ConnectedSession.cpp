// The session's set-up, its observers, sleep and wake, and the disconnect sequence. The cast road,
// the re-cast and the receiver's events are in the files beside this one.
#include "session/ConnectedSession.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "control/QXDeviceCommand.h"
#include "control/QXGlobalSocket.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "model/QXError.h"
#include "session/ConnectedSessionView.h"
#include "session/DirectCastChannel.h"
#include "session/SessionScreen.h"
#include "session/TipIdentifiers.h"

#include "platform/api/SleepWatcher.h"

#include <atomic>

namespace quorix {

namespace {

// Shared by all sessions; viewDidLoad and the disconnect both set it back to 0.
std::atomic<int> recastCount {0};

// A local static is built on first use, so setFactory works even when called during static
// initialization.
SessionParts::Factory& partsFactory()
{
    static SessionParts::Factory factory;
    return factory;
}

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

} // namespace

void SessionParts::setFactory(Factory factory) { partsFactory() = std::move(factory); }

// Called from the constructor, so a factory must be set before the session it should serve is
// created. Without one the parts are default-constructed.
SessionParts SessionParts::make(ConnectedSession& session)
{
    return partsFactory() ? partsFactory()(session) : SessionParts {};
}

int ConnectedSession::recastAttempts() { return recastCount.load(); }
void ConnectedSession::setRecastAttempts(int attempts) { recastCount.store(attempts); }

ConnectedSession::ConnectedSession(ConnectedSessionView& view, Timing timing)
    : view_(view), timing_(timing), interactionTipWindowTimer_(timing_), requestInteractionTipWindowTimer_(timing_),
      resetStartPreviewFlagTimer_(timing_), resetExitPreviewFlagTimer_(timing_), receiveProgressTimer_(timing_)
{
    // Made in the body, after the view, timing and timers are initialized, because the factory
    // receives this session. Observers and connections wait for viewDidLoad.
    parts_ = SessionParts::make(*this);
}

ConnectedSession::~ConnectedSession()
{
    // One call drops everything observe registered, since each registration used this session as
    // its key. The handlers hold a plain this and must not run after this point.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (ping_)
        ping_->stopPing();
    parts_.camera->setStatusListener({}); // the bridge's reports reach no released session
}

// Without a cast manager the answer is false, and isBusy is not asked.
bool ConnectedSession::isMirroring() const { return parts_.cast->hasCastManager() && parts_.cast->isBusy(); }

// Runs work on the timing's runner unless the session has been destroyed by then. The token only
// tells whether the session still exists and does not keep it alive during work, so the session
// must not be destroyed on another thread meanwhile.
void ConnectedSession::later(std::function<void()> work)
{
    std::weak_ptr<int> alive = alive_;
    timing_.runner().post([alive, work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

// The same guard as later, tested when the delay has passed and not when the work is posted.
void ConnectedSession::laterBy(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::weak_ptr<int> alive = alive_;
    timing_.runner().postDelayed(delay, [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

// ---- set-up ---------------------------------------------------------------------------------------

void ConnectedSession::viewDidLoad()
{
    // A second call does nothing, so observers are not registered twice and the sockets are not
    // opened again.
    if (setUp_)
        return;
    setUp_ = true;
    deviceAckTimeout_ = false;
    setRecastAttempts(0);
    // Must come before the feature test below, because it sets isSupportMasterControl_ to false.
    connectSucceed_initValue();
    connectSucceed_initListen();

    const auto device = currentDevice();
    const QString host = device ? device->mHostIp() : QString();
    // False without a current device. The copy in QuorixGlobal is what cast_disConnectOperator
    // reads later to choose the goodbye.
    isSupportMasterControl_ = device && QuorixGlobal::isSupportMasterCon(device->mServer_features());
    QuorixGlobal::setIsSupportMasterCon(isSupportMasterControl_);
    if (isSupportMasterControl_) {
        QX_LOGI("this server support masterControl!");
        auto& channel = ConnectManage::sharedConnectManage();
        channel.setRemoveReConnect(false);
        channel.CreateSocket(host, device->heart_beatPort());
        channel.startChectACK();
    }

    directCast_ = std::make_unique<DirectCastChannel>(timing_);
    directCast_->setIsMirroring([this] { return isMirroring(); });
    // The channel is its own context object, so these connections end with it. They are made
    // before open, so that no command from the receiver is missed.
    QObject::connect(directCast_.get(), &DirectCastChannel::startCastCommand, directCast_.get(),
                     [this] { directCastStartCommand(); });
    QObject::connect(directCast_.get(), &DirectCastChannel::stopCastCommand, directCast_.get(),
                     [this] { directCastStopCommand(); });
    if (!host.isEmpty())
        directCast_->open(host);

    std::weak_ptr<int> alive = alive_;
    // The callback tests the token before touching the session, in case a ping result arrives
    // after its destruction. Without a host the object exists but no ping is started.
    ping_ = LinkPing::create([this, alive](SignalLevel level) {
        if (alive.lock())
            setSignal(level);
    }, timing_, parts_.pingEchoes);
    if (!host.isEmpty())
        ping_->pingTV(host);

    parts_.fileServer->initHttpServer();

    if (device)
        device->setWaitStaus(0);
    view_.showMainWindow();
    updateUIForServerType();
}

// Resets the state of an earlier connection, then starts the camera link if the device supports
// it. It runs before connectSucceed_initListen, so handlers start from fresh values.
void ConnectedSession::connectSucceed_initValue()
{
    isSupportMasterControl_ = isCast_ = hasRequestedMirror_ = false;
    isCancelCast_ = isCancelIfp_ = isCancelShareFile_ = isCancelFullScreen_ = false;
    isInviteCast_ = false;
    // Starts as true, so a disconnect announces itself through sayWillDisconnect unless the flag
    // is cleared in between.
    isIniativeDisconnect_ = true;
    isRsFirstTime_ = UserDefaults::standard().integer(QStringLiteral("rsAskFirstTime")) == 1;
    QuorixGlobal::setSharedFilePath(QString());
    // Back to -1 before the listener is installed, so no value from an earlier session is left
    // when the first report comes.
    currentIsServerByomAlled_ = currentIsServerCameraAvaliable_ = -1;
    if (const auto device = currentDevice(); device && !device->unSupportBYom()) {
        // Installed before startBYOM so that the first report finds it. It holds a plain this,
        // which is why the destructor replaces it with an empty one.
        parts_.camera->setStatusListener([this](int32_t allowed, int32_t available) {
            byomStatusChangedEvent(allowed, available);
        });
        parts_.camera->startBYOM(device->mHostIp());
    }
}

// Passes this as the observer key, the same key the destructor uses to remove all handlers.
void ConnectedSession::observe(QLatin1String name, std::function<void(const Notification&)> handler)
{
    NotificationCenter::defaultCenter().addObserver(name, this, std::move(handler));
}

void ConnectedSession::connectSucceed_initListen()
{
    // The cancel notifications share iniativeCancelRequest; the tip identifier tells it which
    // request is withdrawn.
    observe(notification::iniativeCancelRequestCast, [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kCastRequest)); });
    observe(notification::iniativeCancelFullScreen, [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kFullScreenRequest)); });
    observe(notification::iniativeCancelRequestIfp, [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kIfpRequest)); });
    observe(notification::ifpWindowWillClose, [this](const Notification&) { ifpWindowWillClose(); });
    observe(notification::confirmInviteCast, [this](const Notification&) { confirmInviteCast(); });
    observe(notification::cancelInviteCast, [this](const Notification&) { cancelInviteCast(); });
    observe(notification::sendClientInformation, [](const Notification&) { ConnectManage::sharedConnectManage().sendSenderInfo(); });
    observe(notification::changeAspectAtCasting, [this](const Notification&) {
        if (parts_.cast->hasCastManager())
            parts_.cast->sendScreenChange();
    });
    observe(notification::stopBeforeAppWillExit, [this](const Notification&) { stopBeforeAppWillExit(); });
    observe(notification::iniativeCancelRequestFileShare, [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kFileShareRequest)); });
    // The moderator allowed the file share: the panel opens.
    observe(notification::shareFileItemsPack, [this](const Notification&) { parts_.fileServer->shareFileItemsPack(); });

    sleepWatcher_ = std::make_unique<platform::SleepWatcher>();
    // The watcher is its own context object, so its connections go when the session releases it.
    QObject::connect(sleepWatcher_.get(), &platform::SleepWatcher::willSleep, sleepWatcher_.get(), [this] { receiveSleepNote(); });
    QObject::connect(sleepWatcher_.get(), &platform::SleepWatcher::didWake, sleepWatcher_.get(), [this] { receiveWakeNote(); });

    observe(notification::TVMirrorModeChange, [this](const Notification&) { tvMirrorModelChange(); });
    // The mode travels as a 64-bit number in the notification and is narrowed to 32 bits here.
    observe(notification::castModeChange, [this](const Notification& n) { castModelChange(int32_t(n.object.toLongLong())); });
    observe(notification::MultiScreenModelChange, [this](const Notification&) { multiScreenChange(); });
    observe(notification::castStatusChange, [this](const Notification&) { castStatusChange(); });
    observe(notification::mirrorControlChange, [this](const Notification&) { mirrorControlChange(); });
    observe(notification::replyClientInfo, [this](const Notification&) { replyClientInfo(); });
    observe(notification::DeviceOffline, [this](const Notification& n) {
        // The object may hold a QXError or a plain number. A QXError with code 5 and the number 5
        // both end in disconnectByRx(5).
        const int64_t code = n.object.canConvert<QXError>() ? n.object.value<QXError>().code : n.object.toLongLong();
        disconnectByRx(code);
    });
    observe(notification::replyCastRequest, [this](const Notification& n) { replyCastRequest(n.object.toLongLong()); });
    observe(notification::inviteCast, [this](const Notification& n) { inviteCast(n.object.toString()); });
    observe(notification::cancelCastInvite, [this](const Notification&) { cancelCastInvite(); });
    observe(notification::reportInfo, [this](const Notification&) { reportInfo(); });
    observe(notification::requestShareFile, [this](const Notification& n) { requestShareFile(n.object.toMap()); });
    observe(notification::replySafeModeCastRequest, [this](const Notification& n) { replySafeModeCastRequest(n.object.toMap()); });
    observe(notification::ConnectManageConnectSuc, [this](const Notification&) { judgeIfpReconnect(); });
}

// Example: type 2 with rxType 0, or with no device, hides both parts and sets the cast source type
// to 0. With rxType 1 the second branch runs for any type and leaves the source type alone. Other
// combinations change nothing.
void ConnectedSession::updateUIForServerType()
{
    const int64_t type = QuorixGlobal::getServerType();
    const auto device = currentDevice();
    const int64_t rxType = device ? device->rxType() : 0;
    if (type == 2 && rxType != 1) {
        view_.hideForServerType(true, true);
        QX_LOGI("setCastSourceType 0 , in updateUIForServerType");
        QuorixGlobal::setCastSourceType(0);
        QuorixGlobal::setByomState(-1);
    } else if (rxType == 1) {
        view_.hideForServerType(false, true);
        QuorixGlobal::setByomState(-1);
    }
}

void ConnectedSession::windowDidShow()
{
    if (!isNeedEnterPreview_)
        return;
    // The flag stays set during the delay; enterMirrorControl clears it after starting the
    // operation. If the session is destroyed first, nothing happens.
    laterBy(kEnterPreviewDelay, [this] { enterMirrorControl(); });
}

void ConnectedSession::enterMirrorControl()
{
    startIfpOperator(2);
    isNeedEnterPreview_ = false;
}

void ConnectedSession::setSignal(SignalLevel level)
{
    signalImage_ = signalImageName(level);
    view_.setSignalImage(signalImage_);
}

void ConnectedSession::showDeviceName()
{
    const auto device = currentDevice();
    view_.showDeviceName(device ? device->mDevicename() : QString());
}

// Ends a running cast before the machine sleeps. Waking only writes a log line, so the cast is not
// resumed from here.
void ConnectedSession::receiveSleepNote()
{
    QX_LOGI("receiveSleepNote: {}", "PrepareForSleep");
    if (isMirroring())
        cast_stopCastOperator();
}

void ConnectedSession::receiveWakeNote() { QX_LOGI("receiveWakeNote: {}", "PrepareForSleep"); }

// ---- disconnect --------------------------------------------------------------------------------------

void ConnectedSession::disconnectButtonPressed()
{
    isInviteCast_ = false;
    view_.closeRequestWindow();
    view_.closeWarnWindow();
    cast_disConnectOperator();
}

// Order matters here: first the timers, pings and direct-cast channel stop, then the goodbyes go
// out, then mirroring ends and connectSucced_disconnect cleans up. The sockets close last, after a
// delay.
void ConnectedSession::cast_disConnectOperator()
{
    // Stays true until the set-up of a session clears it in viewDidLoad.
    deviceAckTimeout_ = true;
    if (parts_.stopGetDeviceList)
        parts_.stopGetDeviceList();
    const auto device = currentDevice();
    if (device)
        device->setIsConnect(false);
    view_.raiseMainWindow();
    view_.closeRequestWindow();
    view_.closeWarnWindow();
    view_.closeReconnectingWindow();
    requestInteractionTipWindowTimer_.stop();
    interactionTipWindowTimer_.stop();
    if (ping_)
        ping_->stopPing();
    if (directCast_)
        directCast_->close();
    // Must be read before the flag is cleared below. Only a receiver without master control gets
    // this goodbye on the command socket.
    if (!QuorixGlobal::getIsSupportMasterCon())
        QXDeviceCommand::sayByeBye();
    isSupportMasterControl_ = false;
    QuorixGlobal::setIsSupportMasterCon(false);
    if (isIniativeDisconnect_)
        ConnectManage::sayWillDisconnect();
    if (isMirroring()) {
        QX_LOGI("enter cast_disConnectOperator to stop mirror....");
        hasRequestedMirror_ = false;
        endCastState(true);
        // The delegate is told here only if the cast panel is showing; connectSucced_disconnect
        // has its own test for the other case.
        if (view_.isCastPanelShown() && delegate_)
            delegate_->disConnectOperator();
    }
    QuorixGlobal::setIsRecasting(false);
    setRecastAttempts(0);
    view_.closeLogWindow();
    connectSucced_disconnect();

    // The sockets of this session close once their goodbyes are out; a socket made since (a new
    // session's) is left alone.
    std::weak_ptr<net::AsyncSocket> command = QXGlobalSocket::getSocket();
    // Weak pointers remember which sockets belonged to this session without keeping them open.
    std::weak_ptr<net::AsyncSocket> masterControl = ConnectManage::sharedConnectManage().tcpSocket();
    const bool hadCommand = !command.expired(), hadMasterControl = !masterControl.expired();
    // Posted directly and not through laterBy, because the sockets must close even if the session
    // is destroyed during the delay. The lambda therefore captures no this.
    timing_.runner().postDelayed(kSocketCloseDelay, [command, masterControl, hadCommand, hadMasterControl] {
        QX_LOGI("ConnectManage will disconnectTcp 3333");
        const auto nowCommand = QXGlobalSocket::getSocket();
        // Example: if socket A was current at the disconnect and B is current now, they differ and
        // B stays open. If A is already gone, lock gives null, which cannot equal the non-null
        // current socket.
        if (hadCommand && nowCommand && nowCommand == command.lock())
            QXGlobalSocket::sharedInstance().disconnectTcp();
        const auto nowMaster = ConnectManage::sharedConnectManage().tcpSocket();
        if (hadMasterControl && nowMaster && nowMaster == masterControl.lock())
            ConnectManage::sharedConnectManage().disconnectTcp();
    });
}

// Second half of the disconnect. It repeats the closing of the request and warning windows and the
// stopping of the ping, so those calls must tolerate being made twice.
void ConnectedSession::connectSucced_disconnect()
{
    if (parts_.preview->hasLandscapeWindow())
        parts_.preview->closeLandscapeWindow();
    if (parts_.preview->hasPortraitWindow())
        parts_.preview->closePortraitWindow();
    view_.closeRequestWindow();
    // The button titles are put back only if the request window last showed the receiver's
    // invitation. The identifier is read after the window is closed, so closing must not clear it.
    if (view_.requestWindowIdentifier() == QLatin1String(tipid::kServerInviteCast))
        view_.resetRequestButtonTitles();
    view_.closeWarnWindow();
    QX_LOGI("<connectSucced_disconnect> masterConWarnWindow close!");
    if (ping_)
        ping_->stopPing();
    ConnectManage::sharedConnectManage().stopChectACK();
    QuorixGlobal::setIgnoreWindowMouseEvent(false);
    parts_.fileServer->closeFilePanel();
    parts_.fileServer->sessionEnded();
    parts_.camera->closeBYOM();
    // The delayed stop does not keep the bridge alive: if it has been released by then, the call
    // is skipped. It does not depend on the session still existing.
    std::weak_ptr<SessionCameraBridge> camera = parts_.camera;
    timing_.runner().postDelayed(kCameraStopDelay, [camera] {
        if (auto bridge = camera.lock())
            bridge->stopBYOMPack();
    });
    // The delegate is told last, after the clean-up above, and only when isCast_ is false.
    if (!isCast_ && delegate_)
        delegate_->disConnectOperator();
}

} // namespace quorix
