// The session's road from the cast button to a running cast and back: the screen-recording check,
// the moderator's policy, the cast source (main screen or extended virtual display), the start with
// the display kept awake and the sound on the virtual audio driver, pause and resume, full screen on
// the receiver, and the stop that gives everything back. All on the main thread.
#include "session/ConnectedSession.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "base/BuildInfo.h"
#include "session/ConnectedSessionView.h"
#include "session/TipIdentifiers.h"

#include "platform/api/PermissionStore.h"
#include "platform/api/PlatformInfo.h"

namespace quorix {

namespace {

// Looked up afresh at each use, because a callback may arrive after the connection has changed.
// The result can be null, so whoever uses it tests it first.
std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

} // namespace

// Takes localization keys, not finished text, and looks both up here. The identifier goes to the
// tip untranslated. askModerator also comes through here, so this shows pending requests as well
// as refusals.
void ConnectedSession::refuse(const char* textKey, const char* buttonKey, const char* identifier)
{
    view_.closeRequestWindow();
    view_.creatWarnWindow(localized(QString::fromLatin1(textKey)), localized(QString::fromLatin1(buttonKey)),
                          QString::fromLatin1(identifier));
}

void ConnectedSession::startRequestTimer()
{
    // The cast request and the full-screen request share this one timer, so a later request begins
    // a new 11 s wait for both.
    interactionTipWindowTimer_.start(kRequestTimeout, [this] { closeInteractionTipWindow(); });
}

void ConnectedSession::askModerator(int32_t requestType, const char* identifier)
{
    // The request goes out first, then the tip appears, then the wait begins. Nothing is started
    // here: this returns at once and the moderator's answer comes in separately.
    ConnectManage::sharedConnectManage().requestCast(requestType);
    // Nothing is refused at this point. The helper is used because the invitation window must
    // close here too, and the button offers to cancel where a refusal has one to confirm.
    refuse("Master_Request", "CancelButton", identifier);
    startRequestTimer();
}

// ---- the cast button ----------------------------------------------------------------------------------

void ConnectedSession::castActionPack()
{
    // Any source other than 0 takes the extended-display road, which runs its own check and does
    // not call prepareScreenCapture.
    if (QuorixGlobal::getCastSourceType() != 0) {
        castExtendedDisplayAction();
        return;
    }
    // A main screen whose capture would miss the desktop's windows: say so before anything goes
    // to the receiver or its moderator.
    const QString hidden = parts_.cast->desktopHiddenReason();
    // An empty reason means that nothing is hidden and the press may go on.
    if (!hidden.isEmpty()) {
        QX_LOGW("cast refused: {}", hidden);
        refuse("Cast_WaylandDesktop", "ConfirmButton", "cast_waylandDesktop");
        return;
    }
    // The flag is shared with castExtendedDisplayAction, so while either question is open, a press
    // on either road is dropped and no second one is asked.
    if (preparingCapture_) {
        QX_LOGI("the screen is still being asked for: the press does nothing");
        return;
    }
    // On a Wayland desktop the system's dialog stands for the screen-recording permission; no
    // portal answering closes the road as an X capture of a Wayland desktop did.
    preparingCapture_ = true;
    // The answer may come after the session is gone. The callback holds only a weak reference and
    // tests it before touching any member; as everything runs on the main thread, the session
    // cannot vanish between that test and the work after it.
    std::weak_ptr<int> alive = alive_;
    parts_.cast->prepareScreenCapture([this, alive](platform::CapturePreparation prepared) {
        if (!alive.lock())
            return;
        // Cleared before the outcome is looked at, so that every outcome, refusals included,
        // leaves the button usable again.
        preparingCapture_ = false;
        using Outcome = platform::CapturePreparation::Outcome;
        // Granted and Ready both go on and differ only in the argument: after Granted the
        // permission check is skipped, because the user has just agreed in the dialog, while after
        // Ready it still has to run.
        switch (prepared.outcome) {
        case Outcome::Unavailable:
            QX_LOGW("cast refused: {}", prepared.reason);
            refuse("Cast_WaylandDesktop", "ConfirmButton", "cast_waylandDesktop");
            return;
        case Outcome::Refused:
            QX_LOGI("the screen was not shared in the system's dialog: {}", prepared.reason);
            showScreenRecordingPrompt();
            return;
        case Outcome::Granted:
            continueCastAction(false);
            return;
        case Outcome::Ready:
            continueCastAction(true);
            return;
        }
    });
}

void ConnectedSession::castExtendedDisplayAction()
{
    // A desktop that cannot be extended says so before anything goes to the receiver or its
    // moderator: there is nothing to move windows onto, so nothing of use to cast.
    if (preparingCapture_) {
        QX_LOGI("the extended display is still being asked for: the press does nothing");
        return;
    }
    // Set before the call, so that it is already up if the check answers at once; the callback is
    // what lowers it.
    preparingCapture_ = true;
    std::weak_ptr<int> alive = alive_;
    parts_.cast->checkExtendedDisplay([this, alive](const QString& reason) {
        if (!alive.lock())
            return;
        preparingCapture_ = false;
        if (!reason.isEmpty()) {
            QX_LOGW("extended cast refused: {}", reason);
            refuse("Cast_ExtendedDisplayUnavailable", "ConfirmButton", "cast_extendedDisplayUnavailable");
            return;
        }
        // The check covered only whether the desktop can be extended, so the screen-recording
        // permission is still to be tested. The virtual display itself is made later, in
        // startCastOperator.
        continueCastAction(true);
    });
}

void ConnectedSession::continueCastAction(bool checkScreenRecording)
{
    // With false the permission is not even queried, so no prompt can appear. When the check fails
    // it has already done any prompting, and the press ends here.
    if (checkScreenRecording && !screenRecordingJudgePack())
        return;
    // The panel is made before the preview and policy checks, so it is made even when the press
    // then ends in a tip or a request.
    view_.makeCastPanel();

    if (QuorixGlobal::getIsHostPreview() > 0) {
        refuse("ForbidIFPWithCast", "ConfirmButton", "forbid_ifpWithCast");
        return;
    }
    // Without master control no moderator policy applies, so the receiver's mode is not read and
    // the cast toggles directly.
    if (!isSupportMasterControl_) {
        startCastOperator(1);
        return;
    }
    const auto device = currentDevice();
    // With no receiver the mode is -1, which falls to the default branch: the press is logged and
    // nothing starts.
    const int64_t mode = device ? device->sendfileModel() : -1;
    switch (mode) {
    case 0:
        refuse("Master_Forbid", "ConfirmButton", "cast_forbid");
        break;
    case 1:
        startCastOperator(1);
        break;
    // The moderator must agree first. Request type 7 asks for a cast; full screen uses 8 through
    // the same call.
    case 2:
        askModerator(7, tipid::kCastRequest);
        break;
    // The press only enters the waiting room. If a cast starts later, startMirror leaves the room
    // with the value 1.
    case 4:
        enterWaitingRoomStatePack();
        break;
    default:
        QX_LOGI("cast mode {} of the moderator: the press does nothing", mode);
        break;
    }
}

// ---- screen-recording permission ----------------------------------------------------------------

bool ConnectedSession::screenRecordingJudgePack()
{
    auto& permissions = platform::PermissionStore::shared();
    // Systems before 10.15 have no such permission, so they pass without a query.
    if (platform::PlatformInfo::below(10, 15) || permissions.isGranted(platform::Permission::ScreenRecording))
        return true;
    // The first refused press returns false without a window and uses up the flag, in the stored
    // settings as well as in the member. A second press that is still not permitted gets the
    // prompt.
    if (isRsFirstTime_) {
        UserDefaults::standard().setValue("rsAskFirstTime", 0);
        isRsFirstTime_ = false;
        QX_LOGI("before request screen cap permission...");
        // There is no system prompt to raise here: the stand-in asks nothing and grants nothing.
        return false;
    }
    showScreenRecordingPrompt();
    return false;
}

void ConnectedSession::showScreenRecordingPrompt()
{
    // The localized title carries the placeholder %@, which QString::arg would not fill, so it is
    // replaced by hand.
    const QString title = QXLocalized("GetPermission_Title_CaptureScreen")
                              .replace(QLatin1String("%@"), QStringLiteral(QUORIX_BUNDLE_NAME));
    view_.creatGetPermissionWindow(title, QXLocalized("GetPermission_Text"), QStringLiteral("getPermission_captureScreen"));
}

// ---- start ----------------------------------------------------------------------------------------------

void ConnectedSession::startCastOperator(int /*sender*/)
{
    // Tested before the start guard below, because hasRequestedMirror_ stays set while a cast runs
    // and would otherwise block the stop. The two false arguments leave the main window where it
    // is and keep the waiting room.
    if (isMirroring()) {
        resetCastStaus(true, false, false);
        return;
    }
    if (hasRequestedMirror_) {
        QX_LOGI("a cast start is already under way");
        return;
    }
    const int64_t source = QuorixGlobal::getCastSourceType();
    QX_LOGI("user click btn to start mirror---- virtual cast = {}", source);
    // Raised before the display is asked for, so that a press during the wait of up to 5 s does
    // not start a second cast. A failed start lowers it again, and so does the stop in
    // resetCastStaus.
    hasRequestedMirror_ = true;
    if (source != 1) {
        startMirror(currentDevice());
        return;
    }
    std::weak_ptr<int> alive = alive_;
    parts_.cast->createVirtualDisplayAsync(kVirtualDisplayTimeoutSeconds, [this, alive](bool success, const QString& error) {
        if (!alive.lock())
            return;
        if (deviceAckTimeout_) {
            // The session ended while the display was being made: no cast for whoever is connected now.
            QX_LOGI("virtual display ready after the disconnect: no cast started");
            hasRequestedMirror_ = false;
            return;
        }
        if (success) {
            QX_LOGI("--virtual display create success!!!!!!!---");
            // The receiver is read now, not when the button was pressed. It may be null by this
            // time, which startMirror handles.
            startMirror(currentDevice());
        } else {
            QX_LOGE("--virtual display create failed: {}", error.toStdString());
            hasRequestedMirror_ = false;
        }
    });
}

void ConnectedSession::startMirror(const std::shared_ptr<Device>& device)
{
    if (!device || device->mHostIp().isEmpty()) {
        QX_LOGW("startMirror without a connected receiver: nothing started");
        // Without this the next press would be taken for a start still under way and ignored.
        hasRequestedMirror_ = false;
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // The coordinator must exist before the pause below can be applied to it. Both callbacks carry
    // the same guard, since they may be called after the session has gone.
    parts_.cast->makeCastManager(
        device,
        [this, alive](const std::shared_ptr<Device>& d, int32_t code) {
            if (alive.lock())
                monitorCallBack(d, code);
        },
        [this, alive](const std::shared_ptr<Device>& d) {
            if (alive.lock())
                mirrorSessionAnswered(d);
        });
    // A re-cast of a paused cast stays paused: the panel still says so and the remote control obeys it.
    if (QuorixGlobal::getIsPauseCast())
        parts_.cast->setMirrorPause(true);
    keepScreenOn();
    // Must come before the next line: mute_on fills defaultAudioId_, which is then published
    // globally.
    mute_on();
    QuorixGlobal::setDefaultAudioId(defaultAudioId_);
    // A re-cast runs without a press from the user, so the main window stays as it is.
    if (!QuorixGlobal::getIsRecasting())
        view_.miniaturizeMainWindow();
    isCast_ = true;
    QuorixGlobal::setIsCasting(true);
    view_.showCastPanel();
    QX_LOGI("<startMirror> change view");
    // Comes after the panel is shown, because the tip is placed in that panel.
    sayWhenSoundIsOff();
    updateWaitingRoomRelateUI(false);
    exitWaitingRoomStatePack(1);
}

// The picture is cast all the same; the user is told once, in the panel and the log, why there is
// no sound and what brings it.
void ConnectedSession::sayWhenSoundIsOff()
{
    QString detail;
    // The call also fills `detail`, which goes only to the log. With the sound available the tip
    // is set to empty, so that one from an earlier cast does not linger.
    switch (parts_.cast->castSoundOff(&detail)) {
    case SessionCastControl::SoundOff::None:
        view_.setCastPanelSoundOffTip({});
        return;
    case SessionCastControl::SoundOff::NoAacLibrary:
        QX_LOGW("casting the picture without sound: the AAC encoder libfdk-aac.so.2 is not installed (package "
                "libfdk-aac2, Debian non-free): {}", detail.toStdString());
        view_.setCastPanelSoundOffTip(QXLocalized("Cast_SoundOff_NoAacLibrary"));
        return;
    case SessionCastControl::SoundOff::NoAudioDriver:
        QX_LOGW("casting the picture without sound: the virtual audio driver quorix-dazazavaz is not running: {}",
                detail.toStdString());
        view_.setCastPanelSoundOffTip(QXLocalized("Cast_SoundOff_NoAudioDriver"));
        return;
    }
}

// ---- the camera bridge ---------------------------------------------------------------------

void ConnectedSession::cast_byomBtnClickOperator() { byomBtnClickPack(); }

void ConnectedSession::byomBtnClickPack()
{
    // The preview and the camera exclude each other; startIfpOperator holds the other half of this
    // rule.
    if (QuorixGlobal::getIsHostPreview() >= 1) {
        QX_LOGI("Current device is previewing, not support byom!");
        view_.creatWarnWindow(QXLocalized("Byom_Exclude_Reverse"), QXLocalized("ConfirmButton"),
                              QStringLiteral("forbid_byomExcludeReverse"));
        return;
    }
    const auto device = currentDevice();
    if (!device || device->unSupportBYom())
        return;
    // From 12.3 on the camera extension has to be installed first. Until then the press shows the
    // approval text and leaves the camera state alone.
    if (platform::PlatformInfo::atLeast(12, 3) && !QuorixGlobal::getIsCamExInstalled()) {
        view_.showApproveCamTip(parts_.camera->approvalText());
        return;
    }
    // The button toggles by what the bridge reports, not by the stored state. The global state
    // follows: 1 open, 0 closed, and -1 when byomStatusChangedEvent finds the camera unavailable.
    if (parts_.camera->isBYOMCameraRuning()) {
        parts_.camera->teardownCam();
        view_.setByomButtonsImage(QStringLiteral("ic_camera_close"), std::nullopt);
        parts_.camera->closeBYOM(true, true);
        parts_.camera->quitBYOM();
        QuorixGlobal::setByomState(0);
    } else {
        parts_.camera->setupCam();
        view_.setByomButtonsImage(QStringLiteral("ic_camera_open"), std::nullopt);
        parts_.camera->openBYOM(true, true);
        QuorixGlobal::setByomState(1);
    }
}

void ConnectedSession::byomStatusChangedEvent(int32_t allowed, int32_t available)
{
    QX_LOGI("---------------byom status changed: allowd:{}, cameraAvalibale:{}", allowed, available);
    const auto device = currentDevice();
    // Both values are compared with the last ones kept, which begin at -1, so a repeated report
    // does nothing. Availability is handled first because the permission step below depends on it.
    if (available != currentIsServerCameraAvaliable_) {
        currentIsServerCameraAvaliable_ = available;
        if (available == -1 || available == 0) {
            view_.setByomButtonsImage(QStringLiteral("ic_camera_disable"), false);
            QuorixGlobal::setByomState(-1);
            if (parts_.camera->isBYOMCameraRuning()) {
                parts_.camera->closeBYOM(true, false);
                parts_.camera->quitBYOM();
            }
            if (device)
                parts_.camera->startBYOM(device->mHostIp());
        } else if (available == 1) {
            view_.setByomButtonsImage(QStringLiteral("ic_camera_close"), true);
            QuorixGlobal::setByomState(0);
        }
    }
    // While the camera is unavailable a change of permission is not recorded, so it still counts
    // later. After (1, 1), a report of (0, 0) leaves the kept permission at 1; a following (0, 1)
    // then differs from it and closes the bridge.
    if (currentIsServerCameraAvaliable_ > 0 && allowed != currentIsServerByomAlled_) {
        currentIsServerByomAlled_ = allowed;
        if (allowed == -1 || allowed == 0) {
            parts_.camera->teardownCam();
            view_.setByomButtonsImage(QStringLiteral("ic_camera_close"), std::nullopt);
            parts_.camera->closeBYOM(true, true);
            parts_.camera->quitBYOM();
            QuorixGlobal::setByomState(0);
            if (device)
                parts_.camera->startBYOM(device->mHostIp());
        }
    }
}

// ---- this computer while casting -------------------------------------------------------------------------

void ConnectedSession::keepScreenOn() { parts_.cast->keepScreenOn(); }
void ConnectedSession::stopWakeTimer() { parts_.cast->stopWakeTimer(); }
void ConnectedSession::mute_on() { defaultAudioId_ = parts_.cast->mute_on(); }
void ConnectedSession::mute_off() { parts_.cast->mute_off(); }

// ---- stop ---------------------------------------------------------------------------------------------------

void ConnectedSession::endCastState(bool cleanup)
{
    // Each step here has its counterpart in startMirror: the flags, the coordinator, the sound
    // output and the keep-awake. Anything new taken there has to be given back here.
    isCast_ = false;
    parts_.cast->stopCastPack(cleanup);
    mute_off();
    stopWakeTimer();
    QuorixGlobal::setIsCasting(false);
}

void ConnectedSession::showOwnViewInWindow(const char* logLine)
{
    if (deviceAckTimeout_)
        return; // the disconnect hands the window to the device list
    view_.showSessionView();
    QX_LOGI("{}", logLine);
}

void ConnectedSession::resetCastStaus(bool /*clear*/, bool winFront, bool exitWait)
{
    // Only a running cast is undone, so a repeated stop skips this block. Leaving the waiting room
    // stands outside it, because a user can be waiting with no cast running.
    if (isMirroring()) {
        QX_LOGI("enter cast_stopCastOperator to stop mirror....");
        hasRequestedMirror_ = false;
        endCastState(true);
        isInviteCast_ = false;
        showOwnViewInWindow("<cast_stopCastOperator> change view");
        if (!deviceAckTimeout_ && winFront)
            view_.showAndActivateMainWindow();
        // startMirror reads this flag, so left set it would make the next cast begin paused.
        QuorixGlobal::setIsPauseCast(false);
    }
    const auto device = currentDevice();
    // A wait status of 1 means the user is in the waiting room; the 0 passed on says that no cast
    // was started.
    if (exitWait && device && device->waitStaus() == 1)
        exitWaitingRoomStatePack(0);
}

// ---- pause ---------------------------------------------------------------------------------------------------

void ConnectedSession::cast_pauseCastOperator()
{
    if (const auto device = currentDevice(); device && device->waitStaus() == 1) {
        view_.creatWarnWindow(QXLocalized("Master_Forbid"), QXLocalized("ConfirmButton"),
                              QStringLiteral("pauseCast_waitingRoom_forbid"));
        return;
    }
    pauseResumeCast();
}

void ConnectedSession::pauseResumeCast()
{
    // With no cast running this resumes the coordinator kept from the last cast, if any.
    const bool pause = isMirroring() && !parts_.cast->getPauseMark();
    // A running cast flips: unpaused gives true, paused gives false.
    parts_.cast->setMirrorPause(pause);
    QX_LOGI("cast {}", pause ? "paused" : "resumed");
}

// ---- full screen on the receiver ------------------------------------------------------------------------

void ConnectedSession::cast_fullScreenOperator()
{
    const auto device = currentDevice();
    if (!device)
        return;
    const int32_t policy = device->sendfileModel();
    const int32_t castStatus = device->castStatus();
    QX_LOGI("full screen asked: policy {}, cast status {}", policy, castStatus);
    // Within each permitting policy the cast status picks the action: 1 starts full screen, 2 ends
    // it, and any other value does nothing. Policy 4 acts like 1 here, whereas for the cast button
    // it leads to the waiting room.
    switch (policy) {
    case 0:
        refuse("Master_Forbid", "ConfirmButton", "fullScreen_forbid");
        break;
    case 1:
    case 4:
        if (castStatus == 1)
            startFullScreenOperator();
        else if (castStatus == 2)
            stopFullScreenOperator();
        break;
    case 2:
        // Only entering full screen waits for the moderator; leaving it is done at once. The tip
        // is created directly instead of through refuse, so this code does not close an invitation
        // window.
        if (castStatus == 1) {
            view_.creatWarnWindow(QXLocalized("Master_Request"), QXLocalized("CancelButton"),
                                  QString::fromLatin1(tipid::kFullScreenRequest));
            startFullScreenOperator();
            startRequestTimer(); // replaces a running request timer
        } else if (castStatus == 2) {
            stopFullScreenOperator();
        }
        break;
    default:
        break;
    }
}

// The same message serves both cases. Under policy 2 the caller adds the tip and the time-out
// around it.
void ConnectedSession::startFullScreenOperator() { ConnectManage::sharedConnectManage().requestCast(8); }

void ConnectedSession::stopFullScreenOperator() { ConnectManage::sharedConnectManage().exitFullscreen(); }

} // namespace quorix
