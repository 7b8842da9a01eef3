/*
 * Runs the cast side of a connected session: it owns one cast coordinator at a time and forwards
 * the session's requests to it, to the virtual display manager and to the host guard.
 * makeCastManager comes first; until then the coordinator calls do nothing. The coordinator's
 * reports return through this object as its delegate and reach the session's callbacks from the
 * event loop. running_ records whether a stop is still due, so that dropping or destroying does
 * not stop a cast twice.
 */
#include "app/SessionCast.h"

#include "base/Log.h"
#include "cast/manager/CastHostGuard.h"
#include "cast/manager/ReceiverCastParts.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "model/Device.h"

#include <QTimer>

namespace quorix {

SessionCast::SessionCast(PartsSource parts, std::shared_ptr<CastHostGuard> guard, DisplayMaker displays)
    : parts_(parts ? std::move(parts) : PartsSource([] { return std::make_shared<ReceiverCastParts>(Timing::main()); }))
    , guard_(std::move(guard))
    , displays_(std::move(displays))
{
    if (!displays_) {
        displays_ = [](double timeoutSeconds, DisplayCompletion completion) {
            // The dialog of a Wayland desktop takes the user's time; the display's own time-out
            // starts once it is answered.
            auto& manager = QXVirtualDisplayManager::sharedManager();
            // The completion is moved from one step to the next and called once on each path: at
            // once with the reason when preparing is refused or unavailable, otherwise with the
            // result of the creation.
            manager.prepareVirtualDisplay([&manager, timeoutSeconds, completion = std::move(completion)](
                                              platform::CapturePreparation prepared) mutable {
                using Outcome = platform::CapturePreparation::Outcome;
                if (prepared.outcome == Outcome::Refused || prepared.outcome == Outcome::Unavailable) {
                    completion(false, prepared.reason);
                    return;
                }
                manager.createVirtualDisplayAsync(
                    true, timeoutSeconds,
                    [completion = std::move(completion)](bool ok, std::optional<QXVirtualDisplayError> error) {
                        completion(ok, error ? error->description : QString());
                    });
            });
        };
    }
}

SessionCast::~SessionCast()
{
    if (manager_) {
        // The delegate goes first, so that stopping cannot report into an object that is being
        // destroyed.
        manager_->setCastManagerDelegate(nullptr);
        if (running_)
            manager_->stopCastPack(true);
    }
}

CastHostGuard& SessionCast::guard()
{
    // Made at first use, so a session that never needs the guard does not create one; a guard
    // given to the constructor is used instead.
    if (!guard_)
        guard_ = std::make_shared<CastHostGuard>(); // the session's logind and sound server
    return *guard_;
}

// The device must not be null, since its address is read here. The earlier coordinator is dropped
// before the callbacks are replaced, so two never run side by side.
void SessionCast::makeCastManager(const std::shared_ptr<Device>& device, MonitorCallback monitor,
                                  AnsweredCallback answered)
{
    dropCastManager();
    monitor_ = std::move(monitor);
    answered_ = std::move(answered);
    manager_ = std::make_unique<CastManager>(CastReceiver {device, device->mHostIp()}, parts_());
    manager_->setCastManagerDelegate(this);
    running_ = true;
    QX_LOGI("cast coordinator made for {}", device->mHostIp());
}

void SessionCast::stopCastPack(bool cleanup)
{
    if (!manager_)
        return;
    manager_->stopCastPack(cleanup);
    // The coordinator itself stays, so its pause mark and encoder state can still be asked; the
    // cleared flag tells a later drop that the stop is done.
    running_ = false;
    // The desktop portal's session ends with the cast (the desktop's sharing indicator goes); a
    // re-cast (no cleanup) keeps it for its next attempt.
    if (const auto parts = parts_(); parts && cleanup)
        parts->endScreenCapture();
}

// Stops through the coordinator directly and without cleanup, so endScreenCapture is not reached
// and a following makeCastManager can use the capture permission already given.
void SessionCast::dropCastManager()
{
    if (!manager_)
        return;
    manager_->setCastManagerDelegate(nullptr);
    // Skipped after stopCastPack, which has already cleared the flag.
    if (running_)
        manager_->stopCastPack(false);
    running_ = false;
    manager_.reset();
}

void SessionCast::setMirrorPause(bool pause)
{
    if (manager_)
        manager_->setMirrorPause(pause);
}

bool SessionCast::getPauseMark() const { return manager_ && manager_->getPauseMark(); }

QString SessionCast::desktopHiddenReason()
{
    const auto parts = parts_();
    return parts ? parts->desktopHiddenReason() : QString();
}

// Without parts the callback still runs, at once and with a default preparation, so the caller is
// not left waiting.
void SessionCast::prepareScreenCapture(std::function<void(platform::CapturePreparation)> done)
{
    if (const auto parts = parts_())
        parts->prepareScreenCapture(std::move(done));
    else
        done({});
}

void SessionCast::sendScreenChange()
{
    if (manager_)
        manager_->sendScreenChange();
}

void SessionCast::checkExtendedDisplay(std::function<void(QString)> done)
{
    QXVirtualDisplayManager::sharedManager().checkVirtualDisplay(std::move(done));
}

void SessionCast::createVirtualDisplayAsync(double timeoutSeconds, DisplayCompletion completion)
{
    displays_(timeoutSeconds, std::move(completion));
}

QStringList SessionCast::virtualDisplayModes() const { return QXVirtualDisplayManager::modeTitles(); }

std::size_t SessionCast::virtualDisplayMode() const
{
    return QXVirtualDisplayManager::sharedManager().virtualDisplayMode();
}

void SessionCast::setVirtualDisplayMode(std::size_t index, std::function<void(bool taken)> done)
{
    QXVirtualDisplayManager::sharedManager().setVirtualDisplayMode(index, std::move(done));
}

void SessionCast::keepScreenOn() { guard().keepScreenOn(); }
void SessionCast::stopWakeTimer() { guard().stopWakeTimer(); }
std::uint32_t SessionCast::mute_on() { return guard().mute_on(); }
void SessionCast::mute_off() { guard().mute_off(); }

// The encoder is asked first: with both encoder and sound driver missing, the answer is
// NoAacLibrary. Before a coordinator exists only the driver is checked. The detail text is
// optional and stays untouched when the result is None.
SessionCastControl::SoundOff SessionCast::castSoundOff(QString* detail)
{
    const QString missing = manager_ ? manager_->soundEncoderMissing() : QString();
    if (!missing.isEmpty()) {
        if (detail)
            *detail = missing;
        return SoundOff::NoAacLibrary;
    }
    if (!guard().audioDriverRunning()) {
        if (detail)
            *detail = QStringLiteral("no sound device \"DazaZavaz\"");
        return SoundOff::NoAudioDriver;
    }
    return SoundOff::None;
}

// The coordinator is the timer's context object, so Qt drops a queued call when that coordinator
// is destroyed. The callback is captured by value: if makeCastManager runs before the event loop
// does, the old report reaches neither the old view nor the new one.
void SessionCast::monitorCallBack(const std::shared_ptr<Device>& device, std::int32_t code)
{
    // The coordinator is calling: the view hears it once that call has returned, and only while
    // this coordinator is still the one in use.
    QTimer::singleShot(0, manager_.get(), [monitor = monitor_, device, code] {
        if (monitor)
            monitor(device, code);
    });
}

// Deferred in the same way, since the session may answer by replacing the coordinator, which must
// not be destroyed inside its own call.
void SessionCast::mirrorSessionAnswered(const std::shared_ptr<Device>& device)
{
    QTimer::singleShot(0, manager_.get(), [answered = answered_, device] {
        if (answered)
            answered(device);
    });
}

} // namespace quorix
