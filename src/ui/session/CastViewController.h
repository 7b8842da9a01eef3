#pragma once
// The casting panel: the main window's content while a cast runs. It shows the receiver, the cast's
// state and the link's signal, and carries the cast's buttons. Pause, the keyboard viewer the
// receiver can toggle and the gear menu are the panel's own; every other button goes to the session
// view through CastOperator. One panel per cast; main thread only. Its pause timers run on the
// timing of Timing::main() as it is when the panel is made.
#include "base/TaskRunner.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/session/CastOperator.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace quorix {

class CastViewController : public QWidget, public ButtonExpandOperator {
    Q_OBJECT
public:
    // The pause waits this long after the window has gone from the screen.
    static constexpr int kPauseAfterMiniaturizeMs = 300;
    // A window that never miniaturises (a window manager that refuses, or none) pauses after this.
    static constexpr int kPauseFallbackMs = 1500;

    // Runs the set-up with DataManage's current receiver and QuorixGlobal's state as they are now.
    explicit CastViewController(QWidget* parent = nullptr);
    ~CastViewController() override;

    // Not owned: the session view, which makes the panel and outlives it.
    CastOperator* castDelegate() const { return castDelegate_; }
    void setCastDelegate(CastOperator* delegate) { castDelegate_ = delegate; }

    bool isPauseCast() const { return isPauseCast_; }
    bool isClickPauseCast() const { return isClickPauseCast_; }
    bool keyboardIsShowing() const { return keyboardIsShowing_; }
    KeyboardReqWindow* keybodWindows() const { return keybodWindows_; }
    QMenu* setButtonMenu() const { return setButtonMenu_; }

    // ---- what the session view changes while the panel shows -------------------------------------
    void setSignalImage(const QString& image);
    void setDeviceName(const QString& name);
    bool isFullScreenVisible() const;
    void setFullScreenVisible(bool visible);
    // The receiver shows the cast full screen: the button offers to leave full screen.
    void setFullScreenCancelLook(bool cancelLook);
    void setWaitingRoomTipVisible(bool visible);
    // The cast sends no sound: the tip says why (empty hides it).
    void setSoundOffTip(const QString& text);
    // "ic_camera_open", "ic_camera_close" or "ic_camera_disable" (the last also disables the button).
    void setByomImage(const QString& image);

    // ---- outlets -----------------------------------------------------------------------------------
    QWidget* cast_boxView() const { return boxView_; }
    QLabel* cast_connectToLable() const { return connectToLable_; }
    QLabel* cast_connectDeviceName() const { return connectDeviceName_; }
    QLabel* cast_connectDeviceIp() const { return connectDeviceIp_; }
    QPushButton* cast_fullScreenButton() const { return fullScreenButton_; }
    QPushButton* cast_disconnectButton() const { return disconnectButton_; }
    QLabel* cast_fullScreenLabel() const { return fullScreenLabel_; }
    QLabel* cast_disconnectLabel() const { return disconnectLabel_; }
    QLabel* cast_signalImage() const { return signalImage_; }
    QLabel* cast_imageView() const { return imageView_; }
    QLabel* cast_imageViewLabel() const { return imageViewLabel_; }
    QPushButton* cast_pauseButton() const { return pauseButton_; }
    QPushButton* cast_stopButton() const { return stopButton_; }
    QPushButton* cast_masterControlButton() const { return masterControlButton_; }
    QPushButton* cast_fileShareButton() const { return fileShareButton_; }
    QPushButton* cast_volumeAdjustButton() const { return volumeAdjustButton_; }
    QLabel* cast_volumeBackGroundImage() const { return volumeBackGroundImage_; }
    QSlider* cast_volumeAdjustSlider() const { return volumeAdjustSlider_; }
    QPushButton* cast_screenGroupButton() const { return screenGroupButton_; }
    ButtonExpand* cast_setButton() const { return setButton_; }
    QLabel* cast_waitingRoomTips() const { return waitingRoomTips_; }
    QLabel* cast_soundOffTips() const { return soundOffTips_; }
    QPushButton* cast_byomBtn() const { return byomBtn_; }

    // ---- actions -----------------------------------------------------------------------------------
    void cast_disconnectButtonClickAction();
    void cast_pauseButtonClickAction();
    void cast_stopButtonClickAction();
    void cast_fullScreenButtonClickAction();
    void cast_fileShareButtonClickAction();
    void cast_byomBtnClickAction();

    // A window finished miniaturising: a pause waiting for it goes ahead 0.3 s later.
    void afterWindowMiniaturizePack();
    void packPauseCastClick();
    void updateUIForServerType();

    // The receiver asked for the on-screen keyboard.
    void toggleKeyboardViewer();
    void showKbodWindow();
    bool isSystemPreRunning() const;

    // ButtonExpandOperator
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void castView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

private:
    void viewDidLoad();
    void cast_initViewLabel();
    void cast_initValue();
    void cast_initListen();
    void showPausedLook(bool paused);
    void cancelPendingPause();

    bool isPauseCast_ = false;
    bool isClickPauseCast_ = false;
    bool keyboardIsShowing_ = false;
    CastOperator* castDelegate_ = nullptr;
    QPointer<KeyboardReqWindow> keybodWindows_;
    QPointer<QMenu> setButtonMenu_;
    Timer pauseTimer_;    // 0.3 s after the miniaturise
    Timer fallbackTimer_; // no miniaturise came

    QWidget* boxView_ = nullptr;
    QLabel* connectToLable_ = nullptr;
    QLabel* connectDeviceName_ = nullptr;
    QLabel* connectDeviceIp_ = nullptr;
    QPushButton* fullScreenButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QLabel* fullScreenLabel_ = nullptr;
    QLabel* disconnectLabel_ = nullptr;
    QLabel* signalImage_ = nullptr;
    QLabel* imageView_ = nullptr;
    QLabel* imageViewLabel_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* masterControlButton_ = nullptr;
    QPushButton* fileShareButton_ = nullptr;
    QPushButton* volumeAdjustButton_ = nullptr;
    QLabel* volumeBackGroundImage_ = nullptr;
    QSlider* volumeAdjustSlider_ = nullptr;
    QPushButton* screenGroupButton_ = nullptr;
    ButtonExpand* setButton_ = nullptr;
    QLabel* waitingRoomTips_ = nullptr;
    QLabel* soundOffTips_ = nullptr;
    QPushButton* byomBtn_ = nullptr;
};

} // namespace quorix
