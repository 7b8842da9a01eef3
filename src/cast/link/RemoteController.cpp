#include "cast/link/RemoteController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "cast/link/RemoteEventPoster.h"
#include "model/AppComponents.h"
#include "model/QuorixGlobal.h"
#include "platform/api/InputInjector.h"
#include "platform/api/PermissionStore.h"
#include "platform/api/PlatformInfo.h"
#include "base/BuildInfo.h"
#include "platform/api/SocketFactory.h"

namespace quorix {

namespace {
const QString kAxAskFirstTime = QStringLiteral("axAskFirstTime");
}

RemoteController::RemoteController(std::shared_ptr<Device> device, QString hostIp,
                                   std::shared_ptr<platform::InputInjector> injector)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp)), injector_(std::move(injector)),
      isFirstTime_(UserDefaults::standard().integer(kAxAskFirstTime) == 1),
      isCastSourceExtendDisplay_(QuorixGlobal::getCastSourceType() == 1)
{
}

RemoteController::~RemoteController()
{
    stopController();
}

void RemoteController::startController()
{
    if (!injector_)
        injector_ = platform::openX11InputInjector();
    if (!poster_)
        poster_ = std::make_unique<RemoteEventPoster>(injector_, isCastSourceExtendDisplay_,
                                                      QuorixGlobal::getVirtualDisplayID());
    if (!remoteSocket_)
        remoteSocket_ = net::SocketFactory::main().createSocket(this);
    net::SocketError error;
    if (!remoteSocket_->connectToHost(hostIp_, port_, kConnectTimeoutSeconds, &error)) {
        QX_LOGW("remote control connect {}:{} refused: {}", hostIp_, port_, error.description());
        return;
    }
    remoteSocket_->readData(net::AsyncSocket::kNoTimeout, 0);
}

void RemoteController::stopController()
{
    if (!remoteSocket_)
        return;
    remoteSocket_->setDelegate(nullptr);
    remoteSocket_->disconnect();
    remoteSocket_.reset();
    mReceiveData_.clear();
}

RemoteEventPoster* RemoteController::poster() const
{
    return poster_.get();
}

void RemoteController::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long)
{
    mReceiveData_ += data;
    // Remote control is the user's grant; it is read once per read, not per record.
    const bool granted = platform::PermissionStore::shared().isGranted(platform::Permission::Accessibility);
    qsizetype at = 0;
    for (; mReceiveData_.size() - at >= RemoteEvent::kSize; at += RemoteEvent::kSize) {
        const RemoteEvent event = RemoteEvent::decode(mReceiveData_.constData() + at);
        ++recordsRead_;
        if (handler_)
            handler_(event);
        if (remoteSocket_.get() != &sock)
            return; // the handler stopped the link
        if (!poster_ || !granted || QuorixGlobal::getIsPauseCast())
            poster_ ? poster_->skip(event) : void();
        else
            poster_->post(event);
    }
    mReceiveData_.remove(0, at);
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    checkAccessibility(granted);
}

void RemoteController::checkAccessibility(bool granted)
{
    if (granted || !platform::PlatformInfo::atLeast(10, 14))
        return;
    if (isFirstTime_) {
        UserDefaults::standard().setValue(kAxAskFirstTime, 0);
        isFirstTime_ = false;
        return;
    }
    if (hasAskedPermission_)
        return;
    hasAskedPermission_ = true;
    const QString title = QXLocalized("GetPermission_Title_RemoteControl").replace(QLatin1String("%@"),
                                                                                    QStringLiteral(QUORIX_BUNDLE_NAME));
    const PermissionPrompt& prompt = prompt_ ? prompt_ : appComponents().showPermissionWindow;
    if (prompt)
        prompt(title, QXLocalized("GetPermission_Text"), QStringLiteral("getPermission_remoteControl"));
    else
        QX_LOGW("remote control needs the user's permission; no permission window to ask with");
}

void RemoteController::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (remoteSocket_.get() != &sock)
        return;
    QX_LOGI("remote control link to {} closed: {}", hostIp_, error.description());
    mReceiveData_.clear();
}

} // namespace quorix
