// The session view's answers to what the receiver and its moderator do: policy and state changes,
// answers to the user's requests, invitations, file offers, the waiting room and the receiver's
// disconnect. All on the main thread.
#include "ui/session/ConnectSucceedViewController.h"

#include "ui/session/CastViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PopupWindow.h"

#include <QMenu>
#include <QPointer>

namespace quorix {

namespace {

// The result can be null, so callers test it before use. Work handed to later() calls this again
// when it runs instead of capturing a device, so it acts on the device that is current by then.
std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

// Runs after the current handler has returned, while the view exists.
void later(ConnectSucceedViewController* view, std::function<void()> work)
{
    // Qt discards a queued call when its context object is destroyed; the QPointer makes the same
    // test once more just before work touches the view.
    QPointer<ConnectSucceedViewController> self = view;
    QMetaObject::invokeMethod(
        view, [self, work = std::move(work)] { if (self) work(); }, Qt::QueuedConnection);
}

// Any non-zero value counts as an open preview. tvMirrorModelChange is stricter and tests for
// exactly 1.
bool previewOpen() { return QuorixGlobal::getIsHostPreview() != 0; }

} // namespace

// The tip window is shared, so each call replaces the text and the identifier of the one before.
// The identifier is more than a label: replyCastRequest and closeInteractionTipWindow read it back
// to learn which request is pending.
void ConnectSucceedViewController::creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier)
{
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    tip->showRelativeToWindow(hostWindow());
    setFloatingLevel(tip);
    tip->setMessage(text, buttonTitle, identifier);
}

// The identifier is what cancelCastInvite and closeRequestInteractionTipWindow compare later, so
// that they close an invitation and leave other questions alone.
void ConnectSucceedViewController::creatRequestWindow(const QString& text, const QString& identifier)
{
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    request->showRelativeToWindow(hostWindow());
    setFloatingLevel(request);
    request->setRequest(text, identifier);
}

// ---- policy and state ---------------------------------------------------------------------------

void ConnectSucceedViewController::castModelChange(int32_t policy)
{
    later(this, [this, policy] {
        const auto device = currentDevice();
        if (!device)
            return;
        // The device still holds the policy being replaced. If that is 4 and the user is waiting
        // (waitStaus 1), the wait ends first; the 0 says that no cast came of it, so the receiver
        // is told and the session view returns.
        if (device->sendfileModel() == 4 && device->waitStaus() == 1)
            exitWaitingRoomStatePack(0);
        // Stored last, because the test above needs the old value.
        device->setSendfileModel(policy);
    });
}

void ConnectSucceedViewController::multiScreenChange()
{
    if (!isMirroring())
        return;
    const auto device = currentDevice();
    if (!device)
        return;
    CastViewController* panel = castViewController_;
    if (!panel)
        return;
    // Model 1 hides the full-screen button; other models show it, except for server type 2 or
    // rxType 1. With model 0, server type 1 and rxType 0, a hidden button appears. Checking the
    // present visibility first avoids setting a state that already holds.
    if (device->multiScreenModel() == 1 && panel->isFullScreenVisible())
        panel->setFullScreenVisible(false);
    else if (device->multiScreenModel() != 1 && !panel->isFullScreenVisible() && QuorixGlobal::getServerType() != 2
             && device->rxType() != 1)
        panel->setFullScreenVisible(true);
}

void ConnectSucceedViewController::castStatusChange()
{
    later(this, [this] {
        const auto device = currentDevice();
        // Cast status 2 is the one in which cast_fullScreenOperator leaves full screen, so the
        // button then takes its cancel look. Without a device it gets the normal look.
        if (castViewController_)
            castViewController_->setFullScreenCancelLook(device && device->castStatus() == 2);
        multiScreenChange();
    });
}

void ConnectSucceedViewController::tvMirrorModelChange()
{
    later(this, [this] {
        const auto device = currentDevice();
        if (!device)
            return;
        // Model 2 during annotation leaves the preview open and only posts a notification. Model 0
        // with the preview at 1 closes both preview windows and tells the user. Other combinations
        // change nothing.
        if (device->mirrorModel() == 2 && QuorixGlobal::getIsAnnotation()) {
            NotificationCenter::defaultCenter().post(QStringLiteral("mirrorModeBecomeOnlyView"));
        } else if (device->mirrorModel() == 0 && QuorixGlobal::getIsHostPreview() == 1) {
            parts_.preview->closeLandscapeWindow();
            parts_.preview->closePortraitWindow();
            MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
            creatWarnWindow(QXLocalized("Master_Forbid"), QXLocalized("ConfirmButton"), QStringLiteral("cast_isIfp_forbid"));
        }
    });
}

void ConnectSucceedViewController::mirrorControlChange()
{
    later(this, [this] {
        const auto device = currentDevice();
        if (!device)
            return;
        // Control 1 opens the preview unless it is already open, has just been closed
        // (isExitPreviewFlag_), or is already on its way (isNeedEnterPreview_).
        if (device->mirrorControl() == 1 && !previewOpen() && !isExitPreviewFlag_ && !isNeedEnterPreview_) {
            isNeedEnterPreview_ = true;
            if (!isMirroring()) {
                // With no cast running the preview starts at once, and the pending mark is taken
                // back straight after.
                parts_.preview->startIfpOperator(2);
                isNeedEnterPreview_ = false;
            } else {
                // A running cast has to stop first. isNeedEnterPreview_ stays raised here, so a
                // repeated control 1 does not ask for the stop a second time.
                stopCastOperatorForMirrorControl();
            }
        } else if (device->mirrorControl() == 0 && previewOpen() && !isStartPreviewFlag_) {
            // Reached only while isStartPreviewFlag_ is down, so a control 0 that arrives right
            // after markPreviewStarted does not close the new preview.
            parts_.preview->closeLandscapeWindow();
            parts_.preview->closePortraitWindow();
        }
    });
}

void ConnectSucceedViewController::replyClientInfo()
{
    later(this, [this] {
        showDeviceName();
        const auto device = currentDevice();
        // A missing device takes the other branch and keeps the preview button, just like a
        // receiver that can mirror.
        if (device && device->unnSupportMirror()) {
            ifpButton_->hide();
            // Alone, the cast button spans 350 to 510 with its centre at 430. That is also the
            // centre of the pair, which spans 198 to 662, so the caption below fits both layouts.
            castButton_->setGeometry(350, 167, 160, 50);
        } else {
            ifpButton_->show();
            castButton_->setGeometry(198, 167, 160, 50);
        }
    });
}

void ConnectSucceedViewController::reportInfo()
{
    later(this, [this] {
        showDeviceName();
        if (const auto device = currentDevice())
            serverRotationChangedOperatePack(device->serverRotation());
    });
}

// Closes the preview window that no longer fits the rotation and brings the preview forward in the
// other orientation. For 90, a landscape window is closed if there is one, and bringToFront(true,
// true) follows. Values other than 0, 90, 180 and 270 are logged and change nothing.
void ConnectSucceedViewController::serverRotationChangedOperatePack(int64_t rotation)
{
    QX_LOGI("here enter server rotation change:{}", rotation);
    if (!previewOpen())
        return;
    auto& preview = *parts_.preview;
    QPointer<ConnectSucceedViewController> self = this;
    if (rotation == 0 || rotation == 180) {
        if (preview.hasPortraitWindow())
            preview.closePortraitWindow();
        // The other window comes forward half a second after the old one was told to close. The
        // view may be destroyed in that time, hence the QPointer, and parts_.preview is looked up
        // only when the timer fires.
        QTimer::singleShot(500, this, [self] { if (self) self->parts_.preview->bringToFront(false, true); });
    } else if (rotation == 90 || rotation == 270) {
        if (preview.hasLandscapeWindow())
            preview.closeLandscapeWindow();
        QTimer::singleShot(500, this, [self] { if (self) self->parts_.preview->bringToFront(true, true); });
    } else {
        QX_LOGW("get server rotation error!");
    }
}

void ConnectSucceedViewController::judgeIfpReconnect()
{
    if (!previewOpen())
        return;
    const auto device = currentDevice();
    // Without a device the rotation is -1, which matches neither pair below and ends in the
    // warning.
    const int64_t rotation = device ? device->serverRotation() : -1;
    // Same mapping as in serverRotationChangedOperatePack, but nothing is closed, there is no
    // delay, and the second argument is false.
    if (rotation == 90 || rotation == 270)
        parts_.preview->bringToFront(true, false);
    else if (rotation == 0 || rotation == 180)
        parts_.preview->bringToFront(false, false);
    else
        QX_LOGW("judgeIfpReconnect get server rotation error!");
}

void ConnectSucceedViewController::ifpWindowWillClose()
{
    parts_.preview->dropWindows();
    // While this is up, mirrorControlChange ignores a control 1, so a report that crosses with the
    // closing cannot reopen the preview.
    isExitPreviewFlag_ = true;
    resetExitPreviewFlagTimer_.start();
    QuorixGlobal::setIsHostPreview(0);
}

// Counterpart of the exit flag: while it is up, mirrorControlChange does not let a control 0 close
// the preview.
void ConnectSucceedViewController::markPreviewStarted()
{
    isStartPreviewFlag_ = true;
    resetStartPreviewFlagTimer_.start();
}

// ---- the user's requests and the moderator's answers -------------------------------------------

void ConnectSucceedViewController::iniativeCancelRequest(const QString& identifier)
{
    // Stopped first, because a withdrawn request must not go on to end as a timeout.
    interactionTipWindowTimer_.stop();
    // The flag outlives this call. If the moderator's answer is already on its way,
    // replyCastRequest finds the flag and drops that answer.
    if (identifier == QLatin1String(tipid::kCastRequest))
        isCancelCast_ = true;
    else if (identifier == QLatin1String(tipid::kIfpRequest))
        isCancelIfp_ = true;
    else if (identifier == QLatin1String(tipid::kFullScreenRequest))
        isCancelFullScreen_ = true;
    else if (identifier == QLatin1String(tipid::kFileShareRequest))
        isCancelShareFile_ = true;
    // The same cancel message goes out for each kind of request, also for an identifier that
    // matches none of the four.
    ConnectManage::sharedConnectManage().cancelCast();
}

void ConnectSucceedViewController::replyCastRequest(int64_t answer)
{
    interactionTipWindowTimer_.stop();
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    // Read now and passed into the queued work, since the shared tip may carry another message by
    // the time that runs.
    const QString identifier = tip->buttonIdentifier();
    // A request the user withdrew stays withdrawn, whatever the moderator answers afterwards.
    const bool withdrawn = (identifier == QLatin1String(tipid::kCastRequest) && isCancelCast_)
        || (identifier == QLatin1String(tipid::kIfpRequest) && isCancelIfp_)
        || (identifier == QLatin1String(tipid::kFullScreenRequest) && isCancelFullScreen_)
        || (identifier == QLatin1String(tipid::kFileShareRequest) && isCancelShareFile_);
    // Any answer clears all four flags, so a withdrawal swallows one answer at most. If the user
    // withdraws a cast request and answer 1 then arrives, it is ignored here, and the answer to
    // the next request counts again.
    isCancelCast_ = isCancelIfp_ = isCancelFullScreen_ = isCancelShareFile_ = false;
    if (withdrawn) {
        QX_LOGI("replyCastRequest {} for the withdrawn request \"{}\" ignored", answer, identifier.toStdString());
        return;
    }
    later(this, [this, answer, identifier] {
        auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
        // Answer 1 grants, 0 rejects and 2 reports a timeout; other values do nothing. A grant
        // acts only if the tip carried one of the four request identifiers.
        if (answer == 1) {
            if (identifier == QLatin1String(tipid::kCastRequest)) {
                tip->close();
                startCastOperator(1);
            } else if (identifier == QLatin1String(tipid::kIfpRequest)) {
                tip->close();
                parts_.preview->startIfpOperator(1);
            } else if (identifier == QLatin1String(tipid::kFullScreenRequest)) {
                // Only the tip goes away: cast_fullScreenOperator already sent the full-screen
                // request itself when it put the tip up.
                tip->close();
            } else if (identifier == QLatin1String(tipid::kFileShareRequest)) {
                tip->close();
                parts_.fileServer->shareFileItemsPack();
            }
        } else if (answer == 0) {
            MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
            // The refusal reuses the tip window and puts its own identifier in place of the
            // request's.
            creatWarnWindow(QXLocalized("Master_Reject"), QXLocalized("ConfirmButton"), QStringLiteral("cast_rejected"));
        } else if (answer == 2) {
            MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
            creatWarnWindow(QXLocalized("Master_Timeout"), QXLocalized("ConfirmButton"), QStringLiteral("cast_timeout"));
        }
    });
}

// Turns a request that was never met into a timeout message. The tip's identifier names the
// request, and each branch also checks that it was not withdrawn and, except for file sharing,
// that what was asked for has not begun: no cast, no preview window, or a cast status still at 1.
void ConnectSucceedViewController::closeInteractionTipWindow()
{
    const QString identifier = MasterControlWarnWindowController::sharedInteractionTipWindow()->buttonIdentifier();
    auto timeoutTip = [this](const char* id) {
        MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
        creatWarnWindow(QXLocalized("Master_Timeout"), QXLocalized("ConfirmButton"), QString::fromLatin1(id));
    };
    const auto device = currentDevice();
    if (!isCast_ && !isCancelCast_ && identifier == QLatin1String(tipid::kCastRequest))
        timeoutTip("cast_timeout");
    else if (!parts_.preview->hasLandscapeWindow() && !parts_.preview->hasPortraitWindow() && !isCancelIfp_
             && identifier == QLatin1String(tipid::kIfpRequest))
        timeoutTip("cast_timeout");
    else if (device && device->castStatus() == 1 && !isCancelFullScreen_ && identifier == QLatin1String(tipid::kFullScreenRequest))
        timeoutTip("cast_timeout");
    else if (!isCancelShareFile_ && identifier == QLatin1String(tipid::kFileShareRequest))
        timeoutTip("fileShare_timeout");
}

void ConnectSucceedViewController::replySafeModeCastRequest(const QVariantMap& message)
{
    later(this, [this, message] {
        // A missing key reads as 0. A message without an answer therefore counts as a refusal,
        // while one without castType fails the comparison with 9 and is ignored.
        if (message.value(QStringLiteral("replySafeModeCastRequest")).toLongLong() != 0
            || message.value(QStringLiteral("castType")).toLongLong() != 9 || !previewOpen())
            return;
        parts_.preview->closeLandscapeWindow();
        parts_.preview->closePortraitWindow();
        MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
        creatWarnWindow(QXLocalized("Master_Reject"), QXLocalized("ConfirmButton"), QStringLiteral("safeMode_ifpDeny"));
    });
}

// ---- invitations ------------------------------------------------------------------------------------

void ConnectSucceedViewController::accepted(int answer)
{
    // Invitations from directCastStartCommand have no moderator waiting for a reply, so for those
    // the answer is dropped here.
    if (inviteAnswersModerator_)
        ConnectManage::sharedConnectManage().AcceptedCast(answer);
}

void ConnectSucceedViewController::inviteCast(const QString& value)
{
    const QString text = QXLocalized("Master_InviteCastText").arg(value);
    later(this, [this, text] { startInviteFlow(text, true); });
}

void ConnectSucceedViewController::startInviteFlow(const QString& text, bool fromModerator)
{
    // Must be set before anything else, because each accepted() call below depends on it.
    inviteAnswersModerator_ = fromModerator;
    // Without a positive check the invitation is declined with 0 before the user is asked
    // anything.
    if (!screenRecordingJudgePack()) {
        accepted(0);
        return;
    }
    // The setting is stored as text: "true" accepts on the user's behalf, "false" puts the
    // question in the request window.
    const QString setting = UserDefaults::standard().string(QStringLiteral("QuorixMacClientAutoAccept"));
    if (setting == QLatin1String("true")) {
        isInviteCast_ = true;
        if (setButtonMenu_)
            setButtonMenu_->close();
        accepted(1);
        confirmInviteCast();
    } else if (setting == QLatin1String("false")) {
        MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
        creatRequestWindow(text, QString::fromLatin1(tipid::kServerInviteCast));
        // The window is told where the invitation came from, as creatRequestWindow takes only the
        // text and the identifier.
        MasterControlRequestWindowController::sharedInteractionTipWindow()->setAnswersModerator(fromModerator);
        requestInteractionTipWindowTimer_.start();
    }
}

void ConnectSucceedViewController::confirmInviteCast()
{
    isInviteCast_ = true;
    // The question has its answer, so the timer that startInviteFlow started must not run on.
    requestInteractionTipWindowTimer_.stop();
    // A cast that already runs goes on: starting again would stop it.
    if (isMirroring()) {
        QX_LOGI("invitation accepted while casting: the cast goes on");
        return;
    }
    // The panel is made and the preview windows are closed before the cast starts, so that cast
    // and preview do not run side by side.
    makeCastPanel();
    if (parts_.preview->hasLandscapeWindow())
        parts_.preview->closeLandscapeWindow();
    if (parts_.preview->hasPortraitWindow())
        parts_.preview->closePortraitWindow();
    startCastOperator(1);
}

void ConnectSucceedViewController::cancelCastInvite()
{
    later(this, [this] {
        auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
        // The window is shared with other questions and keeps its identifier after closing, so
        // both tests are needed: it must hold an invitation, and that must still be showing.
        if (request->confirmIdentifier() != QLatin1String(tipid::kServerInviteCast) || !request->isVisible())
            return;
        request->close();
        request->resetButtonTitles();
        // The invitation was taken back by the other side, so no answer is sent, unlike in
        // closeRequestInteractionTipWindow.
        requestInteractionTipWindowTimer_.stop();
    });
}

void ConnectSucceedViewController::closeRequestInteractionTipWindow()
{
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    if (request->confirmIdentifier() != QLatin1String(tipid::kServerInviteCast) || !request->isVisible())
        return;
    request->close();
    request->resetButtonTitles();
    // Reports 2, the number replyCastRequest also uses for a timeout, unless a cast is running by
    // now. accepted() still holds it back for an invitation that did not come from the moderator.
    if (!isMirroring())
        accepted(2);
}

void ConnectSucceedViewController::directCastStartCommand()
{
    if (isMirroring()) {
        QX_LOGI("start command while casting: the cast goes on");
        return;
    }
    const auto device = currentDevice();
    const QString name = device ? device->mDevicename() : QString();
    // Takes the same path as an invitation, including the auto-accept setting, but false keeps the
    // answers from being sent. Without a device the name in the text is empty.
    startInviteFlow(QXLocalized("Master_InviteCastText").arg(name), false);
}

void ConnectSucceedViewController::directCastStopCommand()
{
    // The test is essential: with no cast running, the toggle would start one.
    if (isMirroring())
        startCastOperator(1); // stops it: a toggle
}

// ---- file offers --------------------------------------------------------------------------------------

void ConnectSucceedViewController::requestShareFile(const QVariantMap& message)
{
    // The map is copied into the queued work, since the caller's reference need not outlive this
    // call. Keys that are missing give empty strings.
    later(this, [this, message] {
        const QString url = message.value(QStringLiteral("requestShareFile")).toString();
        const QString mime = message.value(QStringLiteral("mime")).toString();
        const QString name = message.value(QStringLiteral("name")).toString();
        QX_LOGI("server share file name = {}, url = {}, mime = {}", name.toStdString(), url.toStdString(), mime.toStdString());
        auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
        const auto device = currentDevice();
        // Over the main window, whichever view it shows (the casting panel too).
        window->showRelativeToWindow(hostWindow());
        window->updateUI(device ? device->mDevicename() : QString(), name, url);
        window->showWindow();
        setFloatingLevel(window);
    });
}

void ConnectSucceedViewController::buttonClickEvent(qint64 answer)
{
    ConnectManage::sharedConnectManage().replyShareFile(answer);
}

void ConnectSucceedViewController::downloadStatChanged(qint64 status)
{
    ConnectManage::sharedConnectManage().replyShareFileStatus(status);
}

// ---- the waiting room ------------------------------------------------------------------------------

void ConnectSucceedViewController::enterWaitingRoomStatePack()
{
    // Set at once and not in the queued part, so that a policy change handled next already sees
    // the user as waiting.
    if (const auto device = currentDevice())
        device->setWaitStaus(1);
    ConnectManage::sharedConnectManage().requestCast(7);
    later(this, [this] {
        // The panel comes first, because updateWaitingRoomRelateUI does nothing without one.
        showCastPanel();
        updateWaitingRoomRelateUI(true);
    });
}

void ConnectSucceedViewController::exitWaitingRoomStatePack(int64_t castStarted)
{
    if (const auto device = currentDevice())
        device->setWaitStaus(0);
    // A non-zero value means that a cast took over from the wait: the status is cleared, but the
    // receiver gets no exit message and the panel stays in place.
    if (castStarted != 0)
        return;
    ConnectManage::sharedConnectManage().sendexitWait();
    later(this, [this] {
        if (auto* main = qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow()); main && main->contentView() != this)
            main->setContentView(this);
    });
}

void ConnectSucceedViewController::updateWaitingRoomRelateUI(bool waiting)
{
    CastViewController* panel = castViewController_;
    if (!panel)
        return;
    panel->setWaitingRoomTipVisible(waiting);
    if (waiting) {
        // While waiting there is no cast to show full screen, so the button goes, whatever the
        // device reports.
        panel->setFullScreenVisible(false);
        return;
    }
    const auto device = currentDevice();
    // The button returns except for server type 2 or rxType 1. A missing device does not count as
    // rxType 1.
    if (QuorixGlobal::getServerType() != 2 && !(device && device->rxType() == 1))
        panel->setFullScreenVisible(true);
}

// ---- the receiver's disconnect -----------------------------------------------------------------------

void ConnectSucceedViewController::disconnectByRx(int64_t code)
{
    if (code == 1) {
        // Lowered at once and raised again only after cast_disConnectOperator has returned, so
        // that the whole disconnect runs with the flag down. Code 2 disconnects with the flag left
        // as it is, and other codes are ignored.
        isIniativeDisconnect_ = false;
        later(this, [this] {
            cast_disConnectOperator();
            isIniativeDisconnect_ = true;
        });
    } else if (code == 2) {
        later(this, [this] { cast_disConnectOperator(); });
    }
}

} // namespace quorix
