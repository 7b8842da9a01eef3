#pragma once
// What the connected session asks of the parts that other libraries bring: casting from the session
// and the casting panel, the receiver-screen preview, the file server and the camera bridge. Each is a
// narrow interface whose defaults do nothing (no cast runs, no preview is open), so a session works
// before those parts are wired in; the application installs a factory that supplies the real ones.
#include "session/LinkPing.h"

#include "platform/api/ScreenSource.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class ConnectedSession;
class Device;

// What the session's cast asks of the cast sender and of this computer: one cast coordinator
// at a time, the virtual extended display, the keep-awake and the sound output. The session
// keeps the cast's policy and state; this is only the hand that does the work.
class SessionCastControl {
public:
    // Status codes of the coordinator's first receiver (0, -1, -6, -7, -8).
    using MonitorCallback = std::function<void(const std::shared_ptr<Device>& device, std::int32_t code)>;
    // The receiver answered the session's heartbeat for the first time since it connected.
    using AnsweredCallback = std::function<void(const std::shared_ptr<Device>& device)>;
    // The virtual display was made (true) or not, with a description of what went wrong.
    using DisplayCompletion = std::function<void(bool success, const QString& error)>;

    virtual ~SessionCastControl() = default;

    // ---- the coordinator
    virtual bool hasCastManager() const { return false; }
    // A cast runs: a coordinator was made and has not been stopped since.
    virtual bool isBusy() const { return false; }
    // A new coordinator casting to `device` (the previous one let go). Its reports reach the
    // callbacks on a later turn of the main event loop, never from inside the coordinator.
    virtual void makeCastManager(const std::shared_ptr<Device>& /*device*/, MonitorCallback /*monitor*/,
                                 AnsweredCallback /*answered*/) {}
    // Tears every receiver's session down; `cleanup` also removes the virtual display.
    virtual void stopCastPack(bool /*cleanup*/) {}
    virtual void dropCastManager() {}
    virtual void setMirrorPause(bool /*pause*/) {}
    virtual bool getPauseMark() const { return false; }
    virtual void sendScreenChange() {}
    // Why casting the main screen would not show the desktop's windows (a Wayland desktop, which
    // the X capture cannot see); empty when it would. Asked before a cast of the main screen starts.
    virtual QString desktopHiddenReason() { return {}; }
    // Asks for the main screen before its cast (on a Wayland desktop, the system's dialog);
    // `done` runs once on the main thread, maybe at once.
    virtual void prepareScreenCapture(std::function<void(platform::CapturePreparation)> done) { done({}); }

    // ---- the virtual extended display; the completion runs on the main thread.
    // Why this desktop cannot be extended (an X screen of a fixed size, a desktop portal without
    // virtual monitors), asked before anything of an extended cast goes to the receiver; `done`
    // runs once on the main thread, with an empty text when it can.
    virtual void checkExtendedDisplay(std::function<void(QString reason)> done) { done({}); }
    virtual void createVirtualDisplayAsync(double /*timeoutSeconds*/, DisplayCompletion completion)
    {
        completion(false, QStringLiteral("no virtual display here"));
    }
    // Its modes as a menu shows them ("1920 x 1080 60 Hz"), and the chosen one's index.
    virtual QStringList virtualDisplayModes() const { return {}; }
    virtual std::size_t virtualDisplayMode() const { return 0; }
    // Chooses another mode: the display shows it at once when it is there (the capture follows),
    // else when it is made. `done` runs on the main thread with whether the mode was taken.
    virtual void setVirtualDisplayMode(std::size_t /*index*/, std::function<void(bool taken)> done)
    {
        if (done)
            done(false);
    }

    // ---- this computer while casting
    virtual void keepScreenOn() {}
    virtual void stopWakeTimer() {}
    // Makes the virtual audio driver the default output; returns the output kept for the way back
    // (0: none could be read).
    virtual std::uint32_t mute_on() { return 0; }
    // Gives the kept output back.
    virtual void mute_off() {}

    // Why the running cast sends the picture without sound, asked once it has started; `detail`
    // gets what the loader or the sound system said.
    enum class SoundOff { None, NoAacLibrary, NoAudioDriver };
    virtual SoundOff castSoundOff(QString* /*detail*/) { return SoundOff::None; }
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
    // A new window of that orientation (replacing the one kept), centred on the session's window,
    // previewing the receiver at `ip` as `type` (1 the user's, 2 the moderator's).
    virtual void openWindow(bool /*portrait*/, const QString& /*ip*/, int /*type*/) {}
    // Makes the window of that orientation key and brings it to the front; false when there is none.
    virtual bool bringToFront(bool /*portrait*/) { return false; }
};

// File share to the receiver: the file server and the panel that picks the file to announce.
class SessionFileServer {
public:
    virtual ~SessionFileServer() = default;
    // Starts the file server (set-up).
    virtual void initHttpServer() {}
    // Opens the file panel; the chosen file becomes the shared one and is announced with "Openfile".
    virtual void shareFileItemsPack() {}
    virtual bool isFilePanelVisible() const { return false; }
    // Closes the panel (and its mouse shield) without a choice.
    virtual void closeFilePanel() {}
    // The session ended: nothing is shared any more, the receiver's transfers under way stop and the
    // file server stops listening.
    virtual void sessionEnded() {}
};

// Receiving a file that the receiver offers: the download of a saved offer to the chosen path. One
// download at a time; a new one replaces the one that runs.
class SessionFileReceiver {
public:
    struct Progress {
        std::uint64_t received = 0;
        std::optional<std::uint64_t> total; // none until the receiver has said it
    };
    // The download ended: `failure` is empty when the file is whole at its path; `cancelled` when the
    // user stopped it.
    using Done = std::function<void(const QString& failure, bool cancelled)>;

    virtual ~SessionFileReceiver() = default;
    // Starts downloading; `done` comes once, on a later turn. False when nothing downloads, with
    // the reason in `reason`.
    virtual bool startDownload(const QString& /*url*/, const QString& /*path*/, Done /*done*/, QString* reason)
    {
        if (reason)
            *reason = QStringLiteral("files cannot be received here");
        return false;
    }
    virtual Progress progress() const { return {}; }
    virtual bool isDownloading() const { return false; }
    // Stops the download that runs; its `done` says it was cancelled.
    virtual void cancelDownload() {}
};

class SessionCameraBridge {
public:
    virtual ~SessionCameraBridge() = default;
    virtual void startBYOM(const QString& /*host*/) {}
    virtual void closeBYOM() {}     // camera and microphone off, quit
    virtual void stopBYOMPack() {}  // teardown and stop, off the main thread

    // ---- the camera button and the bridge's state
    virtual bool isBYOMCameraRuning() const { return false; }
    virtual void setupCam() {}
    virtual void teardownCam() {}
    virtual void openBYOM(bool /*camera*/, bool /*microphone*/) {}
    virtual void closeBYOM(bool /*camera*/, bool /*microphone*/) {}
    virtual void quitBYOM() {}
    // What the approval tip says when the virtual camera is not usable yet (how to make it so here).
    virtual QString approvalText() const { return {}; }
    // Receives the bridge's state reports (allowed, available) on the main thread; empty: nobody.
    virtual void setStatusListener(std::function<void(int32_t allowed, int32_t available)> /*listener*/) {}
};

struct SessionParts {
    std::shared_ptr<SessionCastControl> cast = std::make_shared<SessionCastControl>();
    std::shared_ptr<SessionPreviewControl> preview = std::make_shared<SessionPreviewControl>();
    std::shared_ptr<SessionFileServer> fileServer = std::make_shared<SessionFileServer>();
    std::shared_ptr<SessionFileReceiver> fileReceiver = std::make_shared<SessionFileReceiver>();
    std::shared_ptr<SessionCameraBridge> camera = std::make_shared<SessionCameraBridge>();
    // Stops discovery's probe and listening (the device list's search).
    std::function<void()> stopGetDeviceList;
    // The link ping's ICMP echoes (unset: the platform's).
    LinkPing::EchoFactory pingEchoes;

    using Factory = std::function<SessionParts(ConnectedSession& session)>;
    // The parts every new session gets (unset: the do-nothing defaults).
    static void setFactory(Factory factory);
    static SessionParts make(ConnectedSession& session);
};

} // namespace quorix
