// The session's answers to what the receiver and its moderator do: policy and state changes, answers
// to the user's requests and their time-out, invitations, file offers, the waiting room and the
// receiver's disconnect. All on the main thread; what a handler changes in the windows it changes
// after it has returned.
#include "session/ConnectedSession.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "session/ConnectedSessionView.h"
#include "session/TipIdentifiers.h"

namespace quorix {

namespace {

// Read afresh inside each deferred block, since the receiver can change or go away between the
// event and the block. Callers test the result for null.
std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

bool previewOpen() { return QuorixGlobal::getIsHostPreview() != 0; }

bool is(const QString& identifier, const char* name) { return identifier == QLatin1String(name); }

} // namespace

// ---- policy and state ---------------------------------------------------------------------------

void ConnectedSession::castModelChange(int32_t policy)
{
    // The stored policy still has to be the old one when the waiting room is tested, so the new
    // one is written last. The new value is not compared: a receiver waiting under policy 4 leaves
    // the waiting room even if 4 arrives again.
    later([this, policy] {
        const auto device = currentDevice();
        if (!device)
            return;
        if (device->sendfileModel() == 4 && device->waitStaus() == 1)
            exitWaitingRoomStatePack(0);
        device->setSendfileModel(policy);
    });
}

// Brings the panel's full-screen button in line with multiScreenModel, and touches it only when
// its visibility has to change. Model 1 hides it for any receiver; another model shows it again
// unless the server type is 2 or rxType is 1.
void ConnectedSession::multiScreenChange()
{
    if (!isMirroring())
        return;
    const auto device = currentDevice();
    if (!device || !view_.hasCastPanel())
        return;
    const bool shown = view_.isCastPanelFullScreenVisible();
    if (device->multiScreenModel() == 1 && shown)
        view_.setCastPanelFullScreenVisible(false);
    else if (device->multiScreenModel() != 1 && !shown && QuorixGlobal::getServerType() != 2 && device->rxType() != 1)
        view_.setCastPanelFullScreenVisible(true);
}

void ConnectedSession::castStatusChange()
{
    later([this] {
        const auto device = currentDevice();
        // With no current receiver the button falls back from its cancel look to the normal one.
        if (view_.hasCastPanel())
            view_.setCastPanelFullScreenCancelLook(device && device->castStatus() == 2);
        multiScreenChange();
    });
}

void ConnectedSession::tvMirrorModelChange()
{
    // Policy 2 leaves an open preview alone and only posts a notice when annotation is on. Policy
    // 0 takes the preview away and tells the user why.
    later([this] {
        const auto device = currentDevice();
        if (!device)
            return;
        if (device->mirrorModel() == 2 && QuorixGlobal::getIsAnnotation()) {
            NotificationCenter::defaultCenter().post(notification::mirrorModeBecomeOnlyView);
        } else if (device->mirrorModel() == 0 && QuorixGlobal::getIsHostPreview() == 1) {
            parts_.preview->closeLandscapeWindow();
            parts_.preview->closePortraitWindow();
            refuse("Master_Forbid", "ConfirmButton", "cast_isIfp_forbid");
        }
    });
}

// The receiver switches the preview on with 1 and off with 0. Two short-lived flags damp this:
// isExitPreviewFlag_ stops a preview that has just closed from reopening, and isStartPreviewFlag_
// stops one that has just been started from being closed.
void ConnectedSession::mirrorControlChange()
{
    later([this] {
        const auto device = currentDevice();
        if (!device)
            return;
        if (device->mirrorControl() == 1 && !previewOpen() && !isExitPreviewFlag_ && !isNeedEnterPreview_) {
            // Set before either branch, so that a repeated 1 is ignored while the first is being
            // handled. Without a cast the preview starts at once and the flag is cleared here;
            // with one, the cast has to stop first and the flag stays set beyond this method.
            isNeedEnterPreview_ = true;
            if (!isMirroring()) {
                startIfpOperator(2);
                isNeedEnterPreview_ = false;
            } else {
                stopCastOperatorForMirrorControl();
            }
        } else if (device->mirrorControl() == 0 && previewOpen() && !isStartPreviewFlag_) {
            parts_.preview->closeLandscapeWindow();
            parts_.preview->closePortraitWindow();
        }
    });
}

void ConnectedSession::replyClientInfo()
{
    later([this] {
        showDeviceName();
        const auto device = currentDevice();
        // The button is hidden only when a receiver reports that it cannot be mirrored; with no
        // current receiver it is shown.
        view_.showPreviewButton(!(device && device->unnSupportMirror()));
    });
}

void ConnectedSession::reportInfo()
{
    later([this] {
        showDeviceName();
        if (const auto device = currentDevice())
            serverRotationChangedOperatePack(device->serverRotation());
    });
}

// Swaps the preview window for the one that fits the new rotation. Going from 0 to 90, for
// example, closes the landscape window, and after the delay bringPreviewToFront(true, true) finds
// no portrait window and opens one. Without an open preview a rotation does nothing.
void ConnectedSession::serverRotationChangedOperatePack(int64_t rotation)
{
    QX_LOGI("here enter server rotation change:{}", rotation);
    if (!previewOpen())
        return;
    auto& preview = *parts_.preview;
    if (rotation == 0 || rotation == 180) {
        if (preview.hasPortraitWindow())
            preview.closePortraitWindow();
        laterBy(kRotationSwitchDelay, [this] { bringPreviewToFront(false, true); });
    } else if (rotation == 90 || rotation == 270) {
        if (preview.hasLandscapeWindow())
            preview.closeLandscapeWindow();
        laterBy(kRotationSwitchDelay, [this] { bringPreviewToFront(true, true); });
    } else {
        QX_LOGW("get server rotation error!");
    }
}

// Unlike a rotation change, this only raises a window that already exists and never opens one.
// With no receiver the rotation is -1, which ends in the warning.
void ConnectedSession::judgeIfpReconnect()
{
    if (!previewOpen())
        return;
    const auto device = currentDevice();
    const int64_t rotation = device ? device->serverRotation() : -1;
    if (rotation == 90 || rotation == 270)
        bringPreviewToFront(true, false);
    else if (rotation == 0 || rotation == 180)
        bringPreviewToFront(false, false);
    else
        QX_LOGW("judgeIfpReconnect get server rotation error!");
}

void ConnectedSession::ifpWindowWillClose()
{
    // The notice comes 0.1 s after a window began to close, and that window is gone by then. A
    // preview open now was opened since: it is not the one that closed, and stays with its state.
    if (parts_.preview->hasLandscapeWindow() || parts_.preview->hasPortraitWindow()) {
        QX_LOGI("ifpWindowWillClose of an earlier preview window: the open one stays");
        return;
    }
    parts_.preview->dropWindows();
    // For kPreviewFlagTime after the close, mirrorControlChange() ignores a receiver that still
    // reports 1; otherwise the preview the user just closed would come straight back.
    isExitPreviewFlag_ = true;
    resetExitPreviewFlagTimer_.start(kPreviewFlagTime, [this] { isExitPreviewFlag_ = false; });
    QuorixGlobal::setIsHostPreview(0);
}


// ---- the user's requests and the moderator's answers -------------------------------------------

void ConnectedSession::iniativeCancelRequest(const QString& identifier)
{
    interactionTipWindowTimer_.stop();
    if (is(identifier, tipid::kCastRequest))
        isCancelCast_ = true;
    else if (is(identifier, tipid::kIfpRequest))
        isCancelIfp_ = true;
    else if (is(identifier, tipid::kFullScreenRequest))
        isCancelFullScreen_ = true;
    else if (is(identifier, tipid::kFileShareRequest))
        isCancelShareFile_ = true;
    ConnectManage::sharedConnectManage().cancelCast();
}

void ConnectedSession::replyCastRequest(int64_t answer)
{
    interactionTipWindowTimer_.stop();
    // Read now and captured by value, because the tip window may show something else by the time
    // the deferred block runs.
    const QString identifier = view_.warnWindowIdentifier();
    // A request the user withdrew stays withdrawn, whatever the moderator answers afterwards.
    const bool withdrawn = (is(identifier, tipid::kCastRequest) && isCancelCast_)
        || (is(identifier, tipid::kIfpRequest) && isCancelIfp_)
        || (is(identifier, tipid::kFullScreenRequest) && isCancelFullScreen_)
        || (is(identifier, tipid::kFileShareRequest) && isCancelShareFile_);
    // All four marks are cleared with the first answer, whichever request it belongs to, so an old
    // withdrawal cannot swallow the answer to a later request.
    isCancelCast_ = isCancelIfp_ = isCancelFullScreen_ = isCancelShareFile_ = false;
    if (withdrawn) {
        QX_LOGI("replyCastRequest {} for the withdrawn request \"{}\" ignored", answer, identifier.toStdString());
        return;
    }
    later([this, answer, identifier] {
        // 1 is a yes and carries out what the tip asked for, 0 is a refusal and 2 the moderator's
        // time-out. For full screen a yes just closes the tip here. Other values change nothing,
        // though the local timer has already been stopped.
        if (answer == 1) {
            if (is(identifier, tipid::kCastRequest)) {
                view_.closeWarnWindow();
                startCastOperator(1);
            } else if (is(identifier, tipid::kIfpRequest)) {
                view_.closeWarnWindow();
                startIfpOperator(1);
            } else if (is(identifier, tipid::kFullScreenRequest)) {
                view_.closeWarnWindow();
            } else if (is(identifier, tipid::kFileShareRequest)) {
                view_.closeWarnWindow();
                NotificationCenter::defaultCenter().post(notification::shareFileItemsPack);
            }
        } else if (answer == 0) {
            refuse("Master_Reject", "ConfirmButton", "cast_rejected");
        } else if (answer == 2) {
            refuse("Master_Timeout", "ConfirmButton", "cast_timeout");
        }
    });
}

// The local time-out, for when no answer came. It reports a time-out only if the tip still shows
// that request, the user has not withdrawn it and, except for file sharing, its result is not
// there yet: no cast running, no preview window open, or castStatus still 1.
void ConnectedSession::closeInteractionTipWindow()
{
    const QString identifier = view_.warnWindowIdentifier();
    const auto device = currentDevice();
    if (!isCast_ && !isCancelCast_ && is(identifier, tipid::kCastRequest))
        refuse("Master_Timeout", "ConfirmButton", "cast_timeout");
    else if (!parts_.preview->hasLandscapeWindow() && !parts_.preview->hasPortraitWindow() && !isCancelIfp_
             && is(identifier, tipid::kIfpRequest))
        refuse("Master_Timeout", "ConfirmButton", "cast_timeout");
    else if (device && device->castStatus() == 1 && !isCancelFullScreen_ && is(identifier, tipid::kFullScreenRequest))
        refuse("Master_Timeout", "ConfirmButton", "cast_timeout");
    else if (!isCancelShareFile_ && is(identifier, tipid::kFileShareRequest))
        refuse("Master_Timeout", "ConfirmButton", "fileShare_timeout");
}

void ConnectedSession::replySafeModeCastRequest(const QVariantMap& message)
{
    later([this, message] {
        // A missing reply key reads as 0 and so counts as a refusal, but a missing castType also
        // reads as 0 and fails the test for 9, the type the preview request is sent with. An empty
        // message therefore closes nothing.
        if (message.value(QStringLiteral("replySafeModeCastRequest")).toLongLong() != 0
            || message.value(QStringLiteral("castType")).toLongLong() != 9 || !previewOpen())
            return;
        parts_.preview->closeLandscapeWindow();
        parts_.preview->closePortraitWindow();
        refuse("Master_Reject", "ConfirmButton", "safeMode_ifpDeny");
    });
}

// ---- invitations ------------------------------------------------------------------------------------

void ConnectedSession::accepted(int answer)
{
    if (inviteAnswersModerator_)
        ConnectManage::sharedConnectManage().AcceptedCast(answer);
}

void ConnectedSession::inviteCast(const QString& value)
{
    const QString text = QXLocalized("Master_InviteCastText").arg(value);
    later([this, text] { startInviteFlow(text, true); });
}

void ConnectedSession::startInviteFlow(const QString& text, bool fromModerator)
{
    // Has to come first, since each accepted() call below and the later time-out depend on it.
    inviteAnswersModerator_ = fromModerator;
    if (!screenRecordingJudgePack()) {
        accepted(0);
        return;
    }
    // "true" accepts without asking: the answer goes out before the cast starts. "false" puts the
    // question to the user and starts the time-out that answers for them.
    const QString setting = UserDefaults::standard().string(QStringLiteral("QuorixMacClientAutoAccept"));
    if (setting == QLatin1String("true")) {
        isInviteCast_ = true;
        view_.closeSettingsMenu();
        accepted(1);
        confirmInviteCast();
    } else if (setting == QLatin1String("false")) {
        view_.closeWarnWindow();
        view_.creatRequestWindow(text, QString::fromLatin1(tipid::kServerInviteCast), fromModerator);
        requestInteractionTipWindowTimer_.start(kInviteTimeout, [this] { closeRequestInteractionTipWindow(); });
    }
}

void ConnectedSession::confirmInviteCast()
{
    isInviteCast_ = true;
    // Stopped before anything else can return, or the time-out could still answer 2 to an
    // invitation already accepted.
    requestInteractionTipWindowTimer_.stop();
    // A cast that already runs goes on: starting again would stop it.
    if (isMirroring()) {
        QX_LOGI("invitation accepted while casting: the cast goes on");
        return;
    }
    view_.makeCastPanel();
    // The cast takes the place of the preview, so both windows are closed before it starts.
    if (parts_.preview->hasLandscapeWindow())
        parts_.preview->closeLandscapeWindow();
    if (parts_.preview->hasPortraitWindow())
        parts_.preview->closePortraitWindow();
    startCastOperator(1);
}

void ConnectedSession::cancelInviteCast() { requestInteractionTipWindowTimer_.stop(); }

// The invitation was taken back, so its window goes without any answer. The identifier is checked
// because the request window also serves other questions, which must stay open.
void ConnectedSession::cancelCastInvite()
{
    later([this] {
        if (!is(view_.requestWindowIdentifier(), tipid::kServerInviteCast) || !view_.isRequestWindowVisible())
            return;
        view_.closeRequestWindow();
        view_.resetRequestButtonTitles();
        requestInteractionTipWindowTimer_.stop();
    });
}

// Nobody answered in time: the window closes and 2 is sent, unless a cast is running by then.
void ConnectedSession::closeRequestInteractionTipWindow()
{
    if (!is(view_.requestWindowIdentifier(), tipid::kServerInviteCast) || !view_.isRequestWindowVisible())
        return;
    view_.closeRequestWindow();
    view_.resetRequestButtonTitles();
    if (!isMirroring())
        accepted(2);
}

void ConnectedSession::directCastStartCommand()
{
    // Checked before the flow starts, so that a running cast brings up no question.
    if (isMirroring()) {
        QX_LOGI("start command while casting: the cast goes on");
        return;
    }
    const auto device = currentDevice();
    const QString name = device ? device->mDevicename() : QString();
    startInviteFlow(QXLocalized("Master_InviteCastText").arg(name), false);
}

void ConnectedSession::directCastStopCommand()
{
    // The test is needed because the same call would start a cast if none were running.
    if (isMirroring())
        startCastOperator(1); // stops it: a toggle
}

// ---- the waiting room ------------------------------------------------------------------------------

void ConnectedSession::enterWaitingRoomStatePack()
{
    // The state is set at once, so a policy change arriving before the deferred block already
    // finds the receiver waiting.
    if (const auto device = currentDevice())
        device->setWaitStaus(1);
    ConnectManage::sharedConnectManage().requestCast(7);
    later([this] {
        // The panel has to be there first: updateWaitingRoomRelateUI() returns without effect when
        // there is none.
        view_.showCastPanel();
        updateWaitingRoomRelateUI(true);
    });
}

// A non-zero castStarted means the wait ended in a cast: only the state is cleared. With 0 the
// receiver is also told, and the session view returns.
void ConnectedSession::exitWaitingRoomStatePack(int64_t castStarted)
{
    if (const auto device = currentDevice())
        device->setWaitStaus(0);
    if (castStarted != 0)
        return;
    ConnectManage::sharedConnectManage().sendexitWait();
    later([this] { view_.showSessionView(); });
}

void ConnectedSession::updateWaitingRoomRelateUI(bool waiting)
{
    if (!view_.hasCastPanel())
        return;
    view_.setCastPanelWaitingRoomTipVisible(waiting);
    if (waiting) {
        view_.setCastPanelFullScreenVisible(false);
        return;
    }
    // The full-screen button comes back under the same receiver conditions as in
    // multiScreenChange().
    const auto device = currentDevice();
    if (QuorixGlobal::getServerType() != 2 && !(device && device->rxType() == 1))
        view_.setCastPanelFullScreenVisible(true);
}

// ---- the receiver's disconnect -----------------------------------------------------------------------

void ConnectedSession::disconnectByRx(int64_t code)
{
    if (code == 1) {
        isIniativeDisconnect_ = false;
        later([this] {
            cast_disConnectOperator();
            isIniativeDisconnect_ = true;
        });
    } else if (code == 2) {
        later([this] { cast_disConnectOperator(); });
    }
}

} // namespace quorix
