#pragma once
// The screen source of a cast on older systems with another processor: pictures come only when the
// screen changes, so while it stands still a repeat tick re-encodes the last picture once two frame
// times have passed since the latest change. Bit rate and data-rate limit follow the stream height.
#include "cast/video/VideoCaptureStream.h"

namespace quorix {

class INTELVideoStream : public VideoCaptureStream {
public:
    static std::shared_ptr<INTELVideoStream> create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env = {});
    static std::shared_ptr<INTELVideoStream> create(Environment env = {});
    ~INTELVideoStream() override;

    void startScreenCapture() override;
    void stopScreenCapture(bool isDestroy) override;

    // The preset of a stream height: 3,355,443 bit/s and 1 MiB/s up to 1080 lines, else twice that.
    static VideoEncoderPreset presetForHeight(std::int64_t height);

    // The repeat rule, one tick of 1/fps: whether the held picture is encoded again, given the
    // milliseconds since the latest new picture; `sinceLatestMs` then grows by one frame time.
    static bool repeatTick(std::int64_t& sinceLatestMs, std::int64_t fps, bool havePicture);

private:
    INTELVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env);
    const char* logName() const override { return "intel"; }
    VideoEncoderPreset encoderPreset() const override { return presetForHeight(screenHeight_); }
    void logUnit(std::uint16_t type) override;
    void logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps) override;

    // Capture thread only (one capture thread at a time): the latest picture and the time since it.
    void onNewFrame(std::shared_ptr<platform::CapturedFrame> frame);
    void onTick();

    std::shared_ptr<platform::CapturedFrame> currentSurface_;
    std::int64_t captureScreenTimout_ = 0;
    std::int64_t tickFps_ = 20; // the rate of the running capture, read on its thread
};

} // namespace quorix
