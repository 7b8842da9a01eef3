#include "ui/session/ConnectSucceedViewController.h"

#include "ui/session/CastViewController.h"

#include "base/Dispatch.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "control/QXDeviceCommand.h"
#include "control/QXGlobalSocket.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "model/QXError.h"
#include "session/DirectCastChannel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/NamedImages.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/OutletMaking.h"
#include "ui/session/SessionSettingsMenu.h"

#include "platform/api/PlatformInfo.h"
#include "platform/api/SleepWatcher.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

#include <atomic>

namespace quorix {

namespace {

std::atomic<int> recastCount {0};

std::function<SessionParts(ConnectSucceedViewController&)>& partsFactory()
{
    static std::function<SessionParts(ConnectSucceedViewController&)> factory;
    return factory;
}

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

} // namespace

void SessionParts::setFactory(Factory factory) { partsFactory() = std::move(factory); }

SessionParts SessionParts::make(ConnectSucceedViewController& view)
{
    return partsFactory() ? partsFactory()(view) : SessionParts {};
}

int ConnectSucceedViewController::recastAttempts() { return recastCount.load(); }
void ConnectSucceedViewController::setRecastAttempts(int attempts) { recastCount.store(attempts); }

ConnectSucceedViewController::ConnectSucceedViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectSucceedViewController"));
    setAccessibleName(QXLocalized("ConnectSucceed_ConnectToLable"));
    resize(860, 480);
    parts_ = SessionParts::make(*this);

    for (QTimer* timer : {&interactionTipWindowTimer_, &requestInteractionTipWindowTimer_, &resetStartPreviewFlagTimer_,
                          &resetExitPreviewFlagTimer_})
        timer->setSingleShot(true);
    interactionTipWindowTimer_.setInterval(kRequestTimeoutMs);
    requestInteractionTipWindowTimer_.setInterval(kInviteTimeoutMs);
    resetStartPreviewFlagTimer_.setInterval(kPreviewFlagMs);
    resetExitPreviewFlagTimer_.setInterval(kPreviewFlagMs);
    connect(&interactionTipWindowTimer_, &QTimer::timeout, this, [this] { closeInteractionTipWindow(); });
    connect(&requestInteractionTipWindowTimer_, &QTimer::timeout, this, [this] { closeRequestInteractionTipWindow(); });
    connect(&resetStartPreviewFlagTimer_, &QTimer::timeout, this, [this] { isStartPreviewFlag_ = false; });
    connect(&resetExitPreviewFlagTimer_, &QTimer::timeout, this, [this] { isExitPreviewFlag_ = false; });

    // Outlets, at the places of the window resource.
    box_ = new QWidget(this);
    box_->setObjectName(QStringLiteral("connectSucceed_boxView"));
    box_->setGeometry(20, 20, 820, 440);
    box_->setAutoFillBackground(true);
    connectTo_ = outlet::label(this, "connectSucceed_connectToLable", {60, 40, 140, 19});
    deviceName_ = outlet::label(this, "connectSucceed_connectDeviceName", {209, 36, 426, 24});
    deviceIp_ = outlet::label(this, "connectSucceed_connectDeviceIp", {209, 62, 220, 17});
    signal_ = outlet::label(this, "connectSucceed_signalImage", {640, 36, 24, 24});
    castButton_ = outlet::flatButton(this, "connectSucceed_castButton", {198, 167, 160, 50});
    ifpButton_ = outlet::flatButton(this, "connectSucceed_ifpButton", {502, 167, 160, 50});
    castSourceLabel_ = outlet::label(this, "connectSucceed_castSourceLabel", {208, 143, 80, 17});
    castSourceButton_ = outlet::textButton(this, "connectSucceed_castSourceButton", {293, 143, 100, 20});
    fileShareButton_ = outlet::imageButton(this, "connectSucceed_fileShareButton", QXLocalized("ConnectSucceed_FileShareButton"),
                                           {198, 300, 48, 48}, "ic_share_file");
    byomButton_ = outlet::imageButton(this, "connectSucceed_byomBtn", QXLocalized("ConnectSucceed_ByomButton"),
                                      {300, 300, 48, 48}, "ic_camera_disable");
    disconnectButton_ = outlet::imageButton(this, "connectSucceed_disconnectButton", QXLocalized("ConnectSucceed_DisconnectLabel"),
                                            {700, 380, 48, 48}, "ic_disconnect");
    disconnectLabel_ = outlet::label(this, "connectSucceed_disconnectLabel", {680, 430, 90, 17});
    setButton_ = new ButtonExpand(this);
    setButton_->setObjectName(QStringLiteral("connectSucceed_setButton"));
    setViewIdentifier(setButton_, QStringLiteral("connectViewSetButton"));
    setButton_->setAccessibleName(QXLocalized("ConnectSucceed_SettingsButton"));
    setButton_->setToolTip(QXLocalized("ConnectSucceed_SettingsButton"));
    setButton_->setGeometry(18, 420, 32, 32);
    setNamedImage(setButton_, QStringLiteral("ic_setting"));
    connectSucceed_initCastSource();

    connect(disconnectButton_, &QPushButton::clicked, this, [this] { connectSucceed_disconnectButtonClickAction(); });
    connect(castButton_, &QPushButton::clicked, this, [this] { connectSucceed_castButtonClickAction(); });
    connect(ifpButton_, &QPushButton::clicked, this, [this] { parts_.preview->startIfpOperator(1); });
    connect(fileShareButton_, &QPushButton::clicked, this, [this] { connectSucceed_fileShareButtonClickAction(); });
}

ConnectSucceedViewController::~ConnectSucceedViewController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (ping_)
        ping_->stopPing();
    auto* reconnecting = ReconnectingWindowController::sharedReconnectingWindow();
    if (reconnecting->reconnectingWindowDelegate() == this)
        reconnecting->setReconnectingWindowDelegate(nullptr);
    auto* receiveFile = ReceiveFileWindowController::sharedReceiveFileWindow();
    if (receiveFile->delegate() == this)
        receiveFile->setDelegate(nullptr);
    if (setButtonMenu_)
        delete setButtonMenu_.data();
    delete castViewController_.data();
}

bool ConnectSucceedViewController::isMirroring() const { return parts_.cast->hasCastManager() && parts_.cast->isBusy(); }

QWidget* ConnectSucceedViewController::hostWindow() const
{
    if (QWidget* w = window(); w && w != this)
        return w;
    return qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow());
}

void ConnectSucceedViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    viewDidLoad();
}

// ---- set-up ---------------------------------------------------------------------------------------

void ConnectSucceedViewController::viewDidLoad()
{
    if (setUp_)
        return;
    setUp_ = true;
    deviceAckTimeout_ = false;
    setRecastAttempts(0);
    connectSucceed_initViewLabel();
    connectSucceed_initValue();
    connectSucceed_initListen();

    const auto device = currentDevice();
    const QString host = device ? device->mHostIp() : QString();
    isSupportMasterControl_ = device && QuorixGlobal::isSupportMasterCon(device->mServer_features());
    QuorixGlobal::setIsSupportMasterCon(isSupportMasterControl_);
    if (isSupportMasterControl_) {
        QX_LOGI("this server support masterControl!");
        auto& channel = ConnectManage::sharedConnectManage();
        channel.setRemoveReConnect(false);
        channel.CreateSocket(host, device->heart_beatPort());
        channel.startChectACK();
    }

    directCast_ = new DirectCastChannel(this);
    directCast_->setIsMirroring([this] { return isMirroring(); });
    connect(directCast_, &DirectCastChannel::startCastCommand, this, [this] { directCastStartCommand(); });
    connect(directCast_, &DirectCastChannel::stopCastCommand, this, [this] { directCastStopCommand(); });
    if (!host.isEmpty())
        directCast_->open(host);

    QPointer<ConnectSucceedViewController> self = this;
    ping_ = LinkPing::create([self](SignalLevel level) {
        if (self)
            self->setSignal(level);
    });
    if (!host.isEmpty())
        ping_->pingTV(host);

    parts_.fileServer->initHttpServer();

    if (device)
        device->setWaitStaus(0);
    if (QWidget* main = hostWindow()) {
        main->show();
        main->raise();
        main->activateWindow();
    }
    updateUIForServerType();
}

void ConnectSucceedViewController::connectSucceed_initViewLabel()
{
    const QString language = QuorixGlobal::getLanguage();
    if (language == QLatin1String("ja-CN")) {
        connectTo_->setGeometry(3, 23, 198, 19);
        deviceName_->setGeometry(209, 29, 426, 24);
        deviceIp_->setGeometry(209, 13, 220, 17);
    } else if (language == QLatin1String("fr-CN")) {
        QFont font = castButton_->font();
        font.setPointSize(13);
        castButton_->setFont(font);
        ifpButton_->setFont(font);
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    QPalette boxPalette = box_->palette();
    boxPalette.setColor(QPalette::Window, QColor::fromRgbF(244 / 255.0, 246 / 255.0, 246 / 255.0, 1));
    box_->setPalette(boxPalette);
    box_->lower();

    connectTo_->setText(QXLocalized("ConnectSucceed_ConnectToLable"));
    disconnectLabel_->setText(QXLocalized("ConnectSucceed_DisconnectLabel"));
    castButton_->setTitle(QXLocalized("ConnectSucceed_CastButton"));
    castButton_->setAccessibleName(castButton_->title());
    ifpButton_->setTitle(QXLocalized("ConnectSucceed_IfpButton"));
    ifpButton_->setAccessibleName(ifpButton_->title());
    castSourceLabel_->setText(QXLocalized("ConnectSucceed_CastSourceLabel"));
    castSourceButton_->setText(QXLocalized("ConnectSucceed_CastSourceButton"));
    castSourceButton_->setAccessibleName(castSourceButton_->text());
    showDeviceName();
    if (const auto device = currentDevice())
        deviceIp_->setText(device->mHostIp());

    castFromMainScreen_->setText(QXLocalized("ConnectSucceed_CastSourceButton"));
    castFromExpandScreen_->setText(QXLocalized("ConnectSucceed_CastFromExpandScreen"));
    castFromAppWindow_->setText(QXLocalized("ConnectSucceed_CastFromAppWindow"));
    const bool castSourceShown = platform::PlatformInfo::atLeast(10, 14);
    for (QWidget* w : std::initializer_list<QWidget*> {castSourceLabel_, castSourceButton_, castSourceImgButton_})
        w->setVisible(castSourceShown);
    if (castSourceShown)
        updateCastSourceUIPosPack();
    QuorixGlobal::setCastSourceType(0);
    castFromMainScreen_->setChecked(true);
    castFromExpandScreen_->setChecked(false);
    castFromAppWindow_->setChecked(false);
    setButton_->setButtonExpandDelegate(this);
    byomButton_->setEnabled(false);
    setNamedImage(byomButton_, QStringLiteral("ic_camera_disable"));
    QuorixGlobal::setByomState(-1);
}

void ConnectSucceedViewController::connectSucceed_initValue()
{
    isSupportMasterControl_ = isCast_ = hasRequestedMirror_ = false;
    isCancelCast_ = isCancelIfp_ = isCancelShareFile_ = isCancelFullScreen_ = false;
    isInviteCast_ = false;
    isIniativeDisconnect_ = true;
    isRsFirstTime_ = UserDefaults::standard().integer(QStringLiteral("rsAskFirstTime")) == 1;
    ReceiveFileWindowController::sharedReceiveFileWindow()->setDelegate(this);
    ReconnectingWindowController::sharedReconnectingWindow()->setReconnectingWindowDelegate(this);
    QuorixGlobal::setSharedFilePath(QString());
    currentIsServerByomAlled_ = currentIsServerCameraAvaliable_ = -1;
    if (const auto device = currentDevice(); device && !device->unSupportBYom())
        parts_.camera->startBYOM(device->mHostIp());
}

void ConnectSucceedViewController::observe(const char* name, std::function<void(const Notification&)> handler)
{
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, std::move(handler));
}

void ConnectSucceedViewController::connectSucceed_initListen()
{
    observe("iniativeCancelRequestCast", [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kCastRequest)); });
    observe("iniativeCancelFullScreen", [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kFullScreenRequest)); });
    observe("iniativeCancelRequestIfp", [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kIfpRequest)); });
    observe("ifpWindowWillClose", [this](const Notification&) { ifpWindowWillClose(); });
    observe("confirmInviteCast", [this](const Notification&) { confirmInviteCast(); });
    observe("cancelInviteCast", [this](const Notification&) { requestInteractionTipWindowTimer_.stop(); });
    observe("sendClientInformation", [](const Notification&) { ConnectManage::sharedConnectManage().sendSenderInfo(); });
    observe("changeAspectAtCasting", [this](const Notification&) {
        if (parts_.cast->hasCastManager())
            parts_.cast->sendScreenChange();
    });
    observe("stopBeforeAppWillExit", [this](const Notification&) { stopBeforeAppWillExit(); });
    observe("iniativeCancelRequestFileShare", [this](const Notification&) { iniativeCancelRequest(QString::fromLatin1(tipid::kFileShareRequest)); });

    sleepWatcher_ = new platform::SleepWatcher(this);
    connect(sleepWatcher_, &platform::SleepWatcher::willSleep, this, [this] { receiveSleepNote(); });
    connect(sleepWatcher_, &platform::SleepWatcher::didWake, this, [this] { receiveWakeNote(); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) { windowDidShow(w); });

    observe("TVMirrorModeChange", [this](const Notification&) { tvMirrorModelChange(); });
    observe("castModeChange", [this](const Notification& n) { castModelChange(int32_t(n.object.toLongLong())); });
    observe("MultiScreenModelChange", [this](const Notification&) { multiScreenChange(); });
    observe("castStatusChange", [this](const Notification&) { castStatusChange(); });
    observe("mirrorControlChange", [this](const Notification&) { mirrorControlChange(); });
    observe("replyClientInfo", [this](const Notification&) { replyClientInfo(); });
    observe("DeviceOffline", [this](const Notification& n) {
        const int64_t code = n.object.canConvert<QXError>() ? n.object.value<QXError>().code : n.object.toLongLong();
        disconnectByRx(code);
    });
    observe("replyCastRequest", [this](const Notification& n) { replyCastRequest(n.object.toLongLong()); });
    observe("inviteCast", [this](const Notification& n) { inviteCast(n.object.toString()); });
    observe("cancelCastInvite", [this](const Notification&) { cancelCastInvite(); });
    observe("reportInfo", [this](const Notification&) { reportInfo(); });
    observe("requestShareFile", [this](const Notification& n) { requestShareFile(n.object.toMap()); });
    observe("replySafeModeCastRequest", [this](const Notification& n) { replySafeModeCastRequest(n.object.toMap()); });
    observe("ConnectManageConnectSuc", [this](const Notification&) { judgeIfpReconnect(); });
}

void ConnectSucceedViewController::updateUIForServerType()
{
    const int64_t type = QuorixGlobal::getServerType();
    const auto device = currentDevice();
    const int64_t rxType = device ? device->rxType() : 0;
    auto disableCamera = [this] {
        setNamedImage(byomButton_, QStringLiteral("ic_camera_disable"));
        byomButton_->setEnabled(false);
        byomButton_->hide();
        QuorixGlobal::setByomState(-1);
    };
    if (type == 2 && rxType != 1) {
        fileShareButton_->hide();
        castSourceLabel_->hide();
        castSourceButton_->hide();
        castSourceImgButton_->hide();
        QX_LOGI("setCastSourceType 0 , in updateUIForServerType");
        QuorixGlobal::setCastSourceType(0);
        disableCamera();
    } else if (rxType == 1) {
        disableCamera();
    }
}

void ConnectSucceedViewController::windowDidShow(QWindow* window)
{
    if (!window)
        return;
    QX_LOGI("Window '{}' has become visible.", window->title().toStdString());
    QWidget* main = hostWindow();
    if (main && main->windowHandle() == window && isNeedEnterPreview_) {
        QPointer<ConnectSucceedViewController> self = this;
        QTimer::singleShot(500, this, [self] {
            if (!self)
                return;
            self->parts_.preview->startIfpOperator(2);
            self->isNeedEnterPreview_ = false;
        });
    }
}

void ConnectSucceedViewController::setSignal(SignalLevel level)
{
    signalImage_ = signalImageName(level);
    setNamedImage(signal_, signalImage_);
    signal_->setAccessibleName(signalImage_);
    if (castViewController_)
        castViewController_->setSignalImage(signalImage_);
}

void ConnectSucceedViewController::showDeviceName()
{
    const auto device = currentDevice();
    const QString name = device ? device->mDevicename() : QString();
    deviceName_->setText(name);
    if (castViewController_)
        castViewController_->setDeviceName(name);
}

void ConnectSucceedViewController::receiveSleepNote()
{
    QX_LOGI("receiveSleepNote: {}", "PrepareForSleep");
    if (isMirroring())
        cast_stopCastOperator();
}

void ConnectSucceedViewController::receiveWakeNote() { QX_LOGI("receiveWakeNote: {}", "PrepareForSleep"); }

// ---- gear menu -------------------------------------------------------------------------------------

void ConnectSucceedViewController::connectView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    if (setButtonMenu_)
        delete setButtonMenu_.data();
    setButtonMenu_ = SessionSettingsMenu::build(this);
    setButtonMenu_->popup(mapToGlobal(QPoint(18, height() - 185)));
}

// ---- disconnect --------------------------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction()
{
    isInviteCast_ = false;
    MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    cast_disConnectOperator();
}

void ConnectSucceedViewController::cast_disConnectOperator()
{
    deviceAckTimeout_ = true;
    if (parts_.stopGetDeviceList)
        parts_.stopGetDeviceList();
    const auto device = currentDevice();
    if (device)
        device->setIsConnect(false);
    if (QWidget* main = hostWindow()) {
        main->raise();
        main->activateWindow();
    }
    MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    requestInteractionTipWindowTimer_.stop();
    interactionTipWindowTimer_.stop();
    if (ping_)
        ping_->stopPing();
    if (directCast_)
        directCast_->directCastStopTimer();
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
        if (isCastPanelShown() && delegate_)
            delegate_->disConnectOperator();
    }
    QuorixGlobal::setIsRecasting(false);
    setRecastAttempts(0);
    if (GetingLogsWindowController::sharedGetingLogsWindow()->isVisible())
        GetingLogsWindowController::sharedGetingLogsWindow()->close();
    connectSucced_disconnect();

    // The sockets of this session close once their goodbyes are out; a socket made since (a new
    // session's) is left alone.
    std::weak_ptr<net::AsyncSocket> command = QXGlobalSocket::getSocket();
    std::weak_ptr<net::AsyncSocket> masterControl = ConnectManage::sharedConnectManage().tcpSocket();
    const bool hadCommand = !command.expired(), hadMasterControl = !masterControl.expired();
    QTimer::singleShot(kSocketCloseDelayMs, qApp, [command, masterControl, hadCommand, hadMasterControl] {
        QX_LOGI("ConnectManage will disconnectTcp 3333");
        const auto nowCommand = QXGlobalSocket::getSocket();
        if (hadCommand && nowCommand && nowCommand == command.lock())
            QXGlobalSocket::sharedInstance().disconnectTcp();
        const auto nowMaster = ConnectManage::sharedConnectManage().tcpSocket();
        if (hadMasterControl && nowMaster && nowMaster == masterControl.lock())
            ConnectManage::sharedConnectManage().disconnectTcp();
    });
}

void ConnectSucceedViewController::connectSucced_disconnect()
{
    if (parts_.preview->hasLandscapeWindow())
        parts_.preview->closeLandscapeWindow();
    if (parts_.preview->hasPortraitWindow())
        parts_.preview->closePortraitWindow();
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    request->close();
    if (request->confirmIdentifier() == QLatin1String(tipid::kServerInviteCast))
        request->resetButtonTitles();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    QX_LOGI("<connectSucced_disconnect> masterConWarnWindow close!");
    if (ping_)
        ping_->stopPing();
    ConnectManage::sharedConnectManage().stopChectACK();
    QuorixGlobal::setIgnoreWindowMouseEvent(false);
    parts_.fileServer->closeFilePanel();
    parts_.fileServer->sessionEnded();
    parts_.camera->closeBYOM();
    std::weak_ptr<SessionCameraBridge> camera = parts_.camera;
    QTimer::singleShot(kCameraStopDelayMs, qApp, [camera] {
        if (auto bridge = camera.lock())
            bridge->stopBYOMPack();
    });
    if (!isCast_ && delegate_)
        delegate_->disConnectOperator();
}

} // namespace quorix
