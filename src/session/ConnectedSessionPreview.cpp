// The preview of the receiver's screen from the session: the preview button's rules (the receiver's
// state, the moderator's policy, a request to the moderator), the opening of the landscape or
// portrait window by the receiver's rotation, and the exclusion of the preview and the room camera.
#include "session/ConnectedSession.h"

#include "base/Log.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "session/TipIdentifiers.h"

namespace quorix {

namespace {

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

// A rotation outside both pairs, such as the -1 used when there is no receiver, matches neither
// test, so callers need a third branch.
bool isPortraitRotation(int64_t r) { return r == 90 || r == 270; }
bool isLandscapeRotation(int64_t r) { return r == 0 || r == 180; }

} // namespace

// The checks run in order: an open preview is only raised, then the receiver's state can refuse,
// and the moderator's policy is asked last.
void ConnectedSession::connectSucceed_ifpButtonClickAction()
{
    const auto device = currentDevice();
    if (QuorixGlobal::getIsHostPreview() >= 1) {
        const int64_t rotation = device ? device->serverRotation() : -1;
        if (isPortraitRotation(rotation))
            parts_.preview->bringToFront(true);
        else if (isLandscapeRotation(rotation))
            parts_.preview->bringToFront(false);
        else
            QX_LOGW("get server rotation error!");
        return;
    }
    if (device && device->hardCodeState() == 0) {
        refuse("IfpExitAbnormalTips", "ConfirmButton", "IfpForbid_forbid_hardCode");
        return;
    }
    if (!isSupportMasterControl_) {
        startIfpOperator(1);
        return;
    }
    // Without a receiver the value is -1 and the click does nothing, which is also why case 3 can
    // use device unchecked.
    switch (device ? device->mirrorModel() : -1) {
    case 0:
        refuse("Master_Forbid", "ConfirmButton", "cast_forbid");
        break;
    case 1:
    case 2:
        startIfpOperator(1);
        break;
    case 3:
        if (device->varsenSafetyVer()) {
            startIfpOperator(1);
        } else {
            // A timer left from an earlier request would otherwise run out on the new one. A yes
            // arrives in replyCastRequest(), which then starts the preview.
            stopInteractionTipWindowTimer();
            askModerator(9, tipid::kIfpRequest);
        }
        break;
    default:
        break;
    }
}

void ConnectedSession::startIfpOperator(int type)
{
    if (QuorixGlobal::getByomState() == 1) {
        QX_LOGI("Current device is byoming, not support ifp!");
        refuse("Byom_Exclude_Reverse", "ConfirmButton", "forbid_byomExcludeReverse");
        return;
    }
    // Until the timer clears it, mirrorControlChange() does not close the preview on a
    // mirrorControl of 0.
    isStartPreviewFlag_ = true;
    resetStartPreviewFlagTimer_.start(kPreviewFlagTime, [this] { resetStartPreviewFlag(); });
    const auto device = currentDevice();
    if (!device)
        return;
    // The window follows the receiver's rotation at this moment: 90 opens portrait, 180 landscape,
    // and an unknown value opens nothing.
    const int64_t rotation = device->serverRotation();
    if (isPortraitRotation(rotation))
        parts_.preview->openWindow(true, device->mHostIp(), type);
    else if (isLandscapeRotation(rotation))
        parts_.preview->openWindow(false, device->mHostIp(), type);
    else
        QX_LOGW("server rotation error!");
}

void ConnectedSession::bringPreviewToFront(bool portrait, bool openWhenMissing)
{
    // Raising is tried first and opening is the fallback. The fallback ignores portrait and
    // chooses by the receiver's current rotation.
    if (!parts_.preview->bringToFront(portrait) && openWhenMissing)
        startIfpOperator(1);
}

} // namespace quorix
