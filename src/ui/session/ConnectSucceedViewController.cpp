/*
 * Builds the connected-session screen and puts on it what the session wants shown. The constructor
 * creates the widgets and the ConnectedSession; the first show then fills in the texts, registers
 * the view with the shared windows and starts the session, in that order. Button clicks go to the
 * session or to the view's own handlers, and the small methods in the second half show the results
 * in tips, questions, progress and the casting panel. The tip, request, reconnecting and file
 * windows are shared instances that outlive the view, so they are refilled on use and the
 * destructor withdraws the view as their delegate. The casting panel may not exist, so each call
 * to it is guarded.
 */
#include "ui/session/ConnectSucceedViewController.h"

#include "ui/session/ApproveCamTipsWinController.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/NamedImages.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/OutletMaking.h"
#include "ui/session/ReceiveProgressWindowController.h"
#include "ui/session/SessionSettingsMenu.h"

#include "platform/api/PlatformInfo.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

namespace quorix {

namespace {

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

// Null when the only window is not a MainWindow, so callers test the result.
MainWindow* mainWindow() { return qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow()); }

} // namespace

ConnectSucceedViewController::ConnectSucceedViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectSucceedViewController"));
    setAccessibleName(QXLocalized("ConnectSucceed_ConnectToLable"));
    QWidget* canvas = outlet::canvas(this);
    // Created before the buttons are connected, because several click handlers use session_
    // without testing it.
    session_ = std::make_unique<ConnectedSession>(*this, Timing::main());

    // Outlets, at the places of the window resource.
    outlet::makeReceiverLine(canvas, QStringLiteral("connectSucceed"), {box_, connectTo_, deviceName_, deviceIp_, signal_});
    castButton_ = outlet::flatButton(canvas, "connectSucceed_castButton", {198, 167, 160, 50});
    ifpButton_ = outlet::flatButton(canvas, "connectSucceed_ifpButton", {502, 167, 160, 50});
    castSourceLabel_ = outlet::label(canvas, "connectSucceed_castSourceLabel", {208, 143, 80, 17});
    castSourceButton_ = outlet::textButton(canvas, "connectSucceed_castSourceButton", {293, 143, 100, 20});
    // The caption under the cast and preview buttons, centred on them with or without the preview.
    imageViewLabel_ = outlet::label(canvas, "connectSucceed_imageViewLabel", {230, 232, 400, 19});
    imageViewLabel_->setAlignment(Qt::AlignCenter);
    fileShareButton_ = outlet::imageButton(canvas, "connectSucceed_fileShareButton", QXLocalized("ConnectSucceed_FileShareButton"),
                                           {198, 300, 48, 48}, "ic_share_file");
    byomButton_ = outlet::imageButton(canvas, "connectSucceed_byomBtn", QXLocalized("ConnectSucceed_ByomButton"),
                                      {300, 300, 48, 48}, "ic_camera_disable");
    disconnectButton_ = outlet::imageButton(canvas, "connectSucceed_disconnectButton", QXLocalized("ConnectSucceed_DisconnectLabel"),
                                            {700, 380, 48, 48}, "ic_disconnect");
    disconnectLabel_ = outlet::label(canvas, "connectSucceed_disconnectLabel", {680, 430, 90, 17});
    setButton_ = new ButtonExpand(canvas);
    setButton_->setObjectName(QStringLiteral("connectSucceed_setButton"));
    setViewIdentifier(setButton_, QStringLiteral("connectViewSetButton"));
    describeIconControl(setButton_, QXLocalized("ConnectSucceed_SettingsButton"));
    setButton_->setGeometry(18, 420, 32, 32);
    setNamedImage(setButton_, QStringLiteral("ic_setting"));
    // Belongs in the constructor, because connectSucceed_initViewLabel later sets the texts, check
    // marks and visibility of the cast-source widgets and expects them to exist.
    connectSucceed_initCastSource();

    connect(disconnectButton_, &QPushButton::clicked, this, [this] { connectSucceed_disconnectButtonClickAction(); });
    connect(castButton_, &QPushButton::clicked, this, [this] { connectSucceed_castButtonClickAction(); });
    connect(ifpButton_, &QPushButton::clicked, this, [this] {
        // The tip may stand for a request that is still pending, and its identifier is the only
        // record of which one. A second request from this button could overwrite it.
        if (MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible()) {
            QX_LOGI("preview button pressed while the tip window shows: nothing to do");
            return;
        }
        session_->connectSucceed_ifpButtonClickAction();
    });
    connect(fileShareButton_, &QPushButton::clicked, this, [this] { connectSucceed_fileShareButtonClickAction(); });
    connect(byomButton_, &QPushButton::clicked, this, [this] { session_->connectSucceed_byomBtnClickAction(); });
}

ConnectSucceedViewController::~ConnectSucceedViewController()
{
    // The session holds a reference to this view, so it goes first, while the widgets it may still
    // reach are alive.
    session_.reset();
    auto* reconnecting = ReconnectingWindowController::sharedReconnectingWindow();
    // The shared windows outlive the view. The delegate is cleared only if it is still this view,
    // so that another view that has registered since keeps its place.
    if (reconnecting->reconnectingWindowDelegate() == this)
        reconnecting->setReconnectingWindowDelegate(nullptr);
    auto* receiveFile = ReceiveFileWindowController::sharedReceiveFileWindow();
    if (receiveFile->delegate() == this)
        receiveFile->setDelegate(nullptr);
    if (setButtonMenu_)
        delete setButtonMenu_.data();
    // The pointer reads as null if the panel has already been destroyed elsewhere, and deleting
    // null does nothing.
    delete castViewController_.data();
}

QWidget* ConnectSucceedViewController::hostWindow() const
{
    // window() returns the view itself when it is in no other window, for example after the main
    // window has taken the casting panel as its content. The application's one window is used
    // then, and the result is null if that is not a widget.
    if (QWidget* w = window(); w && w != this)
        return w;
    return qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow());
}

void ConnectSucceedViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again each time the view reappears; viewDidLoad itself makes sure that the
    // set-up is done once.
    viewDidLoad();
}

// ---- set-up ---------------------------------------------------------------------------------------

void ConnectSucceedViewController::viewDidLoad()
{
    // The session keeps the mark. Without this return, each new show would reset the texts and the
    // camera button and connect focusWindowChanged once more.
    if (session_->isSetUp())
        return;
    connectSucceed_initViewLabel();
    ReceiveFileWindowController::sharedReceiveFileWindow()->setDelegate(this);
    ReconnectingWindowController::sharedReconnectingWindow()->setReconnectingWindowDelegate(this);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) { windowDidShow(w); });
    // Last, so that whatever the session shows replaces the initial texts and the shared windows
    // already report to this view.
    session_->viewDidLoad();
}

void ConnectSucceedViewController::connectSucceed_initViewLabel()
{
    const QString language = QuorixGlobal::getLanguage();
    if (language == QLatin1String("ja-CN")) {
        outlet::placeReceiverLineForJapanese({box_, connectTo_, deviceName_, deviceIp_, signal_});
    } else if (language == QLatin1String("fr-CN")) {
        // The French captions get a 13 point font on both main buttons, which keep their size.
        QFont font = castButton_->font();
        font.setPointSize(13);
        castButton_->setFont(font);
        ifpButton_->setFont(font);
    }
    // Without this a child widget does not paint its palette's window colour, and the white set
    // below would have no effect.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    QPalette boxPalette = box_->palette();
    boxPalette.setColor(QPalette::Window, QColor::fromRgbF(244 / 255.0, 246 / 255.0, 246 / 255.0, 1));
    box_->setPalette(boxPalette);
    // Puts the box behind its siblings, so that its fill does not cover the receiver's labels.
    box_->lower();

    connectTo_->setText(QXLocalized("ConnectSucceed_ConnectToLable"));
    disconnectLabel_->setText(QXLocalized("ConnectSucceed_DisconnectLabel"));
    imageViewLabel_->setText(QXLocalized("ConnectSucceed_imageViewLabel"));
    castButton_->setTitle(QXLocalized("ConnectSucceed_CastButton"));
    castButton_->setAccessibleName(castButton_->title());
    ifpButton_->setTitle(QXLocalized("ConnectSucceed_IfpButton"));
    ifpButton_->setAccessibleName(ifpButton_->title());
    castSourceLabel_->setText(QXLocalized("ConnectSucceed_CastSourceLabel"));
    castSourceButton_->setText(QXLocalized("ConnectSucceed_CastSourceButton"));
    castSourceButton_->setAccessibleName(castSourceButton_->text());
    const auto device = currentDevice();
    deviceName_->setText(device ? device->mDevicename() : QString());
    // Without a device the name is cleared, while the address label keeps the text it has.
    if (device)
        deviceIp_->setText(device->mHostIp());

    castFromMainScreen_->setText(QXLocalized("ConnectSucceed_CastSourceButton"));
    castFromExpandScreen_->setText(QXLocalized("ConnectSucceed_CastFromExpandScreen"));
    castFromAppWindow_->setText(QXLocalized("ConnectSucceed_CastFromAppWindow"));
    // Choosing a cast source is offered from system version 10.14 on. On 10.13 the label and both
    // buttons are hidden and the row is not positioned.
    const bool castSourceShown = platform::PlatformInfo::atLeast(10, 14);
    for (QWidget* w : std::initializer_list<QWidget*> {castSourceLabel_, castSourceButton_, castSourceImgButton_})
        w->setVisible(castSourceShown);
    if (castSourceShown)
        updateCastSourceUIPosPack();
    // Type 0 and the check mark on the main-screen entry belong together; change one and the other
    // has to follow.
    QuorixGlobal::setCastSourceType(0);
    castFromMainScreen_->setChecked(true);
    castFromExpandScreen_->setChecked(false);
    castFromAppWindow_->setChecked(false);
    setButton_->setButtonExpandDelegate(this);
    // The camera button starts disabled, with matching image and state. setByomButtonsImage can
    // enable it later.
    byomButton_->setEnabled(false);
    setNamedImage(byomButton_, QStringLiteral("ic_camera_disable"));
    QuorixGlobal::setByomState(-1);
}

void ConnectSucceedViewController::windowDidShow(QWindow* window)
{
    // Qt reports a null window when the focus leaves the application.
    if (!window)
        return;
    QX_LOGI("Window '{}' has become visible.", window->title().toStdString());
    QWidget* main = hostWindow();
    // The signal covers tips and dialogs too, and the session is told only about the main window.
    // The handle is null until the native window exists, which then matches nothing.
    if (main && main->windowHandle() == window)
        session_->windowDidShow();
}

// ---- gear menu -------------------------------------------------------------------------------------

void ConnectSucceedViewController::connectView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    // The menu is built anew at each press, so the previous one is deleted first, if it still
    // exists.
    if (setButtonMenu_)
        delete setButtonMenu_.data();
    setButtonMenu_ = SessionSettingsMenu::build(this);
    // Opens level with the gear's left edge and 185 above the bottom of the view: at a height of
    // 500 that is the point (18, 315). popup() returns at once and does not wait for a choice.
    setButtonMenu_->popup(mapToGlobal(QPoint(18, height() - 185)));
}

// ---- what the session shows ---------------------------------------------------------------------------

void ConnectSucceedViewController::creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier)
{
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    tip->showRelativeToWindow(hostWindow());
    setFloatingLevel(tip);
    tip->setMessage(text, buttonTitle, identifier);
}

void ConnectSucceedViewController::closeWarnWindow() { MasterControlWarnWindowController::sharedInteractionTipWindow()->close(); }

QString ConnectSucceedViewController::warnWindowIdentifier() const
{
    return MasterControlWarnWindowController::sharedInteractionTipWindow()->buttonIdentifier();
}

// The origin of the question is kept in the window beside its identifier, so that whoever handles
// the answer can tell whether the moderator expects one.
void ConnectSucceedViewController::creatRequestWindow(const QString& text, const QString& identifier, bool answersModerator)
{
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    request->showRelativeToWindow(hostWindow());
    setFloatingLevel(request);
    request->setRequest(text, identifier);
    request->setAnswersModerator(answersModerator);
}

void ConnectSucceedViewController::closeRequestWindow() { MasterControlRequestWindowController::sharedInteractionTipWindow()->close(); }

bool ConnectSucceedViewController::isRequestWindowVisible() const
{
    return MasterControlRequestWindowController::sharedInteractionTipWindow()->isVisible();
}

QString ConnectSucceedViewController::requestWindowIdentifier() const
{
    return MasterControlRequestWindowController::sharedInteractionTipWindow()->confirmIdentifier();
}

void ConnectSucceedViewController::resetRequestButtonTitles()
{
    MasterControlRequestWindowController::sharedInteractionTipWindow()->resetButtonTitles();
}

void ConnectSucceedViewController::creatReconnectingWindow(int64_t attempt, int64_t attempts)
{
    auto* window = ReconnectingWindowController::sharedReconnectingWindow();
    window->showRelativeToWindow(hostWindow());
    setFloatingLevel(window);
    QString text = QXLocalized("Reconnect_tipContext");
    // Each pass replaces the first "%ld" still left, so the order of the list matters: "%ld of
    // %ld" with attempt 2 and 5 attempts becomes "2 of 5". A translation with fewer placeholders
    // is left as it is once they run out.
    for (const int64_t value : {attempt, attempts}) {
        const qsizetype at = text.indexOf(QLatin1String("%ld"));
        if (at >= 0)
            text.replace(at, 3, QString::number(value));
    }
    window->reconnecting_tipContext()->setText(text);
    window->reconnecting_cancelButton()->setTitle(QXLocalized("CancelButton"));
    // The button's identifier carries the number of the attempt, for example "2_reconnect" for the
    // second.
    setViewIdentifier(window->reconnecting_cancelButton(), QStringLiteral("%1_reconnect").arg(attempt));
    // Set again each time, so that this view gets the window's calls even if another delegate was
    // set since viewDidLoad.
    window->setReconnectingWindowDelegate(this);
    QX_LOGI("reconnecting window: attempt {} of {}", attempt, attempts);
}

void ConnectSucceedViewController::closeReconnectingWindow() { ReconnectingWindowController::sharedReconnectingWindow()->close(); }

void ConnectSucceedViewController::showReceiveFileWindow(const QString& receiverName, const QString& fileName, const QString& url)
{
    auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
    // Over the main window, whichever view it shows (the casting panel too).
    window->showRelativeToWindow(hostWindow());
    window->updateUI(receiverName, fileName, url);
    window->showWindow();
    setFloatingLevel(window);
}

// Prepares the shared progress window for both showReceiveProgress and showReceiveFileResult, so a
// result can appear even if no progress was shown before it.
ReceiveProgressWindowController* ConnectSucceedViewController::receiveProgressWindow()
{
    auto* window = ReceiveProgressWindowController::sharedReceiveProgressWindow();
    QPointer<ConnectSucceedViewController> self = this;
    // The window can outlive this view, so the handler holds a QPointer and does nothing once the
    // view is gone.
    window->setCancelHandler([self] {
        if (self)
            self->session_->cancelReceiveFile();
    });
    // Positioned only when it is about to appear; otherwise each progress update would move a
    // window the user may have dragged elsewhere.
    if (!window->isVisible()) {
        window->showRelativeToWindow(hostWindow());
        setFloatingLevel(window);
    }
    return window;
}

void ConnectSucceedViewController::showReceiveProgress(const QString& fileName, std::uint64_t received,
                                                       std::optional<std::uint64_t> total)
{
    receiveProgressWindow()->showProgress(fileName, received, total);
}

void ConnectSucceedViewController::showReceiveFileResult(const QString& fileName, const QString& failure)
{
    receiveProgressWindow()->showResult(fileName, failure);
}

void ConnectSucceedViewController::closeReceiveProgress() { ReceiveProgressWindowController::sharedReceiveProgressWindow()->close(); }

void ConnectSucceedViewController::closeLogWindow()
{
    if (GetingLogsWindowController::sharedGetingLogsWindow()->isVisible())
        GetingLogsWindowController::sharedGetingLogsWindow()->close();
}

void ConnectSucceedViewController::closeSettingsMenu()
{
    if (setButtonMenu_)
        setButtonMenu_->close();
}

// Also brings back a hidden window, which raiseMainWindow does not: that one only raises and
// activates.
void ConnectSucceedViewController::showMainWindow()
{
    if (QWidget* main = hostWindow()) {
        main->show();
        main->raise();
        main->activateWindow();
    }
}

void ConnectSucceedViewController::raiseMainWindow()
{
    if (QWidget* main = hostWindow()) {
        main->raise();
        main->activateWindow();
    }
}

void ConnectSucceedViewController::showAndActivateMainWindow()
{
    // Left to MainWindow's own method, so nothing happens if the application's one window is of
    // another type.
    if (auto* main = mainWindow())
        main->showAndActivate();
}

void ConnectSucceedViewController::miniaturizeMainWindow()
{
    if (QWidget* main = hostWindow())
        main->showMinimized();
}

void ConnectSucceedViewController::showSessionView()
{
    // Skipped when this view is already the content, so the main window does not swap a view for
    // itself.
    if (auto* main = mainWindow(); main && main->contentView() != this)
        main->setContentView(this);
}

bool ConnectSucceedViewController::isCastPanelFullScreenVisible() const
{
    // A panel that does not exist counts as one without a visible button.
    return castViewController_ && castViewController_->isFullScreenVisible();
}

// Without a panel the value is dropped and not remembered here, so a panel made later has to be
// given its state again. The same holds for the other panel setters.
void ConnectSucceedViewController::setCastPanelFullScreenVisible(bool visible)
{
    if (castViewController_)
        castViewController_->setFullScreenVisible(visible);
}

void ConnectSucceedViewController::setCastPanelFullScreenCancelLook(bool cancelLook)
{
    if (castViewController_)
        castViewController_->setFullScreenCancelLook(cancelLook);
}

void ConnectSucceedViewController::setCastPanelWaitingRoomTipVisible(bool visible)
{
    if (castViewController_)
        castViewController_->setWaitingRoomTipVisible(visible);
}

void ConnectSucceedViewController::setCastPanelSoundOffTip(const QString& text)
{
    if (castViewController_)
        castViewController_->setSoundOffTip(text);
}

void ConnectSucceedViewController::showDeviceName(const QString& name)
{
    // The name stands in two places, here and on the casting panel, and both have to change
    // together.
    deviceName_->setText(name);
    if (castViewController_)
        castViewController_->setDeviceName(name);
}

void ConnectSucceedViewController::setSignalImage(const QString& image)
{
    setNamedImage(signal_, image);
    // The image's name is also the accessible name, so the signal level can be read without seeing
    // the picture.
    signal_->setAccessibleName(image);
    if (castViewController_)
        castViewController_->setSignalImage(image);
}

// The cast button moves by 152 to make room: its left edge is at 198 beside the preview button and
// at 350 without it. Its size stays the same.
void ConnectSucceedViewController::showPreviewButton(bool shown)
{
    ifpButton_->setVisible(shown);
    if (shown)
        castButton_->setGeometry(198, 167, 160, 50);
    else
        castButton_->setGeometry(350, 167, 160, 50);
    // The cast-source row sits over the cast button, wherever that went.
    updateCastSourceUIPosPack();
}

void ConnectSucceedViewController::setByomButtonsImage(const QString& image, std::optional<bool> enabled)
{
    // An empty enabled value leaves the button as it was and changes only the picture. The casting
    // panel gets the picture but not the enabled state.
    setNamedImage(byomButton_, image);
    if (enabled)
        byomButton_->setEnabled(*enabled);
    if (castViewController_)
        castViewController_->setByomImage(image);
}

void ConnectSucceedViewController::showApproveCamTip(const QString& text)
{
    ApproveCamTipsWinController* tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    tip->setTipText(text);
    tip->showRelativeToWindow(window());
    setFloatingLevel(tip);
    tip->raise();
}

// The two flags are independent, and false leaves that group untouched; it does not show it again.
void ConnectSucceedViewController::hideForServerType(bool fileShareAndCastSource, bool camera)
{
    if (fileShareAndCastSource) {
        fileShareButton_->hide();
        castSourceLabel_->hide();
        castSourceButton_->hide();
        castSourceImgButton_->hide();
    }
    if (camera) {
        // The button is also disabled and given its disabled picture, so that it is inactive as
        // well as hidden.
        setNamedImage(byomButton_, QStringLiteral("ic_camera_disable"));
        byomButton_->setEnabled(false);
        byomButton_->hide();
    }
}

} // namespace quorix
