#pragma once
// What the three screen capture streams share: the stream size and rate, the receiver's encoder
// requests, the virtual display's resolution changes, and the stages every frame goes through:
//
//   ScreenCapturer -> FrameGate -> H264EncoderSession -> MediaUnitPacker -> VideoFanOut -> sinks
//   (capture thread: pause,       (encode)               (main thread:       (tags; each receiver's
//    back-pressure, key frames)                            block, limit,       VideoConnection)
//                                                          scramble)
//
// The gate asks the sinks, through the fan-out, whether to hold a frame back or force a key frame.
// SCKVideoStream, ARMVideoStream and INTELVideoStream are thin variants over these: they differ in
// how they capture, round the size, force key frames, tag their units and repeat a standing picture.
//
// Threads: start, stop, pause, the handlers of the two notifications and every unit sent run on
// the main thread; frames are gated and encoded on the stream's capture thread.
#include "cast/video/EncodedSample.h"
#include "cast/video/FrameGate.h"
#include "cast/video/FrameHeadScramble.h"
#include "cast/video/H264EncoderSession.h"
#include "cast/video/MediaUnitPacker.h"
#include "cast/video/ScreenCapturer.h"
#include "cast/video/VideoFanOut.h"

#include "platform/api/ScreenSource.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class QXVirtualDisplayManager;

// The encoder settings of a stream.
struct VideoEncoderPreset {
    int averageBitRate = 6710886;
    int dataRateBytesPerSecond = 1048576;
    int maxKeyFrameInterval = 1440000;
    int maxFrameDelayCount = 1;
};

class VideoCaptureStream : public std::enable_shared_from_this<VideoCaptureStream> {
public:
    // What a stream reads from around it; the defaults are the real ones.
    struct Environment {
        std::shared_ptr<platform::ScreenSourceProvider> screens;  // X11 when null
        QXVirtualDisplayManager* virtualDisplays = nullptr;      // the shared manager when null
        // The current receiver's `varsenSafetyVer`, taken once at creation.
        bool varsenSafetyVer = false;
        std::optional<FrameHeadScramble> scramble;                // the setting's tables when none
        // Encoder threads (x264).
        int encoderThreads = 2;
        // Told of each frame after its unit went to the delegate (measurements).
        std::function<void(const EncodedSample&)> frameSent;
        // The largest payload sent; a bigger frame is dropped (the 2 MiB unit limit).
        std::size_t maxUnitPayload = 2097152 - 128;
    };

    virtual ~VideoCaptureStream();
    VideoCaptureStream(const VideoCaptureStream&) = delete;
    VideoCaptureStream& operator=(const VideoCaptureStream&) = delete;

    virtual void startScreenCapture() = 0;
    // `isDestroy`: the cast is ending (changes nothing for these streams but the log line).
    virtual void stopScreenCapture(bool isDestroy) = 0;
    void setPauseResumeMark(bool paused) { gate_.setPaused(paused); }
    bool pauseMark() const { return gate_.isPaused(); }

    // A receiver's connection joins (once its socket is up) or leaves; units reach the sinks in the
    // order they joined.
    void addSink(const std::shared_ptr<VideoUnitSink>& sink) { fanOut_.addSink(sink); }
    void removeSink(const std::shared_ptr<VideoUnitSink>& sink) { fanOut_.removeSink(sink); }
    std::size_t sinkCount() const { return fanOut_.sinkCount(); }
    // Units reach the sinks (true) or are built, numbered and dropped (false, also before the first
    // call).
    void deliverToSinks(bool on) { fanOut_.setDelivering(on); }
    // The tag of the latest unit (counting streams; 0 for those that tag every unit 0).
    std::int64_t currentSockTag() const { return fanOut_.currentTag(); }

    std::int64_t screenWidth() const { return screenWidth_; }
    std::int64_t screenHeight() const { return screenHeight_; }
    std::int64_t fps() const { return fps_; }
    bool isCapturing() const { return capturer_ != nullptr; }
    bool isCastSourceExtendDisplay() const { return isCastSourceExtendDisplay_; }

    // The notification handlers (also called directly by tests). `info` holds "encoder_width",
    // "encoder_height" and "encoder_fps" as decimal texts.
    void changeEncoderAttributeRelated(const QVariantMap& info);
    void onVirtualDisplayResolutionChanged();

    // The source rectangle: the virtual display's size (2560 x 1600 while unknown) or the main screen's.
    QSize getMyScreenRect() const;
    // The screen fitted into 1920 x 1080 and rounded as this stream's encoder needs.
    QSize fittedScreenSize() const;
    // Fits w x h into the bound by area (single precision, as receivers expect), truncating.
    static void scaleDownWidth(std::int32_t& w, std::int32_t& h, std::int32_t maxWidth, std::int32_t maxHeight);
    static std::int32_t roundUpEven(std::int32_t v) { return (v + 1) & ~1; }
    static std::int32_t roundUpMultipleOf8(std::int32_t v) { return (v + 7) & ~7; }

protected:
    enum class Rounding { Even, MultipleOf8 };

    VideoCaptureStream(QXVirtualDisplayManager* manager, bool isVirtual, VideoFanOut::Tagging tagging, Environment env);
    // Finishes construction once the object is shared: observes the notifications, sizes the stream.
    void setUp(bool observeResize);

    // Stream-kind hooks.
    virtual const char* logName() const = 0;
    virtual Rounding creationRounding() const { return Rounding::Even; }
    virtual VideoEncoderPreset encoderPreset() const { return {}; }
    virtual bool forcesKeyFrames() const { return true; }
    virtual void logUnit(std::uint16_t type) = 0;
    virtual void logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps);
    enum class EncoderSetting { RealTime, AllowFrameReordering, MaxKeyFrameInterval, AverageBitRate, DataRateLimits, MaxFrameDelayCount };
    virtual void logRefusedSetting(EncoderSetting) {}

    // The display the stream captures: the virtual display with the extend flag, else the main one.
    std::uint32_t targetDisplayId();
    platform::ScreenSourceProvider& screens() const { return *env_.screens; }

    // A new encoder session at the stream size (logged per kind by the caller); none on failure.
    std::shared_ptr<H264EncoderSession> makeEncoder(QString* error);
    // The encoder could not be made: logs why and closes the receivers' connections (each reports -1).
    void encoderDidFail(const QString& error);
    // The frame gate, then the encode; on the capture thread. A frame the gate holds back is kept
    // until encodeHeldBack() gets it through.
    void handleFrame(const std::shared_ptr<platform::CapturedFrame>& frame);
    // On every capture tick: the picture the gate last held back, once the gate lets frames through
    // again. A still screen brings no later frame to carry its change, and the
    // receiver would keep the picture before it until the screen changes again.
    void encodeHeldBack();
    // The encoded-output path: packing, then the fan-out; on the main thread.
    void handleEncoded(const EncodedSample& sample);
    // Stops the capture thread and finishes the encoder (its last pictures are still sent).
    void tearDownCapture();
    // Stop now, start again after 0.05 s.
    void restartSoon();

    Environment env_;
    QXVirtualDisplayManager* qxVirtualDisplayManager_;
    const bool isCastSourceExtendDisplay_;
    const bool varsenSafetyVer_;
    FrameGate gate_;
    MediaUnitPacker packer_;
    VideoFanOut fanOut_;
    std::int64_t screenWidth_ = 0;
    std::int64_t screenHeight_ = 0;
    std::int64_t fps_ = 20;
    std::shared_ptr<H264EncoderSession> encoder_;
    std::unique_ptr<platform::ScreenCapturer> capturer_;
    // Capture thread: the rows changed in frames not encoded yet (a new encoder converts all anyway).
    platform::RowSpan pendingRows_;
    // Capture thread: the last frame the gate held back, until one is encoded.
    std::shared_ptr<platform::CapturedFrame> heldBack_;
    // The receiver's last refused encoder request, so that its repeats are not logged again.
    QString refusedRequest_;
    // Raised by every start and stop: a set-up finishing under an older number is abandoned.
    const std::shared_ptr<std::atomic<std::uint64_t>> startGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace quorix
