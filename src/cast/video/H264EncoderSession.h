#pragma once
// The H.264 encoder session of a capture stream, over libx264. It takes 32-bit screen pictures of
// any size, converts and scales them to the session's size (I420), and hands each encoded picture
// on as an EncodedSample: NAL units with 4-byte length prefixes, the parameter sets kept apart.
//
//   auto s = H264EncoderSession::create(1728, 1080, &error);
//   s->setAverageBitRate(6710886); s->setMaxFrameDelayCount(1); ...
//   s->setOutputHandler([](EncodedSample e) { ... });   // runs on the main thread
//   s->prepare(&error);
//   s->encode(frame, /*forceKeyFrame=*/true);            // any thread; calls are serialised
//   s->finish();                                         // completes pending pictures, then closes
//
// Settings take effect at prepare(); a setter returns false when the value is refused.
#include "cast/video/EncodedSample.h"

#include "platform/api/CapturedFrame.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorix {

class H264EncoderSession {
public:
    using OutputHandler = std::function<void(EncodedSample)>;
    // How outputs reach the handler; the default posts them to the main thread.
    using CallbackRunner = std::function<void(std::function<void()>)>;

    // Whether a session of that size can be made: even sides from 16 to 16384.
    static bool isEncodableSize(std::int64_t width, std::int64_t height);
    // A session of that size; none (with the reason) when the size is not encodable.
    static std::shared_ptr<H264EncoderSession> create(int width, int height, QString* error = nullptr);
    ~H264EncoderSession();
    H264EncoderSession(const H264EncoderSession&) = delete;
    H264EncoderSession& operator=(const H264EncoderSession&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    bool setRealTime(bool on);
    bool setAllowFrameReordering(bool on);
    bool setMaxKeyFrameInterval(int frames);
    bool setAverageBitRate(int bitsPerSecond);
    bool setDataRateLimit(int bytes, double seconds);
    bool setMaxFrameDelayCount(int frames);
    bool setThreads(int threads);
    // The rate pictures come at (for rate control).
    bool setExpectedFrameRate(int fps);

    void setOutputHandler(OutputHandler handler, CallbackRunner runner = {});
    // Called with each picture the encoder drops (none of x264's settings here drop; kept for the contract).
    void setDroppedHandler(std::function<void()> handler);

    bool prepare(QString* error = nullptr);
    bool isPrepared();
    // Encodes one picture; an invalid frame is ignored. Returns false when the encoder refused it
    // (logged). Safe from any thread; calls are serialised with each other and with finish().
    // `changed`: the rows that may differ from the picture encoded before (all when unset); only
    // those are converted again. The first picture of a session, and any picture to be scaled, is
    // converted whole.
    bool encode(const platform::CapturedFrame& frame, bool forceKeyFrame,
                std::optional<platform::RowSpan> changed = std::nullopt);
    // Emits the pictures still in the encoder, then closes the session. Later encodes do nothing.
    void finish();

    struct Impl;

private:
    H264EncoderSession(int width, int height);
    void deliver(EncodedSample sample);

    const int width_;
    const int height_;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
    OutputHandler output_;
    CallbackRunner runner_;
    std::function<void()> dropped_;
};

} // namespace quorix
