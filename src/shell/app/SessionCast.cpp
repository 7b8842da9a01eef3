/*
 * Runs at most one cast at a time through manager_, whose presence is the state that the button,
 * pause and screen-change calls test. Starting prepares the guard (display and sound) and then
 * makes the coordinator; stopping takes the coordinator down first and releases the guard after
 * it. The button, a reset, a disconnect, a lost link and the destructor all end in the same
 * stopCast(), which does nothing when no cast runs.
 */
#include "SessionCast.h"

#include "DataManage.h"
#include "Device.h"
#include "Log.h"
#include "QuorixGlobal.h"
#include "manager/CastHostGuard.h"
#include "manager/ReceiverCastParts.h"

#include <QTimer>

namespace quorix {

SessionCast::SessionCast(PartsSource parts, std::shared_ptr<CastHostGuard> guard)
    : parts_(parts ? std::move(parts) : PartsSource([] { return std::make_shared<ReceiverCastParts>(); }))
    , guard_(std::move(guard))
{
}

SessionCast::~SessionCast() { stopCast(); }

bool SessionCast::isMirroring() const { return manager_ != nullptr; }

void SessionCast::startCastOperator(int /*sender*/)
{
    if (manager_)
        stopCast();
    else
        startCast();
}

void SessionCast::resetCastStaus(bool, bool, bool) { stopCast(); }

void SessionCast::stopForDisconnect() { stopCast(); }

void SessionCast::sendScreenChange()
{
    if (manager_)
        manager_->sendScreenChange();
}

void SessionCast::setPaused(bool pause)
{
    // The coordinator and the global flag change together; without a cast neither is touched.
    if (!manager_)
        return;
    manager_->setMirrorPause(pause);
    QuorixGlobal::setIsPauseCast(pause);
}

bool SessionCast::isPaused() const { return manager_ && manager_->getPauseMark(); }

void SessionCast::monitorCallBack(const std::shared_ptr<Device>&, std::int32_t mirrorStatusCode)
{
    if (mirrorStatusCode == MIRROR_SOCKET_CONNECT_SUCCESS)
        return;
    QX_LOGW("cast ended by the receiver's link: {}", mirrorStatusCode);
    // The coordinator is calling: it is stopped once its call has returned.
    QTimer::singleShot(0, &context_, [this] { stopCast(); });
}

void SessionCast::startCast()
{
    const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
    // Nothing has been changed yet at this point, so the early return leaves no state to undo.
    if (!device || device->mHostIp().isEmpty()) {
        QX_LOGW("cast not started: no connected receiver");
        return;
    }
    if (!guard_)
        guard_ = std::make_shared<CastHostGuard>(); // the session's logind and sound server
    guard_->keepScreenOn();
    QuorixGlobal::setDefaultAudioId(guard_->mute_on());
    QuorixGlobal::setIsPauseCast(false);
    manager_ = std::make_unique<CastManager>(CastReceiver {device, device->mHostIp()}, parts_());
    manager_->setCastManagerDelegate(this);
    QuorixGlobal::setIsCasting(true);
    QX_LOGI("cast started to {}", device->mHostIp());
}

void SessionCast::stopCast()
{
    if (!manager_)
        return;
    // Emptying manager_ first makes isMirroring() false at once, so a stopCast() that arrives
    // during the teardown returns early.
    auto manager = std::move(manager_);
    // Without a delegate the teardown does not report back into monitorCallBack() and queue
    // another stop.
    manager->setCastManagerDelegate(nullptr);
    manager->stopCastPack(true);
    manager.reset();
    guard_->mute_off();
    guard_->stopWakeTimer();
    QuorixGlobal::setIsPauseCast(false);
    QuorixGlobal::setIsCasting(false);
    QX_LOGI("cast stopped");
}

} // namespace quorix
