#pragma once
// The screen source of a cast on the newest systems: captures the main display (or the virtual
// extended display) at the stream size and rate, forces key frames until the first output after a
// start, and numbers its units 1, 2, ... for the life of the stream. When the display goes away
// it tells its connections, which end the cast with that receiver.
#include "cast/video/VideoCaptureStream.h"

#include "base/Dispatch.h"

namespace quorix {

class SCKVideoStream : public VideoCaptureStream {
public:
    // `manager` and `isVirtual`: the virtual display to capture instead of the main one.
    static std::shared_ptr<SCKVideoStream> create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env = {});
    ~SCKVideoStream() override;

    void startScreenCapture() override;
    void stopScreenCapture(bool isDestroy) override;

    bool isStarting() const { return starting_; }

private:
    SCKVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env);
    const char* logName() const override { return "SCK"; }
    void logUnit(std::uint16_t type) override;
    void finishStart(std::uint64_t generation, std::shared_ptr<platform::ScreenSource> source);
    void streamDidStop(platform::ScreenCapturer* capturer);

    bool starting_ = false;
    // Where the display look-up of a start runs ("shareable content").
    std::unique_ptr<SerialQueue> setupQueue_;
};

} // namespace quorix
