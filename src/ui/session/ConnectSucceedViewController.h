#pragma once
// The session view: the main window's content while the client is connected to a receiver and not
// casting, and the owner of the session's state while the casting panel shows. Its set-up opens the
// session's links (the master-control channel for a moderator receiver, the direct-cast socket,
// the link ping, the file server, the camera bridge); it answers the receiver's notifications
// (requests, invitations, policy, rotation, file offers, the waiting room, the receiver's
// disconnect); its disconnect sequence takes everything down and hands the window back to its
// delegate. Everything runs on the main thread.
#include "session/LinkPing.h"
#include "session/SessionParts.h"
#include "session/SessionScreen.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace quorix {

class DirectCastChannel;
class Device;
class FlatButton;
struct Notification;
namespace platform { class SleepWatcher; }
namespace net { class AsyncSocket; }

class ConnectSucceedViewController : public QWidget, public SessionScreen, public ButtonExpandOperator, public CastOperator,
                                     public ReconnectingWindowOperator, public ReceiveFileWinOperator {
    Q_OBJECT
public:
    static constexpr int kRequestTimeoutMs = 11000;
    static constexpr int kInviteTimeoutMs = 11000;
    static constexpr int kPreviewFlagMs = 3000;
    static constexpr int kSocketCloseDelayMs = 250;
    static constexpr int kCameraStopDelayMs = 300;
    static constexpr double kVirtualDisplayTimeoutSeconds = 5.0;
    static constexpr int kMaxRecastAttempts = 5;

    explicit ConnectSucceedViewController(QWidget* parent = nullptr);
    ~ConnectSucceedViewController() override;

    // The set-up with DataManage's current receiver; the device list calls it once the view is the
    // main window's content (a first show runs it too). Runs once.
    void viewDidLoad() override;
    bool isSetUp() const { return setUp_; }

    // Not owned; the device list that made the view.
    void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) override { delegate_ = delegate; }
    QWidget* sessionWidget() override { return this; }
    void setStopDeviceList(std::function<void()> stop) override { parts_.stopGetDeviceList = std::move(stop); }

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
    bool isRequestTimerRunning() const { return interactionTipWindowTimer_.isActive(); }
    bool isInviteTimerRunning() const { return requestInteractionTipWindowTimer_.isActive(); }
    bool hasRequestedMirror() const { return hasRequestedMirror_; }
    bool isRsFirstTime() const { return isRsFirstTime_; }
    uint32_t defaultAudioId() const { return defaultAudioId_; }
    // A cast runs (the coordinator exists and is busy).
    bool isMirroring() const;

    SessionParts& parts() { return parts_; }
    DirectCastChannel* directCast() const { return directCast_; }
    LinkPing* ping() const { return ping_.get(); }
    platform::SleepWatcher* sleepWatcher() const { return sleepWatcher_; }
    QString signalImage() const { return signalImage_; }

    // The process-wide count of re-casts in a row (the re-cast monitor's), reset by set-up and disconnect.
    static int recastAttempts();
    static void setRecastAttempts(int attempts);

    // ---- outlets -----------------------------------------------------------------------------------
    FlatButton* connectSucceed_castButton() const { return castButton_; }
    FlatButton* connectSucceed_ifpButton() const { return ifpButton_; }
    QPushButton* connectSucceed_disconnectButton() const { return disconnectButton_; }
    QPushButton* connectSucceed_fileShareButton() const { return fileShareButton_; }
    QPushButton* connectSucceed_byomBtn() const { return byomButton_; }
    QPushButton* connectSucceed_castSourceButton() const { return castSourceButton_; }
    ButtonExpand* connectSucceed_setButton() const { return setButton_; }
    QLabel* connectSucceed_connectDeviceName() const { return deviceName_; }
    QLabel* connectSucceed_connectDeviceIp() const { return deviceIp_; }
    QLabel* connectSucceed_signalImage() const { return signal_; }
    QMenu* setButtonMenu() const { return setButtonMenu_; }
    QPushButton* connectSucceed_castSourceImgButton() const { return castSourceImgButton_; }
    QMenu* connectSucceed_castSourceMenu() const { return castSourceMenu_; }
    QAction* connectSucceed_castFromMainScreen() const { return castFromMainScreen_; }
    QAction* connectSucceed_castFromExpandScreen() const { return castFromExpandScreen_; }
    QAction* connectSucceed_castFromAppWindow() const { return castFromAppWindow_; }

    // ---- operations ---------------------------------------------------------------------------------
    void updateUIForServerType();
    void connectSucceed_disconnectButtonClickAction();
    void cast_disConnectOperator() override;
    void stopBeforeAppWillExit() { cast_disConnectOperator(); }
    void receiveSleepNote();
    void receiveWakeNote();

    // ---- cast start, pause and stop (ConnectSucceedCast.cpp) -----------------------------------
    void connectSucceed_castButtonClickAction();
    void castActionPack();
    // Starts a cast to the current receiver, or stops the running one (every caller toggles).
    void startCastOperator(int sender);
    void startMirror(const std::shared_ptr<Device>& device);
    // Stops a running cast; `clear` has no effect. Back to this view, to the front when `winFront`;
    // out of the waiting room when `exitWait`.
    void resetCastStaus(bool clear, bool winFront, bool exitWait);
    void cast_stopCastOperator() override { resetCastStaus(true, true, true); }
    void stopCastOperatorForMirrorControl() { resetCastStaus(false, true, true); }
    void cast_pauseCastOperator() override;
    void cast_fileShareOperator() override;
    void cast_byomBtnClickOperator() override;
    // The casting panel: a new one for each press of the cast button, the window's content while casting.
    CastViewController* castViewController() const { return castViewController_; }
    void makeCastPanel();
    void showCastPanel();
    bool isCastPanelShown() const;
    void pauseResumeCast();
    bool screenRecordingJudgePack();
    void creatGetPermissionWindow(const QString& title, const QString& text, const QString& identifier);
    void keepScreenOn();
    void stopWakeTimer();
    void mute_on();
    void mute_off();
    void showCastSourceChoseMenuPack();
    void connectSucceed_castFromMainScreenItemClickAction();
    void connectSucceed_castFromExpandScreenItemClickAction();
    void updateCastSourceUIPosPack();

    // ---- re-cast and the cast-status monitor (ConnectSucceedRecast.cpp) -------------------------
    void monitorCallBack(const std::shared_ptr<Device>& device, int32_t mirrorStatusCode);
    // The receiver answered the new session's heartbeat: a re-cast under way has succeeded.
    void mirrorSessionAnswered(const std::shared_ptr<Device>& device);
    void recastPack();
    void recastOperator();
    void recastSuccessPack();
    void recastCancelPack();
    void creatReconnectingWindow(int64_t attempt);
    // ReconnectingWindowOperator
    void reconnecting_cancelButtonClick() override;

    // Tip and invitation windows over this view's window.
    void creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier);
    void creatRequestWindow(const QString& text, const QString& identifier);

    // Receiver-driven events (named after their notifications).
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
    void iniativeCancelRequest(const QString& identifier);
    void confirmInviteCast();
    void ifpWindowWillClose();
    void closeInteractionTipWindow();
    void closeRequestInteractionTipWindow();
    void serverRotationChangedOperatePack(int64_t rotation);
    void enterWaitingRoomStatePack();
    void exitWaitingRoomStatePack(int64_t castStarted);
    void updateWaitingRoomRelateUI(bool waiting);
    void markPreviewStarted(); // a preview opened: the 3.0 s start flag
    // The receiver's direct-cast commands.
    void directCastStartCommand();
    void directCastStopCommand();

    // ---- file share to the receiver (ConnectSucceedFileShare.cpp) --------------------------------
    // The share buttons: by the receiver and the moderator's policy, a tip, the file panel, or a
    // request to the moderator. The casting panel's is refused in the waiting room.
    void connectSucceed_fileShareButtonClickAction() { fileShareButtonClickPack(false); }
    void fileShareButtonClickPack(bool fromCastPanel);

    // ---- full screen on the receiver (ConnectSucceedFullScreen.cpp) -----------------------------
    // The casting panel's full-screen button: by the moderator's policy and whether the receiver
    // shows the cast full screen already.
    void cast_fullScreenOperator() override;
    void startFullScreenOperator();
    void stopFullScreenOperator();

    // ReceiveFileWinOperator
    void buttonClickEvent(qint64 answer) override;
    void downloadStatChanged(qint64 status) override;

    // ButtonExpandOperator
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectSucceed_initViewLabel();
    void connectSucceed_initValue();
    void connectSucceed_initListen();
    void connectSucced_disconnect();
    void observe(const char* name, std::function<void(const Notification&)> handler);
    void windowDidShow(QWindow* window);
    void setSignal(SignalLevel level);
    void showDeviceName();
    QWidget* hostWindow() const;
    void startInviteFlow(const QString& text, bool fromModerator);
    void accepted(int answer);
    void resetPreviewTimer(QTimer& timer, bool& flag);
    void connectSucceed_initCastSource();
    // What every stop does: the coordinator stopped (`cleanup`: with the virtual display), the sound
    // output and the keep-awake given back, the casting flag cleared.
    void endCastState(bool cleanup);
    void chooseCastSource(int64_t source, const QString& title);
    void showOwnViewInWindow(const char* logLine);

    SessionParts parts_;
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
    bool isStartPreviewFlag_ = false, isExitPreviewFlag_ = false;
    bool isNeedEnterPreview_ = false;
    bool deviceAckTimeout_ = false;
    QPointer<CastViewController> castViewController_;
    int64_t currentIsServerByomAlled_ = -1, currentIsServerCameraAvaliable_ = -1;

    QTimer interactionTipWindowTimer_;
    QTimer requestInteractionTipWindowTimer_;
    QTimer resetStartPreviewFlagTimer_, resetExitPreviewFlagTimer_;

    DirectCastChannel* directCast_ = nullptr;
    std::shared_ptr<LinkPing> ping_;
    platform::SleepWatcher* sleepWatcher_ = nullptr;
    QString signalImage_;

    // outlets
    QWidget* box_ = nullptr;
    QLabel* connectTo_ = nullptr;
    QLabel* deviceName_ = nullptr;
    QLabel* deviceIp_ = nullptr;
    QLabel* signal_ = nullptr;
    QLabel* disconnectLabel_ = nullptr;
    QLabel* castSourceLabel_ = nullptr;
    FlatButton* castButton_ = nullptr;
    FlatButton* ifpButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QPushButton* fileShareButton_ = nullptr;
    QPushButton* byomButton_ = nullptr;
    QPushButton* castSourceButton_ = nullptr;
    ButtonExpand* setButton_ = nullptr;
    QPointer<QMenu> setButtonMenu_;
    QPushButton* castSourceImgButton_ = nullptr;
    QMenu* castSourceMenu_ = nullptr;
    QAction* castFromMainScreen_ = nullptr;
    QAction* castFromExpandScreen_ = nullptr;
    QAction* castFromAppWindow_ = nullptr;
};

} // namespace quorix
