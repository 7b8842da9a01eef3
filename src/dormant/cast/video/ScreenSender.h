#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The screen sender of a single-receiver cast: in one object what the live path splits between a
// capture stream and a video connection. It owns a TCP connection to the receiver's port 51030 and
// puts the same stages in a row:
//
//   ScreenCapturer -> FrameGate -> H264EncoderSession -> MediaUnitPacker -> its own socket
//   (capture thread: pause,        (encode)               (main thread:
//    back-pressure, key frames)                             block, scramble)
//
// A frame is encoded only while nothing waits on the socket and the cast is not paused. Key frames
// are forced for the configuration block after each start, while the receiver asks for them
// ("encoder_req_idr"), and every "encoder_i_interval" ms. The receiver's encoder requests arrive as
// a notification (the session's OPTIONS replies); VideoSession and VideoDisplaySession are the two
// variants, each listening to its own notification name.
//
// Threads: everything but the frame gate and the encode runs on the main thread; the connection's
// callbacks arrive on the main queue; the restart after an encoder change waits on the injected
// task runner.
#include "cast/link/CastStatus.h"
#include "cast/video/EncodedSample.h"
#include "cast/video/FrameGate.h"
#include "cast/video/FrameHeadScramble.h"
#include "cast/video/H264EncoderSession.h"
#include "cast/video/MediaUnitPacker.h"
#include "cast/video/ScreenCapturer.h"

#include "base/TaskRunner.h"
#include "platform/api/AsyncSocket.h"
#include "platform/api/ScreenSource.h"

#include <QSize>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorix {

class Device;
class QXVirtualDisplayManager;

class ScreenSender : public std::enable_shared_from_this<ScreenSender>,
                     public net::AsyncSocketDelegate,
                     public FrameDemand {
public:
    static constexpr quint16 kVideoPort = 51030;
    static constexpr double kConnectTimeoutSeconds = 6.0;
    static constexpr int kRestartDelayMs = 50;

    // What a sender reads from around it; the defaults are the real ones.
    struct Environment {
        std::shared_ptr<platform::ScreenSourceProvider> screens; // X11 when null
        QXVirtualDisplayManager* virtualDisplays = nullptr;     // the shared manager when null
        std::optional<FrameHeadScramble> scramble;               // the setting's tables when none
        int encoderThreads = 2;
        std::optional<Timing> timing;                            // Timing::main() when none
    };

    // The encoder settings of a sender.
    struct Preset {
        int averageBitRate = 6710886;
        int dataRateBytesPerSecond = 1048576;
        std::optional<int> maxKeyFrameInterval = 1440000;
    };

    ~ScreenSender() override;
    ScreenSender(const ScreenSender&) = delete;
    ScreenSender& operator=(const ScreenSender&) = delete;

    void startMrror();
    void stopMirror();
    bool isBusy() const { return bool(videoSocket_); }
    void setMonitorCallback(MirrorMonitorBlock block) { monitorblock_ = std::move(block); }
    void setPauseResumeMark(bool paused) { gate_.setPaused(paused); }
    bool pauseCast() const { return gate_.isPaused(); }
    std::size_t socketWriteQueueCount() const;

    virtual void startScreenCapture();
    // `removeVirtualDisplay`: the connection ended; the extended display goes with it.
    virtual void stopScreenCapture(bool removeVirtualDisplay);
    bool isCapturing() const { return capturer_ != nullptr; }

    // The receiver's encoder request (the notification's object; also called by tests).
    void changeEncoderAttributeRelated(const QVariantMap& info);

    // The source rectangle in pixels: 2560 x 1600 for the extended display, else the main screen.
    QSize screenRect() const;
    std::int64_t screenWidth() const { return screenWidth_; }
    std::int64_t screenHeight() const { return screenHeight_; }
    std::int64_t fps() const { return fps_; }
    std::int64_t bitrate() const { return bitrate_; }
    std::int64_t idrReq() const { return idrReq_.load(); }
    std::int64_t idrInterval() const { return idrInterval_.load(); }
    bool isCastSourceExtendDisplay() const { return isCastSourceExtendDisplay_; }
    bool varsenSafetyVer() const { return varsenSafetyVer_; }
    // Bytes and units written so far.
    std::int64_t sendbytes() const { return sendbytes_; }
    std::int64_t unitsSent() const { return unitsSent_; }

    // Whether a key frame is due by the interval rule (`intervalMs` >= 1 and that long since the last).
    static bool intervalKeyFrameDue(std::int64_t intervalMs, std::int64_t lastMs, std::int64_t nowMs)
    {
        return intervalMs >= 1 && nowMs - lastMs >= intervalMs;
    }

    // Tests reach the receiver elsewhere than 51030.
    void setPort(quint16 port) { port_ = port; }

protected:
    enum class Rounding { Even, MultipleOf8 };

    ScreenSender(std::shared_ptr<Device> device, Environment env);
    // Finishes construction once the object is shared: observes the notification, sizes the stream.
    void setUp();
    // Ends the capture thread; each variant's destructor calls it first, so that the thread never
    // meets a half-destroyed sender.
    void stopCaptureThread();

    // Variant hooks.
    virtual const char* logName() const = 0;
    virtual QString encoderNotificationName() const = 0;
    virtual Rounding creationRounding() const = 0;
    virtual Preset preset() const = 0;
    virtual QString captureThreadName() const = 0;
    // Writes one unit (header, payload) on the socket.
    virtual void writeUnit(const QByteArray& unit) = 0;
    // Runs before the gate on the capture thread; false drops the frame.
    virtual bool beforeGate() { return true; }
    // Whether the capturer's tick repeats a standing picture.
    virtual bool repeatsStandingPicture() const { return false; }
    virtual void onConnected(net::AsyncSocket&) {}
    virtual void onStart() {}
    virtual void logConnectRefused() const = 0;
    virtual void logDisconnected(const net::SocketError& error) const = 0;
    virtual void logStop() const = 0;

    // FrameDemand: a write still on the socket holds the frame back; the receiver's requests and
    // the interval force key frames.
    bool holdsBackFrames() override { return socketWriteQueueCount() != 0; }
    bool takeKeyFrameRequest() override;

    std::int64_t nowMs() const;
    std::uint32_t targetDisplayId();
    QXVirtualDisplayManager& virtualDisplays() const;

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    Environment env_;
    Timing timing_;
    const bool varsenSafetyVer_;
    const bool isCastSourceExtendDisplay_;
    std::shared_ptr<net::AsyncSocket> videoSocket_;
    std::int64_t currentSockTag_ = 0;

private:
    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void handleFrame(const platform::CapturedFrame& frame);
    void handleEncoded(const EncodedSample& sample);
    void onTick();
    std::shared_ptr<H264EncoderSession> makeEncoder(QString* error);
    void tearDownCapture();

    MirrorMonitorBlock monitorblock_;
    // The socket as the capture thread sees it: cleared with videoSocket_.
    mutable std::mutex countedMutex_;
    std::shared_ptr<net::AsyncSocket> countedSocket_;
    quint16 port_ = kVideoPort;
    FrameGate gate_;
    MediaUnitPacker packer_;
    std::shared_ptr<H264EncoderSession> encoder_;
    std::unique_ptr<platform::ScreenCapturer> capturer_;
    Timer restart_;
    QSize refusedRequest_; // the receiver's last refused size, so that its repeats are not logged again
    std::int64_t screenWidth_ = 0;
    std::int64_t screenHeight_ = 0;
    std::int64_t fps_ = 20;
    std::int64_t bitrate_ = 0;
    // Written on the main thread, read (and the time written) on the capture thread.
    std::atomic<std::int64_t> idrReq_ {0};
    std::atomic<std::int64_t> idrInterval_ {0};
    std::atomic<std::int64_t> idrTime_ {0};
    // Capture thread: the standing picture and the time since it came.
    std::shared_ptr<platform::CapturedFrame> currentSurface_;
    std::int64_t captureScreenTimout_ = 0;
    std::int64_t tickFps_ = 20;
    // Main thread.
    std::int64_t sendbytes_ = 0;
    std::int64_t unitsSent_ = 0;
    std::int64_t frameCnt_ = 0;
    std::int64_t lastframeTime_ = 0;
};

} // namespace quorix
