#pragma once
// What the session view asks of the parts that other libraries bring: casting from the session and
// the casting panel, the receiver-screen preview, the file server and the camera bridge. Each is a
// narrow interface whose defaults do nothing (no cast runs, no preview is open), so a session works
// before those parts are wired in; the application installs a factory that supplies the real ones.
#include <QString>

#include <functional>
#include <memory>

namespace quorix {

class ConnectSucceedViewController;

class SessionCastControl {
public:
    virtual ~SessionCastControl() = default;
    // A cast runs (the coordinator is busy).
    virtual bool isMirroring() const { return false; }
    // The cast button's road; while a cast runs it stops it (a toggle).
    virtual void startCastOperator(int /*sender*/) {}
    // Stops a running cast: back to the session view (to the front when `winFront`), leaving the
    // waiting room when `exitWait`.
    virtual void resetCastStaus(bool /*clear*/, bool /*winFront*/, bool /*exitWait*/) {}
    // The disconnect's stop: the coordinator stopped with the virtual display, the sound output
    // restored, the keep-awake released, the casting flag cleared.
    virtual void stopForDisconnect() {}
    // The screen-recording check of the cast button (asks or prompts when missing).
    virtual bool screenRecordingJudgePack() { return true; }
    virtual void sendScreenChange() {}
    virtual bool hasCastManager() const { return false; }
    // The casting panel.
    virtual void makeCastPanel() {}
    virtual void showCastPanel() {}
    virtual bool isCastPanelShown() const { return false; }
    virtual void setPanelSignalImage(const QString& /*image*/) {}
    virtual void setPanelDeviceName(const QString& /*name*/) {}
    virtual bool isPanelFullScreenVisible() const { return false; }
    virtual void setPanelFullScreenVisible(bool /*visible*/) {}
    virtual void setPanelFullScreenCancelLook(bool /*cancelLook*/) {}
    virtual void setPanelWaitingRoomTip(bool /*shown*/) {}
};

class SessionPreviewControl {
public:
    virtual ~SessionPreviewControl() = default;
    virtual bool hasLandscapeWindow() const { return false; }
    virtual bool hasPortraitWindow() const { return false; }
    virtual void closeLandscapeWindow() {}
    virtual void closePortraitWindow() {}
    // Drops both window controllers (they closed).
    virtual void dropWindows() {}
    // Opens the preview of a type (1 the user's, 2 the moderator's).
    virtual void startIfpOperator(int /*type*/) {}
    // Raises the portrait (true) or landscape window when it exists; opens one when asked and none exists.
    virtual void bringToFront(bool /*portrait*/, bool /*openWhenMissing*/) {}
};

class SessionFileServer {
public:
    virtual ~SessionFileServer() = default;
    virtual void initHttpServer() {}
    virtual void closeFilePanel() {}
};

class SessionCameraBridge {
public:
    virtual ~SessionCameraBridge() = default;
    virtual void startBYOM(const QString& /*host*/) {}
    virtual void closeBYOM() {}     // camera and microphone off, quit
    virtual void stopBYOMPack() {}  // teardown and stop, off the main thread
};

struct SessionParts {
    std::shared_ptr<SessionCastControl> cast = std::make_shared<SessionCastControl>();
    std::shared_ptr<SessionPreviewControl> preview = std::make_shared<SessionPreviewControl>();
    std::shared_ptr<SessionFileServer> fileServer = std::make_shared<SessionFileServer>();
    std::shared_ptr<SessionCameraBridge> camera = std::make_shared<SessionCameraBridge>();
    // Stops discovery's probe and listening (the device list's search).
    std::function<void()> stopGetDeviceList;

    using Factory = std::function<SessionParts(ConnectSucceedViewController& view)>;
    // The parts every new session view gets (unset: the do-nothing defaults).
    static void setFactory(Factory factory);
    static SessionParts make(ConnectSucceedViewController& view);
};

} // namespace quorix
