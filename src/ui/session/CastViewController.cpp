/*
 * Builds the panel's widgets, fills them from the current receiver and the global state, and only
 * then listens for notifications. Most clicks go straight to castDelegate_, and without a delegate
 * they do nothing. A pause takes a longer road: the click minimizes the window, the miniaturize
 * notice starts a short timer, and the timer's end calls the delegate; a fallback timer covers a
 * notice that never comes. isPauseCast_ holds what the panel shows, while isClickPauseCast_ is
 * true only as long as a pause still waits for the notice.
 */
#include "ui/session/CastViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/kit/NamedImages.h"
#include "ui/kit/PermissionUtils.h"
#include "ui/kit/PlatformAccess.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/OutletMaking.h"
#include "ui/session/SessionSettingsMenu.h"
#include "ui/session/WindowMiniaturizeNotice.h"

#include "platform/api/SettingsPaneOpener.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QThread>

namespace quorix {

namespace {

// Null when no receiver is current, so callers check it. The shared pointer they hold keeps the
// device alive while they read it.
std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

// Without a pressed image an empty name is passed on, so stop, file share, disconnect and the gear
// name only their normal image.
void setImages(QWidget* view, const char* image, const char* pressed = nullptr)
{
    setNamedImage(view, QString::fromLatin1(image), pressed ? QString::fromLatin1(pressed) : QString());
}

} // namespace

CastViewController::CastViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CastViewController"));
    setAccessibleName(QXLocalized("Cast_ImageViewLabel"));
    QWidget* canvas = outlet::canvas(this);

    // Outlets, at the places of the window resource.
    outlet::makeReceiverLine(canvas, QStringLiteral("cast"),
                             {boxView_, connectToLable_, connectDeviceName_, connectDeviceIp_, signalImage_});
    imageView_ = outlet::label(canvas, "cast_imageView", {380, 120, 100, 80});
    imageViewLabel_ = outlet::label(canvas, "cast_imageViewLabel", {230, 210, 400, 19});
    imageViewLabel_->setAlignment(Qt::AlignCenter);
    waitingRoomTips_ = outlet::label(canvas, "cast_waitingRoomTips", {180, 240, 500, 19});
    waitingRoomTips_->setAlignment(Qt::AlignCenter);
    waitingRoomTips_->hide();
    // The tip wraps inside 560 by 32 pixels. It ends at x 660 and y 378, just clear of the
    // full-screen button that starts at 680, 380.
    soundOffTips_ = outlet::label(canvas, "cast_soundOffTips", {100, 346, 560, 32});
    soundOffTips_->setAlignment(Qt::AlignCenter);
    soundOffTips_->setWordWrap(true);
    soundOffTips_->hide();

    pauseButton_ = outlet::imageButton(canvas, "cast_pauseButton", QXLocalized("Cast_PauseButton"), {300, 290, 48, 48});
    stopButton_ = outlet::imageButton(canvas, "cast_stopButton", QXLocalized("Cast_StopButton"), {370, 290, 48, 48});
    fileShareButton_ = outlet::imageButton(canvas, "cast_fileShareButton", QXLocalized("ConnectSucceed_FileShareButton"), {440, 290, 48, 48});
    byomBtn_ = outlet::imageButton(canvas, "cast_byomBtn", QXLocalized("ConnectSucceed_ByomButton"), {510, 290, 48, 48});
    masterControlButton_ = outlet::imageButton(canvas, "cast_masterControlButton", QXLocalized("Cast_ModeratorButton"), {580, 290, 48, 48});
    volumeAdjustButton_ = outlet::imageButton(canvas, "cast_volumeAdjustButton", QXLocalized("Cast_VolumeButton"), {650, 290, 48, 48});
    screenGroupButton_ = outlet::imageButton(canvas, "cast_screenGroupButton", QXLocalized("Cast_ScreenGroupButton"), {720, 290, 48, 48});
    // These three have nothing to do on this client.
    masterControlButton_->hide();
    volumeAdjustButton_->hide();
    screenGroupButton_->hide();
    // The slider lies on this image with a margin: 610 to 790 inside 600 to 800 across, and 355 to
    // 375 inside 350 to 380 down. Move the two together.
    volumeBackGroundImage_ = outlet::label(canvas, "cast_volumeBackGroundImage", {600, 350, 200, 30});
    volumeAdjustSlider_ = new QSlider(Qt::Horizontal, canvas);
    volumeAdjustSlider_->setObjectName(QStringLiteral("cast_volumeAdjustSlider"));
    volumeAdjustSlider_->setAccessibleName(QXLocalized("Cast_VolumeButton"));
    volumeAdjustSlider_->setGeometry(610, 355, 180, 20);

    fullScreenButton_ = outlet::imageButton(canvas, "cast_fullScreenButton", QXLocalized("ConnectSucceed_FullScreenLabel"), {680, 380, 40, 40});
    fullScreenLabel_ = outlet::label(canvas, "cast_fullScreenLabel", {650, 422, 100, 17});
    disconnectButton_ = outlet::imageButton(canvas, "cast_disconnectButton", QXLocalized("ConnectSucceed_DisconnectLabel"), {770, 380, 40, 40});
    disconnectLabel_ = outlet::label(canvas, "cast_disconnectLabel", {750, 422, 80, 17});
    setButton_ = new ButtonExpand(canvas);
    setButton_->setObjectName(QStringLiteral("cast_setButton"));
    setViewIdentifier(setButton_, QStringLiteral("castViewSetButton"));
    describeIconControl(setButton_, QXLocalized("ConnectSucceed_SettingsButton"));
    setButton_->setGeometry(18, 420, 32, 32);

    setImages(pauseButton_, "ic_share_pause_normal", "ic_share_pause_pressed");
    setImages(stopButton_, "ic_share_stop");
    setImages(fileShareButton_, "ic_share_file");
    setImages(disconnectButton_, "ic_disconnect");
    setImages(setButton_, "ic_setting");
    setImages(fullScreenButton_, "ic_main_control_screen_full_normal", "ic_main_control_screen_full_pressed");

    connect(disconnectButton_, &QPushButton::clicked, this, [this] { cast_disconnectButtonClickAction(); });
    connect(pauseButton_, &QPushButton::clicked, this, [this] { cast_pauseButtonClickAction(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { cast_stopButtonClickAction(); });
    connect(fullScreenButton_, &QPushButton::clicked, this, [this] { cast_fullScreenButtonClickAction(); });
    connect(fileShareButton_, &QPushButton::clicked, this, [this] { cast_fileShareButtonClickAction(); });
    connect(byomBtn_, &QPushButton::clicked, this, [this] { cast_byomBtnClickAction(); });

    // Must stay last: the set-up uses the widgets made above without checking them for null.
    viewDidLoad();
}

CastViewController::~CastViewController()
{
    // The observers capture this panel, so they go before anything else is torn down.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The keyboard window is made without a parent, so Qt does not delete it along with the panel.
    // The QPointer is null if the window is already gone, which rules out a second delete.
    if (keybodWindows_)
        delete keybodWindows_.data();
    if (setButtonMenu_)
        delete setButtonMenu_.data();
}

// ---- set-up ---------------------------------------------------------------------------------------

void CastViewController::viewDidLoad()
{
    // The order matters: listening starts last, so that a notification finds the widgets filled
    // and the pause flags reset.
    cast_initViewLabel();
    cast_initValue();
    cast_initListen();
}

void CastViewController::cast_initViewLabel()
{
    const QString language = QuorixGlobal::getLanguage();
    if (language == QLatin1String("ru-CN")) {
        // The label gets 142 pixels here instead of 100, and button and label move to the top of
        // the panel. Languages not named in this chain keep the places the constructor gave.
        fullScreenButton_->setGeometry(674, 21, 40, 40);
        fullScreenLabel_->setGeometry(620, 6, 142, 17);
    } else if (language == QLatin1String("ja-CN")) {
        outlet::placeReceiverLineForJapanese({boxView_, connectToLable_, connectDeviceName_, connectDeviceIp_, signalImage_});
    }
    // Qt paints a child widget's own background only with this switched on; the white Window
    // colour set below relies on it.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    QPalette boxPalette = boxView_->palette();
    // The fractions are 244/255 and 246/255, a very light grey.
    boxPalette.setColor(QPalette::Window, QColor::fromRgbF(0.9568627450980393, 0.9647058823529412, 0.9647058823529412, 1));
    boxView_->setPalette(boxPalette);
    // Puts the box behind its sibling widgets, so that it does not cover the receiver's name and
    // address.
    boxView_->lower();

    // The set-up also works without a receiver: name and address are then empty, and only the
    // global switch below can hide the full-screen button.
    const auto device = currentDevice();
    connectToLable_->setText(QXLocalized("ConnectSucceed_ConnectToLable"));
    connectDeviceName_->setText(device ? device->mDevicename() : QString());
    connectDeviceIp_->setText(device ? device->mHostIp() : QString());
    fullScreenLabel_->setText(QXLocalized("ConnectSucceed_FullScreenLabel"));
    disconnectLabel_->setText(QXLocalized("ConnectSucceed_DisconnectLabel"));
    imageViewLabel_->setText(QXLocalized("Cast_ImageViewLabel"));

    if ((device && device->multiScreenModel() == 1) || !QuorixGlobal::getIsSupportMasterCon())
        setFullScreenVisible(false);
    volumeBackGroundImage_->hide();
    volumeAdjustSlider_->hide();
    waitingRoomTips_->setText(QXLocalized("WaitingRoom_Tips"));
    setButton_->setButtonExpandDelegate(this);

    // Setting the image also sets whether the button can be pressed: 1 and 0 enable it, -1
    // disables it. Another value leaves both as they are.
    switch (QuorixGlobal::getByomState()) {
    case 1: setByomImage(QStringLiteral("ic_camera_open")); break;
    case 0: setByomImage(QStringLiteral("ic_camera_close")); break;
    case -1: setByomImage(QStringLiteral("ic_camera_disable")); break;
    default: break;
    }
    // Comes after the full-screen check above. Both only hide widgets, so neither can undo what
    // the other has hidden.
    updateUIForServerType();
}

void CastViewController::cast_initValue()
{
    isPauseCast_ = isClickPauseCast_ = false;
}

void CastViewController::cast_initListen()
{
    WindowMiniaturizeNotice::install();
    auto& center = NotificationCenter::defaultCenter();
    // The remote control posts the toggle; windows are made on the panel's (main) thread only.
    center.addObserver(notification::toggleKeyboardViewer, this, [this](const Notification&) {
        // The handler may run on the thread that posted. A post from the panel's own thread
        // toggles at once; one from another thread is queued to the panel's event loop.
        if (QThread::currentThread() == thread()) {
            toggleKeyboardViewer();
            return;
        }
        QPointer<CastViewController> self = this;
        QMetaObject::invokeMethod(this, [self] { if (self) self->toggleKeyboardViewer(); }, Qt::QueuedConnection);
    });
    // The notice is not checked for which window it came from; afterWindowMiniaturizePack drops it
    // unless a pause is waiting.
    center.addObserver(notification::NSWindowDidMiniaturizeNotification, this, [this](const Notification&) { afterWindowMiniaturizePack(); });
}

void CastViewController::updateUIForServerType()
{
    const auto device = currentDevice();
    // Without a receiver the type counts as 0. With server type 2 that hides full screen, file
    // share and the camera button; receiver type 1 hides the camera button alone, whatever the
    // server type.
    const int64_t rxType = device ? device->rxType() : 0;
    if (QuorixGlobal::getServerType() == 2 && rxType != 1) {
        setFullScreenVisible(false);
        fileShareButton_->hide();
        byomBtn_->hide();
    } else if (rxType == 1) {
        byomBtn_->hide();
    }
}

// ---- what the session view changes --------------------------------------------------------------

void CastViewController::setSignalImage(const QString& image)
{
    setNamedImage(signalImage_, image);
    signalImage_->setAccessibleName(image);
}

void CastViewController::setDeviceName(const QString& name) { connectDeviceName_->setText(name); }

// Asks isHidden and not isVisible, because Qt calls a child invisible as long as its parent is not
// shown. So the answer is right before the panel is in the window too.
bool CastViewController::isFullScreenVisible() const { return !fullScreenButton_->isHidden(); }

void CastViewController::setFullScreenVisible(bool visible)
{
    fullScreenButton_->setVisible(visible);
    fullScreenLabel_->setVisible(visible);
}

void CastViewController::setFullScreenCancelLook(bool cancelLook)
{
    // Only the look changes. A click makes the same cast_fullScreenOperator call in both looks, so
    // the delegate has to know whether to enter or leave full screen.
    const QString text = cancelLook ? QXLocalized("ConnectSucceed_CancelFullScreenLabel") : QXLocalized("ConnectSucceed_FullScreenLabel");
    if (cancelLook)
        setImages(fullScreenButton_, "connected_control_cancel_full_btn_normal", "connected_control_cancel_full_btn_pressed");
    else
        setImages(fullScreenButton_, "ic_main_control_screen_full_normal", "ic_main_control_screen_full_pressed");
    fullScreenLabel_->setText(text);
    describeIconControl(fullScreenButton_, text);
}

void CastViewController::setWaitingRoomTipVisible(bool visible) { waitingRoomTips_->setVisible(visible); }

void CastViewController::setSoundOffTip(const QString& text)
{
    soundOffTips_->setText(text);
    soundOffTips_->setVisible(!text.isEmpty());
}

void CastViewController::setByomImage(const QString& image)
{
    setNamedImage(byomBtn_, image);
    // Any other image enables the button again, so going from "ic_camera_disable" to
    // "ic_camera_close" is enough to make it usable.
    byomBtn_->setEnabled(image != QLatin1String("ic_camera_disable"));
}

// ---- buttons --------------------------------------------------------------------------------------

void CastViewController::cast_disconnectButtonClickAction()
{
    if (castDelegate_)
        castDelegate_->cast_disConnectOperator();
}

void CastViewController::cast_stopButtonClickAction()
{
    if (castDelegate_)
        castDelegate_->cast_stopCastOperator();
}

void CastViewController::cast_fullScreenButtonClickAction()
{
    if (castDelegate_)
        castDelegate_->cast_fullScreenOperator();
}

void CastViewController::cast_fileShareButtonClickAction()
{
    if (castDelegate_)
        castDelegate_->cast_fileShareOperator();
}

void CastViewController::cast_byomBtnClickAction()
{
    if (castDelegate_)
        castDelegate_->cast_byomBtnClickOperator();
}

// ---- pause and resume -----------------------------------------------------------------------------

void CastViewController::showPausedLook(bool paused)
{
    // The button shows what the next click will do, while the label below tells the present state.
    // The pause flags are not touched here; callers set them on their own.
    if (paused)
        setImages(pauseButton_, "ic_share_play_normal", "ic_share_play_pressed");
    else
        setImages(pauseButton_, "ic_share_pause_normal", "ic_share_pause_pressed");
    const QString does = paused ? QXLocalized("Cast_ResumeButton") : QXLocalized("Cast_PauseButton");
    describeIconControl(pauseButton_, does);
    imageViewLabel_->setText(paused ? QXLocalized("PauseCast_ImageViewLabel") : QXLocalized("Cast_ImageViewLabel"));
}

void CastViewController::cancelPendingPause()
{
    // Clears every way a waiting pause could still fire: the flag a late notice checks, the delay
    // after the notice, and the fallback. isPauseCast_ is left to the caller.
    isClickPauseCast_ = false;
    pauseTimer_.stop();
    fallbackTimer_.stop();
}

void CastViewController::cast_pauseButtonClickAction()
{
    // In the waiting room the session view answers (it refuses); the panel stays as it is.
    if (const auto device = currentDevice(); device && device->waitStaus() == 1) {
        // No flag, timer or image has changed at this point, so a refusal leaves nothing to undo.
        if (castDelegate_)
            castDelegate_->cast_pauseCastOperator();
        return;
    }
    if (isPauseCast_) {
        // A pause that has not reached the session view yet is only withdrawn: the cast never paused.
        const bool pending = isClickPauseCast_ || pauseTimer_.isActive();
        // The timers stop first, so that no old pause can reach the delegate after the panel has
        // gone back to its running look.
        cancelPendingPause();
        isPauseCast_ = false;
        showPausedLook(false);
        QuorixGlobal::setIsPauseCast(false);
        // The delegate has one call for both pause and resume. Sending it now would pause a cast
        // that is still running, so a withdrawn pause sends nothing.
        if (pending) {
            QX_LOGI("resume before the pause was applied: nothing to resume");
            return;
        }
        if (castDelegate_)
            castDelegate_->cast_pauseCastOperator();
        return;
    }
    // Set before the window is minimized, because the notice may arrive during showMinimized, and
    // afterWindowMiniaturizePack ignores it while the flag is false.
    isClickPauseCast_ = true;
    QX_LOGD("click pause button....");
    // The global mark and the paused look change at the click, up to 1500 ms before the delegate
    // is called. A resume in that time takes both back.
    QuorixGlobal::setIsPauseCast(true);
    window()->showMinimized();
    isPauseCast_ = true;
    showPausedLook(true);
    fallbackTimer_.start(std::chrono::milliseconds(kPauseFallbackMs), [this] {
        // If the notice came during showMinimized, this timer was started after the handler's
        // stop. The cleared flag then makes it end here without a second call.
        if (!isClickPauseCast_)
            return;
        // A notice that comes after the fallback must not send the call again, as a second one
        // could resume the cast.
        isClickPauseCast_ = false;
        QX_LOGW("the window did not miniaturize within {} ms; the cast pauses all the same", kPauseFallbackMs);
        packPauseCastClick();
    });
}

void CastViewController::afterWindowMiniaturizePack()
{
    if (!isClickPauseCast_)
        return;
    // Only the first notice counts. From here on the running pauseTimer_ is what marks the pause
    // as pending.
    isClickPauseCast_ = false;
    fallbackTimer_.stop();
    // A notice 200 ms after the click makes the pause happen at about 500 ms; with no notice at
    // all the fallback does it at 1500 ms.
    pauseTimer_.start(std::chrono::milliseconds(kPauseAfterMiniaturizeMs), [this] { packPauseCastClick(); });
}

void CastViewController::packPauseCastClick()
{
    // Both timers end here. The flags were settled before, so the delegate's call is all that is
    // left to do.
    if (castDelegate_)
        castDelegate_->cast_pauseCastOperator();
}

// ---- the keyboard viewer --------------------------------------------------------------------------

void CastViewController::toggleKeyboardViewer()
{
    QX_LOGI("zemo, toggleKeyboardViewer");
    if (!ui::macosAtLeast(10, 15)) {
        // The separate keyboard-viewer application of older systems has no counterpart here.
        QX_LOGI("zemo, no keyboard viewer application on this system");
        return;
    }
    QX_LOGI("zemo, Catalina wont allow us call virtual keyboard. Users got depend by themselves...");
    // Any stored value other than 1 shows the tip window instead of touching the system settings.
    if (UserDefaults::standard().integer(QStringLiteral("qxShowKbodTip")) != 1) {
        showKbodWindow();
    } else if (isSystemPreRunning()) {
        // With the settings application running, the toggle closes it; otherwise the branch below
        // opens the keyboard settings. Two toggles in a row thus open and close it.
        const bool quit = platform::SettingsPaneOpener::quitSettingsApplication();
        QX_LOGD("zemo,runAppleScrp ret={} ,error={}", quit ? "quit" : "(null)", quit ? "(null)" : "not running");
    } else {
        PermissionUtils::openKeyBoardSetting();
    }
}

bool CastViewController::isSystemPreRunning() const
{
    const bool running = platform::SettingsPaneOpener::isSettingsApplicationRunning();
    if (running)
        QX_LOGI("sys pref is running");
    return running;
}

void CastViewController::showKbodWindow()
{
    // One keyboard window at most: the old one is closed and deleted before a new one is made. The
    // delete empties the QPointer, which then takes the new window.
    if (keybodWindows_) {
        keybodWindows_->close();
        delete keybodWindows_.data();
    }
    keybodWindows_ = new KeyboardReqWindow;
    setFloatingLevel(keybodWindows_);
    if (!keybodWindows_->isVisible())
        keybodWindows_->show();
    keybodWindows_->raise();
    keybodWindows_->activateWindow();
}

// ---- gear menu ------------------------------------------------------------------------------------

void CastViewController::castView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    // Each press builds a new menu, so the last one is deleted first. The QPointer is null if that
    // menu has gone by itself.
    if (setButtonMenu_)
        delete setButtonMenu_.data();
    setButtonMenu_ = SessionSettingsMenu::build(this, SessionSettingsMenu::WhileCasting);
    // 18 is the gear's left edge. The height counts from the panel's bottom: in a panel 480 pixels
    // high the menu opens at y 295. popup returns at once, without waiting for a choice.
    setButtonMenu_->popup(mapToGlobal(QPoint(18, height() - 185)));
}

} // namespace quorix
