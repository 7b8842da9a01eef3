// The session view's road from the cast button to a running cast and back: the screen-recording
// check, the moderator's policy, the cast source (main screen or extended virtual display), the
// start with the display kept awake and the sound on the virtual audio driver, pause and resume,
// and the stop that gives everything back. All on the main thread.
#include "ui/session/ConnectSucceedViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "quorix_build.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/CastViewController.h"

#include "platform/api/PermissionStore.h"
#include "platform/api/PlatformInfo.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>


namespace quorix {

namespace {

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

MainWindow* mainWindow() { return qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow()); }

} // namespace

// ---- the cast button ----------------------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_castButtonClickAction()
{
    castButton_->setProperty("layerBackground", QStringLiteral("white"));
    if (MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible()) {
        QX_LOGI("cast button pressed while the tip window shows: nothing to do");
        return;
    }
    castActionPack();
}

void ConnectSucceedViewController::castActionPack()
{
    if (!screenRecordingJudgePack())
        return;
    makeCastPanel();

    auto tip = [this](const char* text, const char* button, const char* identifier) {
        MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
        creatWarnWindow(localized(QString::fromLatin1(text)), localized(QString::fromLatin1(button)),
                        QString::fromLatin1(identifier));
    };
    if (QuorixGlobal::getIsHostPreview() > 0) {
        tip("ForbidIFPWithCast", "ConfirmButton", "forbid_ifpWithCast");
        return;
    }
    if (!isSupportMasterControl_) {
        startCastOperator(1);
        return;
    }
    const auto device = currentDevice();
    const int64_t mode = device ? device->sendfileModel() : -1;
    switch (mode) {
    case 0:
        tip("Master_Forbid", "ConfirmButton", "cast_forbid");
        break;
    case 1:
        startCastOperator(1);
        break;
    case 2:
        ConnectManage::sharedConnectManage().requestCast(7);
        tip("Master_Request", "CancelButton", tipid::kCastRequest);
        interactionTipWindowTimer_.stop();
        interactionTipWindowTimer_.start();
        break;
    case 4:
        enterWaitingRoomStatePack();
        break;
    default:
        QX_LOGI("cast mode {} of the moderator: the press does nothing", mode);
        break;
    }
}

// ---- screen-recording permission ----------------------------------------------------------------

bool ConnectSucceedViewController::screenRecordingJudgePack()
{
    auto& permissions = platform::PermissionStore::shared();
    if (platform::PlatformInfo::below(10, 15) || permissions.isGranted(platform::Permission::ScreenRecording))
        return true;
    if (isRsFirstTime_) {
        UserDefaults::standard().setValue("rsAskFirstTime", 0);
        isRsFirstTime_ = false;
        QX_LOGI("before request screen cap permission...");
        // There is no system prompt to raise here: the stand-in asks nothing and grants nothing.
        return false;
    }
    const QString title = QXLocalized("GetPermission_Title_CaptureScreen")
                              .replace(QLatin1String("%@"), QStringLiteral(QUORIX_BUNDLE_NAME));
    creatGetPermissionWindow(title, QXLocalized("GetPermission_Text"), QStringLiteral("getPermission_captureScreen"));
    return false;
}

void ConnectSucceedViewController::creatGetPermissionWindow(const QString& title, const QString& text,
                                                            const QString& identifier)
{
    auto* window = GetPermissionWindowController::sharedGetPermissionWindow();
    window->showRelativeToWindow(hostWindow());
    setFloatingLevel(window);
    window->getPermission_title()->setText(title);
    window->getPermission_text()->setText(text);
    setViewIdentifier(window->getPermission_openButton(), identifier);
    QX_LOGI("permission window \"{}\" shown", identifier.toStdString());
}

// ---- start ----------------------------------------------------------------------------------------------

void ConnectSucceedViewController::startCastOperator(int /*sender*/)
{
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
    hasRequestedMirror_ = true;
    if (source != 1) {
        startMirror(currentDevice());
        return;
    }
    QPointer<ConnectSucceedViewController> self = this;
    parts_.cast->createVirtualDisplayAsync(kVirtualDisplayTimeoutSeconds, [self](bool success, const QString& error) {
        if (!self)
            return;
        if (self->deviceAckTimeout_) {
            // The session ended while the display was being made: no cast for whoever is connected now.
            QX_LOGI("virtual display ready after the disconnect: no cast started");
            self->hasRequestedMirror_ = false;
            return;
        }
        if (success) {
            QX_LOGI("--virtual display create success!!!!!!!---");
            self->startMirror(currentDevice());
        } else {
            QX_LOGE("--virtual display create failed: {}", error.toStdString());
            self->hasRequestedMirror_ = false;
        }
    });
}

void ConnectSucceedViewController::startMirror(const std::shared_ptr<Device>& device)
{
    if (!device || device->mHostIp().isEmpty()) {
        QX_LOGW("startMirror without a connected receiver: nothing started");
        hasRequestedMirror_ = false;
        return;
    }
    QPointer<ConnectSucceedViewController> self = this;
    parts_.cast->makeCastManager(
        device,
        [self](const std::shared_ptr<Device>& d, int32_t code) {
            if (self)
                self->monitorCallBack(d, code);
        },
        [self](const std::shared_ptr<Device>& d) {
            if (self)
                self->mirrorSessionAnswered(d);
        });
    // A re-cast of a paused cast stays paused: the panel still says so and the remote control obeys it.
    if (QuorixGlobal::getIsPauseCast())
        parts_.cast->setMirrorPause(true);
    keepScreenOn();
    mute_on();
    QuorixGlobal::setDefaultAudioId(defaultAudioId_);
    if (!QuorixGlobal::getIsRecasting()) {
        if (QWidget* main = hostWindow())
            main->showMinimized();
    }
    isCast_ = true;
    QuorixGlobal::setIsCasting(true);
    showCastPanel();
    QX_LOGI("<startMirror> change view");
    updateWaitingRoomRelateUI(false);
    exitWaitingRoomStatePack(1);
}

// ---- the casting panel -------------------------------------------------------------------------------------

void ConnectSucceedViewController::makeCastPanel()
{
    // The panel of the last cast goes; it is no window's content while the session view can be pressed.
    if (CastViewController* old = castViewController_) {
        if (auto* main = mainWindow(); main && main->contentView() == old)
            main->setContentView(this);
        old->deleteLater();
    }
    castViewController_ = new CastViewController;
    castViewController_->setCastDelegate(this);
}

void ConnectSucceedViewController::showCastPanel()
{
    if (!castViewController_)
        makeCastPanel();
    if (auto* main = mainWindow(); main && main->contentView() != castViewController_)
        main->setContentView(castViewController_);
}

bool ConnectSucceedViewController::isCastPanelShown() const
{
    const auto* main = mainWindow();
    return castViewController_ && main && main->contentView() == castViewController_;
}

void ConnectSucceedViewController::cast_byomBtnClickOperator()
{
    QX_LOGI("camera button of the casting panel: the room camera is not available in this build");
}

// ---- this computer while casting -------------------------------------------------------------------------

void ConnectSucceedViewController::keepScreenOn() { parts_.cast->keepScreenOn(); }
void ConnectSucceedViewController::stopWakeTimer() { parts_.cast->stopWakeTimer(); }
void ConnectSucceedViewController::mute_on() { defaultAudioId_ = parts_.cast->mute_on(); }
void ConnectSucceedViewController::mute_off() { parts_.cast->mute_off(); }

// ---- stop ---------------------------------------------------------------------------------------------------

void ConnectSucceedViewController::endCastState(bool cleanup)
{
    isCast_ = false;
    parts_.cast->stopCastPack(cleanup);
    mute_off();
    stopWakeTimer();
    QuorixGlobal::setIsCasting(false);
}

void ConnectSucceedViewController::showOwnViewInWindow(const char* logLine)
{
    if (deviceAckTimeout_)
        return; // the disconnect hands the window to the device list
    if (auto* main = mainWindow(); main && main->contentView() != this)
        main->setContentView(this);
    QX_LOGI("{}", logLine);
}

void ConnectSucceedViewController::resetCastStaus(bool /*clear*/, bool winFront, bool exitWait)
{
    if (isMirroring()) {
        QX_LOGI("enter cast_stopCastOperator to stop mirror....");
        hasRequestedMirror_ = false;
        endCastState(true);
        isInviteCast_ = false;
        showOwnViewInWindow("<cast_stopCastOperator> change view");
        if (!deviceAckTimeout_ && winFront) {
            if (auto* main = mainWindow())
                main->showAndActivate();
        }
        QuorixGlobal::setIsPauseCast(false);
    }
    const auto device = currentDevice();
    if (exitWait && device && device->waitStaus() == 1)
        exitWaitingRoomStatePack(0);
}

// ---- pause ---------------------------------------------------------------------------------------------------

void ConnectSucceedViewController::cast_pauseCastOperator()
{
    if (const auto device = currentDevice(); device && device->waitStaus() == 1) {
        creatWarnWindow(QXLocalized("Master_Forbid"), QXLocalized("ConfirmButton"),
                        QStringLiteral("pauseCast_waitingRoom_forbid"));
        return;
    }
    pauseResumeCast();
}

void ConnectSucceedViewController::pauseResumeCast()
{
    // With no cast running this resumes the coordinator kept from the last cast, if any.
    const bool pause = isMirroring() && !parts_.cast->getPauseMark();
    parts_.cast->setMirrorPause(pause);
    QX_LOGI("cast {}", pause ? "paused" : "resumed");
}

// ---- cast source ------------------------------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_initCastSource()
{
    castSourceImgButton_ = new QPushButton(this);
    castSourceImgButton_->setObjectName(QStringLiteral("connectSucceed_castSourceImgButton"));
    castSourceImgButton_->setAccessibleName(QXLocalized("ConnectSucceed_CastSourceChoose"));
    castSourceImgButton_->setToolTip(QXLocalized("ConnectSucceed_CastSourceChoose"));
    castSourceImgButton_->setText(QStringLiteral("▾"));
    castSourceImgButton_->setFlat(true);
    castSourceImgButton_->setGeometry(396, 140, 20, 20);

    castSourceMenu_ = new QMenu(this);
    castSourceMenu_->setObjectName(QStringLiteral("connectSucceed_castSourceMenu"));
    auto item = [this](const char* name) {
        auto* action = castSourceMenu_->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        return action;
    };
    castFromMainScreen_ = item("connectSucceed_castFromMainScreen");
    castFromExpandScreen_ = item("connectSucceed_castFromExpandScreen");
    castFromAppWindow_ = item("connectSucceed_castFromAppWindow");
    connect(castFromMainScreen_, &QAction::triggered, this, [this] { connectSucceed_castFromMainScreenItemClickAction(); });
    connect(castFromExpandScreen_, &QAction::triggered, this, [this] { connectSucceed_castFromExpandScreenItemClickAction(); });
    connect(castFromAppWindow_, &QAction::triggered, this, [this] {
        castFromAppWindow_->setChecked(false); // the application-window source does nothing
    });
    connect(castSourceButton_, &QPushButton::clicked, this, [this] { showCastSourceChoseMenuPack(); });
    connect(castSourceImgButton_, &QPushButton::clicked, this, [this] { showCastSourceChoseMenuPack(); });
}

void ConnectSucceedViewController::showCastSourceChoseMenuPack()
{
    const QPoint origin = castSourceButton_->geometry().topLeft();
    castSourceMenu_->popup(mapToGlobal(QPoint(origin.x(), origin.y() - 10)));
}

void ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction()
{
    QX_LOGI("setCastSourceType 0 , in castFromMainScreenIte click");
    chooseCastSource(0, QXLocalized("ConnectSucceed_CastSourceButton"));
}

void ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction()
{
    QX_LOGI("setCastSourceType 1 , in castFromExpandScreenItem click");
    chooseCastSource(1, QXLocalized("ConnectSucceed_CastFromExpandScreen"));
}

void ConnectSucceedViewController::chooseCastSource(int64_t source, const QString& title)
{
    QuorixGlobal::setCastSourceType(source);
    castSourceButton_->setText(title);
    castSourceButton_->setAccessibleName(title);
    updateCastSourceUIPosPack();
    castFromMainScreen_->setChecked(source == 0);
    castFromExpandScreen_->setChecked(source == 1);
}

void ConnectSucceedViewController::updateCastSourceUIPosPack()
{
    const QRect cast = castButton_->geometry();
    const int x0 = cast.x() + 10;
    const int y0 = cast.y() - 24;
    const int labelWidth = QFontMetrics(castSourceLabel_->font()).horizontalAdvance(castSourceLabel_->text()) + 4;
    const int buttonWidth = QFontMetrics(castSourceButton_->font()).horizontalAdvance(castSourceButton_->text()) + 12;
    castSourceLabel_->setGeometry(x0, y0, labelWidth, castSourceLabel_->height());
    castSourceButton_->setGeometry(x0 + labelWidth + 5, y0, buttonWidth, castSourceButton_->height());
    castSourceImgButton_->move(x0 + labelWidth + buttonWidth + 3, y0 - 3);
}

} // namespace quorix
