/*
 * Plays a receiver's remote-control input on this computer. startController connects a TCP link,
 * socketDidReadData cuts the byte stream into fixed-size records, and each goes to the handler,
 * then to the poster, which posts or skips it. The desktop's input is opened only when the first
 * permitted record arrives, and endInput closes it when the link stops or drops. Opening is
 * asynchronous, so a generation counter tells a late answer from a current one.
 */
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

RemoteController::RemoteController(std::shared_ptr<Device> device, QString hostIp, Timing timing,
                                   std::shared_ptr<platform::InputInjector> injector)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp)), timing_(timing), injector_(std::move(injector)),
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
        injector_ = platform::openDesktopInputInjector();
    // The poster and injector outlive a stop, so a restart reuses them; the virtual display id is
    // the one read when the poster was first made.
    if (!poster_)
        poster_ = std::make_unique<RemoteEventPoster>(injector_, isCastSourceExtendDisplay_,
                                                      QuorixGlobal::getVirtualDisplayID(), timing_);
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
    // Runs before the socket check, because input may need closing even when there is no socket.
    endInput();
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
    // TCP keeps no record boundaries: with two and a half records buffered, the loop handles two,
    // `at` ends at 2 x kSize, and the half stays for the next read.
    qsizetype at = 0;
    for (; mReceiveData_.size() - at >= RemoteEvent::kSize; at += RemoteEvent::kSize) {
        const RemoteEvent event = RemoteEvent::decode(mReceiveData_.constData() + at);
        ++recordsRead_;
        if (handler_)
            handler_(event);
        // Stopping the link has cleared the buffer, so `at` no longer points at anything valid.
        if (remoteSocket_.get() != &sock)
            return; // the handler stopped the link
        // The poster is told of records that are not posted too, whether permission is missing,
        // the cast is paused or the input is not open yet.
        if (!poster_ || !granted || QuorixGlobal::getIsPauseCast()) {
            poster_ ? poster_->skip(event) : void();
        } else if (!injector_ || !injector_->isOpen()) {
            // The record that triggers the opening is itself skipped, not held back until the
            // desktop answers.
            poster_->skip(event);
            openInjector();
        } else {
            poster_->post(event);
        }
    }
    mReceiveData_.remove(0, at);
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    checkAccessibility(granted);
}

void RemoteController::endInput()
{
    // An opening under way answers nobody; a refusal stays for the rest of the controller's life.
    ++*alive_;
    if (opening_ == Opening::Asking || opening_ == Opening::Done) {
        injector_->close();
        opening_ = Opening::NotAsked;
    }
}

void RemoteController::openInjector()
{
    // One request per link at most: Asking, Done and Refused all return here, and endInput resets
    // only the first two, so a refusal also outlasts a reconnect.
    if (!injector_ || opening_ != Opening::NotAsked)
        return;
    opening_ = Opening::Asking;
    QX_LOGI("remote control begins: opening the desktop's input");
    const std::weak_ptr<int> alive = alive_;
    const int generation = *alive_;
    injector_->open([this, alive, generation](platform::InjectorOpening outcome) {
        // The weak pointer covers a destroyed controller, the number a stopped link: opened at
        // generation 4, endInput makes it 5, and the answer is ignored.
        const auto live = alive.lock();
        if (!live || *live != generation)
            return; // the link stopped meanwhile
        if (outcome == platform::InjectorOpening::Open) {
            opening_ = Opening::Done;
            return;
        }
        opening_ = Opening::Refused;
        QX_LOGW("remote control: the desktop {} input: records are dropped on this link",
                outcome == platform::InjectorOpening::Refused ? "refused" : "offers no way in for");
        showPermissionPrompt();
    });
}

void RemoteController::checkAccessibility(bool granted)
{
    if (granted || !platform::PlatformInfo::atLeast(10, 14))
        return;
    // With the stored flag at 1, the first read without permission only clears it, the second
    // shows the prompt, and later ones stay quiet through hasAskedPermission_.
    if (isFirstTime_) {
        UserDefaults::standard().setValue(kAxAskFirstTime, 0);
        isFirstTime_ = false;
        return;
    }
    if (hasAskedPermission_)
        return;
    hasAskedPermission_ = true;
    showPermissionPrompt();
}

void RemoteController::showPermissionPrompt()
{
    const QString title = QXLocalized("GetPermission_Title_RemoteControl").replace(QLatin1String("%@"),
                                                                                    QStringLiteral(QUORIX_BUNDLE_NAME));
    // A prompt set on this controller takes precedence over the application's permission window.
    const PermissionPrompt& prompt = prompt_ ? prompt_ : appComponents().showPermissionWindow;
    if (prompt)
        prompt(title,
               localized(QString::fromLatin1(injector_ && injector_->desktopAsksEachTime()
                                                 ? "GetPermission_Text_RemoteDesktop"
                                                 : "GetPermission_Text")),
               QStringLiteral("getPermission_remoteControl"));
    else
        QX_LOGW("remote control needs the user's permission; no permission window to ask with");
}

void RemoteController::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (remoteSocket_.get() != &sock)
        return;
    QX_LOGI("remote control link to {} closed: {}", hostIp_, error.description());
    // A partial record left here would shift the start of every record on the next connection.
    mReceiveData_.clear();
    endInput();
}

} // namespace quorix
