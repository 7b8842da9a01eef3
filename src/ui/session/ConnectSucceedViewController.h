/*
 * Passes user input down to the session and the session's results back to the screen. Presses and
 * popup answers arrive through the action methods and the operator interfaces and go on to
 * session_; the ConnectedSessionView overrides are the way back, through which popups, labels and
 * the casting panel change. The casting panel comes and goes during one connection, and its
 * buttons reach the same session through CastOperator.
 */
#pragma once
// The session view: the main window's content while the client is connected to a receiver and not
// casting. It carries the session's outlets and actions and shows what its ConnectedSession, which
// it owns, tells it; the session holds the state, the timers and the reactions to the receiver
// (session/ConnectedSession.h). Everything runs on the main thread.
#include "session/ConnectedSession.h"
#include "session/ConnectedSessionView.h"
#include "session/SessionScreen.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace quorix {

class ReceiveProgressWindowController;

class FlatButton;

// QWidget has to stay first in the base list, because moc expects the QObject base there and
// allows just one. The remaining bases are callback interfaces, so a new role is added behind
// QWidget.
class ConnectSucceedViewController : public QWidget, public SessionScreen, public ConnectedSessionView, public ButtonExpandOperator,
                                     public CastOperator, public ReconnectingWindowOperator, public ReceiveFileWinOperator {
    Q_OBJECT
public:
    explicit ConnectSucceedViewController(QWidget* parent = nullptr);
    // The shared reconnecting window keeps a raw delegate pointer and can outlive this view. That
    // pointer must be cleared by the time the view is gone, or its cancel button would call a
    // destroyed object.
    ~ConnectSucceedViewController() override;

    // The session's state, timers and reactions.
    ConnectedSession& session() { return *session_; }
    const ConnectedSession& session() const { return *session_; }

    // The set-up with DataManage's current receiver; the device list calls it once the view is the
    // main window's content (a first show runs it too). Runs once.
    void viewDidLoad() override;
    bool isSetUp() const { return session_->isSetUp(); }

    // Not owned; the device list that made the view.
    void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) override { session_->setConnectSucceedDelegate(delegate); }
    QWidget* sessionWidget() override { return this; }
    // Stores the callback in the session's parts, replacing an earlier one, and does not run it.
    // Whatever it captures must stay valid for as long as the session may call it.
    void setStopDeviceList(std::function<void()> stop) override { session_->parts().stopGetDeviceList = std::move(stop); }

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
    QLabel* connectSucceed_imageViewLabel() const { return imageViewLabel_; }
    // Null until a menu is set and again after that menu is destroyed, so test the result before
    // use.
    QMenu* setButtonMenu() const { return setButtonMenu_; }
    QPushButton* connectSucceed_castSourceImgButton() const { return castSourceImgButton_; }
    QMenu* connectSucceed_castSourceMenu() const { return castSourceMenu_; }
    QAction* connectSucceed_castFromMainScreen() const { return castFromMainScreen_; }
    QAction* connectSucceed_castFromExpandScreen() const { return castFromExpandScreen_; }
    QAction* connectSucceed_castFromAppWindow() const { return castFromAppWindow_; }
    // The extended screen's modes in the cast-source menu, in the display's order.
    const QList<QAction*>& connectSucceed_expandScreenModes() const { return expandScreenModes_; }
    // The casting panel: a new one for each press of the cast button, the window's content while casting.
    CastViewController* castViewController() const { return castViewController_; }

    // ---- actions -----------------------------------------------------------------------------------
    void connectSucceed_disconnectButtonClickAction() { session_->disconnectButtonPressed(); }
    void connectSucceed_castButtonClickAction();
    void connectSucceed_fileShareButtonClickAction() { session_->fileShareButtonClickPack(false); }
    void showCastSourceChoseMenuPack();
    void connectSucceed_castFromMainScreenItemClickAction();
    void connectSucceed_castFromExpandScreenItemClickAction();
    void updateCastSourceUIPosPack();

    // SessionScreen and CastOperator: the session's own.
    void cast_disConnectOperator() override { session_->cast_disConnectOperator(); }
    void cast_pauseCastOperator() override { session_->cast_pauseCastOperator(); }
    void cast_stopCastOperator() override { session_->cast_stopCastOperator(); }
    void cast_fullScreenOperator() override { session_->cast_fullScreenOperator(); }
    void cast_fileShareOperator() override { session_->cast_fileShareOperator(); }
    void cast_byomBtnClickOperator() override { session_->cast_byomBtnClickOperator(); }
    // ReconnectingWindowOperator
    void reconnecting_cancelButtonClick() override { session_->reconnecting_cancelButtonClick(); }
    // ReceiveFileWinOperator
    void buttonClickEvent(qint64 answer) override { session_->buttonClickEvent(answer); }
    // The arguments keep their order: address, file name, path. They are all QStrings, so the
    // compiler would not notice if two were swapped.
    void saveOffer(const QString& url, const QString& fileName, const QString& path) override
    {
        session_->receiveFileSaved(url, fileName, path);
    }

    // ButtonExpandOperator
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    // The other three press callbacks of ButtonExpandOperator have empty bodies, so a press
    // reported through them has no effect in this view.
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

    // ---- ConnectedSessionView ---------------------------------------------------------------------
    void creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier) override;
    void closeWarnWindow() override;
    QString warnWindowIdentifier() const override;
    // The request window's setRequest sets its answer flag back to true, so a false
    // answersModerator must be applied after that call or it is lost. A call through
    // ConnectedSessionView follows the default declared there, not the one here.
    void creatRequestWindow(const QString& text, const QString& identifier, bool answersModerator = true) override;
    void closeRequestWindow() override;
    bool isRequestWindowVisible() const override;
    QString requestWindowIdentifier() const override;
    // Needed between different requests: the request window changes its titles for a cast
    // invitation and leaves them alone for other identifiers, so the invitation's wording would
    // otherwise stay on the buttons.
    void resetRequestButtonTitles() override;
    void creatReconnectingWindow(int64_t attempt, int64_t attempts) override;
    void closeReconnectingWindow() override;
    void creatGetPermissionWindow(const QString& title, const QString& text, const QString& identifier) override;
    void showReceiveFileWindow(const QString& receiverName, const QString& fileName, const QString& url) override;
    // An empty total differs from a total of zero, so check for a value before working out a
    // percentage.
    void showReceiveProgress(const QString& fileName, std::uint64_t received, std::optional<std::uint64_t> total) override;
    void showReceiveFileResult(const QString& fileName, const QString& failure) override;
    void closeReceiveProgress() override;
    void closeLogWindow() override;
    void closeSettingsMenu() override;
    void showMainWindow() override;
    void raiseMainWindow() override;
    void showAndActivateMainWindow() override;
    void miniaturizeMainWindow() override;
    void showSessionView() override;
    void makeCastPanel() override;
    // Turns false by itself when the panel is destroyed, because the pointer is a QPointer. A
    // panel can exist without being on screen; isCastPanelShown is the question for that.
    bool hasCastPanel() const override { return castViewController_ != nullptr; }
    void showCastPanel() override;
    bool isCastPanelShown() const override;
    bool isCastPanelFullScreenVisible() const override;
    void setCastPanelFullScreenVisible(bool visible) override;
    void setCastPanelFullScreenCancelLook(bool cancelLook) override;
    void setCastPanelWaitingRoomTipVisible(bool visible) override;
    void setCastPanelSoundOffTip(const QString& text) override;
    void showDeviceName(const QString& name) override;
    void setSignalImage(const QString& image) override;
    void showPreviewButton(bool shown) override;
    void hideForServerType(bool fileShareAndCastSource, bool camera) override;
    void setByomButtonsImage(const QString& image, std::optional<bool> enabled) override;
    void showApproveCamTip(const QString& text) override;

protected:
    // Qt sends a show event each time the widget becomes visible again, for example when it
    // returns after casting, so work started from here must tolerate repeats.
    void showEvent(QShowEvent* event) override;

private:
    void connectSucceed_initViewLabel();
    void windowDidShow(QWindow* window);
    QWidget* hostWindow() const;
    // The shared progress window, cancelling through this view, shown over the main window.
    ReceiveProgressWindowController* receiveProgressWindow();
    void connectSucceed_initCastSource();
    void chooseCastSource(int64_t source, const QString& title);
    void chooseExpandScreenMode(std::size_t index);
    // Checks the mode item of the mode the extended screen has (or takes when made).
    void showExpandScreenMode();

    // Owned by the view. Members are destroyed in reverse order, so the casting panel and menu
    // pointers below are gone before the session, while child widgets live until the QWidget base
    // is destroyed. The session's destructor must not call back into the view.
    std::unique_ptr<ConnectedSession> session_;
    // Does not own the panel: assigning a new one leaves the old one alive, and whoever owns that
    // one must delete it.
    QPointer<CastViewController> castViewController_;

    // outlets
    QWidget* box_ = nullptr;
    QLabel* connectTo_ = nullptr;
    QLabel* deviceName_ = nullptr;
    QLabel* deviceIp_ = nullptr;
    QLabel* signal_ = nullptr;
    QLabel* disconnectLabel_ = nullptr;
    QLabel* castSourceLabel_ = nullptr;
    QLabel* imageViewLabel_ = nullptr;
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
    // Holds borrowed pointers. If the menu that owns these actions is cleared, Qt deletes them, so
    // the list must be emptied at the same time.
    QList<QAction*> expandScreenModes_;
};

} // namespace quorix
