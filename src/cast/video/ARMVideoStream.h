#pragma once
// The screen source of a cast on older systems with an "Apple" processor: captures at the display's
// own resolution and lets the encoder scale to the stream size (a multiple of 8 on each side), never
// forces key frames (a new encoder session starts with one anyway), and sends every unit with tag 0.
#include "cast/video/VideoCaptureStream.h"

namespace quorix {

class ARMVideoStream : public VideoCaptureStream {
public:
    // With `manager` and `isVirtual` (systems from 10.14 on), or without (plain init).
    static std::shared_ptr<ARMVideoStream> create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env = {});
    static std::shared_ptr<ARMVideoStream> create(Environment env = {});
    ~ARMVideoStream() override;

    void startScreenCapture() override;
    void stopScreenCapture(bool isDestroy) override;

private:
    ARMVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env);
    const char* logName() const override { return "ARMVideoStream"; }
    Rounding creationRounding() const override { return Rounding::MultipleOf8; }
    bool forcesKeyFrames() const override { return false; }
    void logUnit(std::uint16_t type) override;
    void logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps) override;
    void logRefusedSetting(EncoderSetting setting) override;

};

} // namespace quorix
