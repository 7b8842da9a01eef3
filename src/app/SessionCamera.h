#pragma once
// The connected session's hand on the camera bridge: the process's BYOMManager.
#include "session/SessionParts.h"

namespace quorix {

class SessionCamera final : public SessionCameraBridge {
public:
    void startBYOM(const QString& host) override;
    void closeBYOM() override;
    void stopBYOMPack() override;
};

} // namespace quorix

#include "camera/CameraBridgeParts.h"

namespace quorix {

// The room microphone's converter for the camera bridge: the cast sound's resampler (mono 16-bit
// at 44,100 Hz for control generation 1, 22,050 Hz for 2, to 32-bit float stereo at 44,100 Hz).
std::unique_ptr<camera::PcmConverter> makeMicrophoneConverter(int64_t controlType);

} // namespace quorix
