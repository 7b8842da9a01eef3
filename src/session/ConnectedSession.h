#pragma once
// The connected session without its widgets: the state, the timers and the reactions of one
// connection to a receiver. Its set-up opens the session's links (the master-control channel for a
// moderator receiver, the direct-cast socket, the link ping, the file server, the camera bridge); it
// answers the receiver's notifications (requests, invitations, policy, rotation, file offers, the
// waiting room, the receiver's disconnect); it runs the cast road (the moderator's policy, start,
// pause, stop, re-cast) and the disconnect sequence. What it shows goes to its ConnectedSessionView.
//
// One per connection, made and owned by the session view. Everything runs on the main thread; the
// timers and the work queued "after the current handler" run on the Timing given at construction.
#include "base/TaskRunner.h"
#include "session/LinkPing.h"
#include "session/SessionParts.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix {

class ConnectedSessionView;
class ConnectSucceedOperator;
class DirectCastChannel;
class Device;
struct Notification;
namespace platform { class SleepWatcher; }

class ConnectedSession {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout {11000};
    static constexpr std::chrono::milliseconds kInviteTimeout {11000};
    static constexpr std::chrono::milliseconds kPreviewFlagTime {3000};
    static constexpr std::chrono::milliseconds kEnterPreviewDelay {500};
    static constexpr std::chrono::milliseconds kRotationSwitchDelay {500};
    static constexpr std::chrono::milliseconds kSocketCloseDelay {250};
    static constexpr std::chrono::milliseconds kCameraStopDelay {300};
    // How often the progress of a received file is shown.
    static constexpr std::chrono::milliseconds kReceiveProgressInterval {500};
    static constexpr double kVirtualDisplayTimeoutSeconds = 5.0;
    static constexpr int kMaxRecastAttempts = 5;

    // `view` outlives the session. The parts come from SessionParts' factory.
    explicit ConnectedSession(ConnectedSessionView& view, Timing timing);
    ~ConnectedSession();
    ConnectedSession(const ConnectedSession&) = delete;
    ConnectedSession& operator=(const ConnectedSession&) = delete;

    // The set-up with DataManage's current receiver, after the view has laid out its labels. Runs once.
    void viewDidLoad();
    bool isSetUp() const { return setUp_; }
    // Not owned; the device list that made the session.
    void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) { delegate_ = delegate; }
    ConnectSucceedOperator* connectSucceedDelegate() const { return delegate_; }
    const Timing& timing() const { return timing_; }

    // ---- state -----------------------------------------------------------------------------------
    bool isCast() const { return isCast_; }
    void setIsCast(bool on) { isCast_ = on; }
    bool isInviteCast() const { return isInviteCast_; }
    void setIsInviteCast(bool on) { isInviteCast_ = on; }
    bool isIniativeDisconnect() const { return isIniativeDisconnect_; }
    bool isSupportMasterControl() const { return isSupportMasterControl_; }
    bool deviceAckTimeout() const { return deviceAckTimeout_; }
    bool isNeedEnterPreview() const { return isNeedEnterPreview_; }
    bool isStartPreviewFlag() const { return isStartPreviewFlag_; }
    bool isExitPreviewFlag() const { return isExitPreviewFlag_; }
    bool isCancelCast() const { return isCancelCast_; }
    bool isCancelIfp() const { return isCancelIfp_; }
    bool isCancelFullScreen() const { return isCancelFullScreen_; }
    bool isCancelShareFile() const { return isCancelShareFile_; }
    bool isRequestTimerRunning() const { return interactionTipWindowTimer_.isActive(); }
    bool isInviteTimerRunning() const { return requestInteractionTipWindowTimer_.isActive(); }
    bool hasRequestedMirror() const { return hasRequestedMirror_; }
    bool isRsFirstTime() const { return isRsFirstTime_; }
    uint32_t defaultAudioId() const { return defaultAudioId_; }
    // A cast runs (the coordinator exists and is busy).
    bool isMirroring() const;

    SessionParts& parts() { return parts_; }
    DirectCastChannel* directCast() const { return directCast_.get(); }
    LinkPing* ping() const { return ping_.get(); }
    platform::SleepWatcher* sleepWatcher() const { return sleepWatcher_.get(); }
    QString signalImage() const { return signalImage_; }

    // The process-wide count of re-casts in a row (the re-cast monitor's), reset by set-up and disconnect.
    static int recastAttempts();
    static void setRecastAttempts(int attempts);

    // ---- set-up and teardown ---------------------------------------------------------------------
    void updateUIForServerType();
    // The main window became key.
    void windowDidShow();
    void enterMirrorControl();
    void stopBeforeAppWillExit() { cast_disConnectOperator(); }
    void receiveSleepNote();
    void receiveWakeNote();
    // The disconnect button: no invitation stays accepted, the moderator's windows close, then the
    // disconnect sequence.
    void disconnectButtonPressed();
    // The disconnect sequence; the only way a session ends. Tolerates a second run.
    void cast_disConnectOperator();

    // ---- cast start, pause and stop --------------------------------------------------------------
    // The cast button (the view has checked that no tip shows).
    void castActionPack();
    // Starts a cast to the current receiver, or stops the running one (every caller toggles).
    void startCastOperator(int sender);
    void startMirror(const std::shared_ptr<Device>& device);
    void sayWhenSoundIsOff();
    // Stops a running cast; `clear` has no effect. Back to the session view, to the front when
    // `winFront`; out of the waiting room when `exitWait`.
    void resetCastStaus(bool clear, bool winFront, bool exitWait);
    void cast_stopCastOperator() { resetCastStaus(true, true, true); }
    void stopCastOperatorForMirrorControl() { resetCastStaus(false, true, true); }
    void cast_pauseCastOperator();
    void pauseResumeCast();
    // True when casting may start now; otherwise asks for the screen-recording permission.
    bool screenRecordingJudgePack();
    void showScreenRecordingPrompt();
    // The rest of a cast press once the screen may be captured.
    void continueCastAction(bool checkScreenRecording);
    // A press with the extended display as the source: whether this desktop can be extended first.
    void castExtendedDisplayAction();
    void keepScreenOn();
    void stopWakeTimer();
    void mute_on();
    void mute_off();

    // ---- full screen on the receiver --------------------------------------------------------------
    void cast_fullScreenOperator();
    void startFullScreenOperator();
    void stopFullScreenOperator();

    // ---- file share to the receiver ---------------------------------------------------------------
    // The share buttons: by the receiver and the moderator's policy, a tip, the file panel, or a
    // request to the moderator. The casting panel's is refused in the waiting room.
    void fileShareButtonClickPack(bool fromCastPanel);
    void cast_fileShareOperator();

    // ---- the camera bridge: the camera buttons and the bridge's state reports -----------------------
    void cast_byomBtnClickOperator();
    void connectSucceed_byomBtnClickAction() { byomBtnClickPack(); }
    void byomBtnClickPack();
    void byomStatusChangedEvent(int32_t allowed, int32_t available);

    // ---- re-cast and the cast-status monitor -----------------------------------------------------
    void monitorCallBack(const std::shared_ptr<Device>& device, int32_t mirrorStatusCode);
    // The receiver answered the new session's heartbeat: a re-cast under way has succeeded.
    void mirrorSessionAnswered(const std::shared_ptr<Device>& device);
    void recastPack();
    void recastOperator();
    void recastSuccessPack();
    void recastCancelPack();
    // The reconnecting window's cancel button.
    void reconnecting_cancelButtonClick() { recastCancelPack(); }

    // ---- receiver-driven events (named after their notifications) -------------------------------
    void castModelChange(int32_t policy);
    void multiScreenChange();
    void castStatusChange();
    void tvMirrorModelChange();
    void mirrorControlChange();
    void replyClientInfo();
    void reportInfo();
    void inviteCast(const QString& value);
    void cancelCastInvite();
    void replyCastRequest(int64_t answer);
    void replySafeModeCastRequest(const QVariantMap& message);
    void requestShareFile(const QVariantMap& message);
    void disconnectByRx(int64_t code);
    void judgeIfpReconnect();
    // The user withdrew the request named by the tip's identifier.
    void iniativeCancelRequest(const QString& identifier);
    void confirmInviteCast();
    void cancelInviteCast();
    void ifpWindowWillClose();
    // The two 11.0 s time-outs: the user's request, the receiver's invitation.
    void closeInteractionTipWindow();
    void closeRequestInteractionTipWindow();
    void stopInteractionTipWindowTimer() { interactionTipWindowTimer_.stop(); }
    void stopRequestInteractionTipWindowTimer() { requestInteractionTipWindowTimer_.stop(); }
    void serverRotationChangedOperatePack(int64_t rotation);
    void enterWaitingRoomStatePack();
    void exitWaitingRoomStatePack(int64_t castStarted);
    void updateWaitingRoomRelateUI(bool waiting);
    // ---- the receiver-screen preview ---------------------------------------------------------------
    // The preview button (the view has checked that no tip shows).
    void connectSucceed_ifpButtonClickAction();
    // Opens the preview window of a type (1 the user's, 2 the moderator's), unless the camera is on.
    void startIfpOperator(int type);
    // The 3.0 s start flag: raised by every open, cleared by its timer.
    void resetStartPreviewFlag() { isStartPreviewFlag_ = false; }
    // The receiver's direct-cast commands.
    void directCastStartCommand();
    void directCastStopCommand();
    // ---- files the receiver offers
    // The receive-file window's answers that end an offer: 0 declined, 2 timed out.
    void buttonClickEvent(int64_t answer);
    // The offer was saved to `path`: the receiver hears 1 once the download runs (0 when none can),
    // then the download's result through downloadStatChanged; a failure also shows its tip.
    void receiveFileSaved(const QString& url, const QString& fileName, const QString& path);
    // The progress window's cancel: the download stops and the receiver hears 0.
    void cancelReceiveFile();
    void downloadStatChanged(int64_t status);
    bool isReceiveProgressTimerRunning() const { return receiveProgressTimer_.isActive(); }
    // The offered name as a file name of this computer: its last path component only, without
    // separators or control characters; a name that leaves nothing falls back on the address's.
    static QString offeredFileName(const QString& name, const QString& url = QString());

    // Shows the tip after closing the invitation window, as every refusal does.
    void refuse(const char* textKey, const char* buttonKey, const char* identifier);
    // Sends a request to the moderator and shows its tip until the answer or the time-out.
    void askModerator(int32_t requestType, const char* identifier);

private:
    void connectSucceed_initValue();
    void connectSucceed_initListen();
    void connectSucced_disconnect();
    void observe(QLatin1String name, std::function<void(const Notification&)> handler);
    void setSignal(SignalLevel level);
    void showDeviceName();
    void startInviteFlow(const QString& text, bool fromModerator);
    void accepted(int answer);
    void startRequestTimer();
    // What every stop does: the coordinator stopped (`cleanup`: with the virtual display), the sound
    // output and the keep-awake given back, the casting flag cleared.
    void endCastState(bool cleanup);
    void showOwnViewInWindow(const char* logLine);
    void receiveFileEnded(const QString& fileName, const QString& failure, bool cancelled);
    void showReceiveProgress();
    // Raises the preview window of that orientation; opens one when asked and none exists.
    void bringPreviewToFront(bool portrait, bool openWhenMissing);
    // Runs `work` on the runner after the current handler has returned, while the session exists.
    void later(std::function<void()> work);
    // Runs `work` once `delay` has passed, while the session exists (a timer nobody keeps).
    void laterBy(std::chrono::milliseconds delay, std::function<void()> work);

    ConnectedSessionView& view_;
    Timing timing_;
    SessionParts parts_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // the posted work's guard
    bool setUp_ = false;
    ConnectSucceedOperator* delegate_ = nullptr;

    // session flags
    bool isCast_ = false;
    bool hasRequestedMirror_ = false;
    uint32_t defaultAudioId_ = 0;
    bool isCancelCast_ = false, isCancelIfp_ = false, isCancelFullScreen_ = false, isCancelShareFile_ = false;
    bool isIniativeDisconnect_ = true;
    bool isInviteCast_ = false;
    bool inviteAnswersModerator_ = true;
    bool isSupportMasterControl_ = false;
    bool isRsFirstTime_ = false;
    // A cast press waits for the system's screen-sharing dialog.
    bool preparingCapture_ = false;
    bool isStartPreviewFlag_ = false, isExitPreviewFlag_ = false;
    bool isNeedEnterPreview_ = false;
    bool deviceAckTimeout_ = false;
    int64_t currentIsServerByomAlled_ = -1, currentIsServerCameraAvaliable_ = -1;

    Timer interactionTipWindowTimer_;
    Timer requestInteractionTipWindowTimer_;
    Timer resetStartPreviewFlagTimer_, resetExitPreviewFlagTimer_;
    Timer receiveProgressTimer_;
    QString receivingFileName_;

    std::unique_ptr<DirectCastChannel> directCast_;
    std::shared_ptr<LinkPing> ping_;
    std::unique_ptr<platform::SleepWatcher> sleepWatcher_;
    QString signalImage_;
};

} // namespace quorix
