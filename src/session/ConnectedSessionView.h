#pragma once
// What the connected session shows, and the little it reads back from its windows. The session view
// implements it with its widgets and the shared windows; tests implement it with a recorder, so the
// session runs without any window.
#include <QString>

#include <cstdint>
#include <optional>

namespace quorix {

class ConnectedSessionView {
public:
    virtual ~ConnectedSessionView() = default;

    // ---- the moderator's tip window (one text, one button), shared with other views
    virtual void creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier) = 0;
    virtual void closeWarnWindow() = 0;
    // The identifier of the tip's button: it names the request waiting for the moderator. Kept when
    // the tip closes, until the next caller sets its own.
    virtual QString warnWindowIdentifier() const = 0;

    // ---- the invitation window (confirm and cancel); `answersModerator`: its buttons answer the
    // moderator's invitation ({"replyCastInvite": n}), not the direct-cast link's.
    virtual void creatRequestWindow(const QString& text, const QString& identifier, bool answersModerator) = 0;
    virtual void closeRequestWindow() = 0;
    virtual bool isRequestWindowVisible() const = 0;
    virtual QString requestWindowIdentifier() const = 0;
    // Back to "ConfirmButton" / "CancelButton".
    virtual void resetRequestButtonTitles() = 0;

    // ---- the other windows of the session
    // The re-cast's progress: attempt `attempt` of `attempts`.
    virtual void creatReconnectingWindow(int64_t attempt, int64_t attempts) = 0;
    virtual void closeReconnectingWindow() = 0;
    virtual void creatGetPermissionWindow(const QString& title, const QString& text, const QString& identifier) = 0;
    // The receiver offers a file: the receive-file window over the main window.
    virtual void showReceiveFileWindow(const QString& receiverName, const QString& fileName, const QString& url) = 0;
    // A saved offer downloads: `received` bytes of `total` (none: not known yet).
    virtual void showReceiveProgress(const QString& fileName, std::uint64_t received, std::optional<std::uint64_t> total) = 0;
    // The download ended: received (`failure` empty) or failed, with the reason shown with the name.
    virtual void showReceiveFileResult(const QString& fileName, const QString& failure) = 0;
    // The download was cancelled: its window goes.
    virtual void closeReceiveProgress() = 0;
    // The log-collecting window, when it shows.
    virtual void closeLogWindow() = 0;
    // The gear menu, when it is open.
    virtual void closeSettingsMenu() = 0;

    // ---- the main window
    // Shown, raised and made key (the session's set-up).
    virtual void showMainWindow() = 0;
    // Raised and made key as it is (the disconnect).
    virtual void raiseMainWindow() = 0;
    // Back from the Dock if need be, raised and made key.
    virtual void showAndActivateMainWindow() = 0;
    virtual void miniaturizeMainWindow() = 0;
    // The session view's own view becomes the window's content (when it is not already).
    virtual void showSessionView() = 0;

    // ---- the casting panel: a new one for each cast
    virtual void makeCastPanel() = 0;
    virtual bool hasCastPanel() const = 0;
    // The panel (made when there is none) becomes the window's content.
    virtual void showCastPanel() = 0;
    virtual bool isCastPanelShown() const = 0;
    virtual bool isCastPanelFullScreenVisible() const = 0;
    virtual void setCastPanelFullScreenVisible(bool visible) = 0;
    // The receiver shows the cast full screen: the panel's button offers to leave it.
    virtual void setCastPanelFullScreenCancelLook(bool cancelLook) = 0;
    virtual void setCastPanelWaitingRoomTipVisible(bool visible) = 0;
    // The panel's tip that the cast sends no sound, and why (empty: no tip).
    virtual void setCastPanelSoundOffTip(const QString& /*text*/) {}

    // ---- what the session view and the panel show
    virtual void showDeviceName(const QString& name) = 0;
    // "ic_signal_green", "ic_signal_yellow" or "ic_signal_red".
    virtual void setSignalImage(const QString& image) = 0;
    // The receiver can (not) show its screen here: the preview button and the cast button's place.
    virtual void showPreviewButton(bool shown) = 0;
    // What a receiver kind does not support: the file share and the cast source, the camera button.
    virtual void hideForServerType(bool fileShareAndCastSource, bool camera) = 0;
    // The camera buttons of the session view and, when it exists, of the casting panel:
    // "ic_camera_open", "ic_camera_close" or "ic_camera_disable"; enabled or not when `enabled` is given.
    virtual void setByomButtonsImage(const QString& /*image*/, std::optional<bool> /*enabled*/) {}
    // The virtual camera's approval tip (floating, over the main window) with this text.
    virtual void showApproveCamTip(const QString& /*text*/) {}
};

} // namespace quorix
