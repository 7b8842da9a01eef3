#pragma once
// The connected session's hand on the camera bridge (the process's BYOMManager), and the room
// microphone's converter that the bridge takes from the cast sound.
#include "camera/BYOMManager.h"
#include "camera/CameraBridgeParts.h"
#include "session/SessionParts.h"

namespace quorix {

class SessionCamera final : public SessionCameraBridge, private camera::BYOMManagerOperator {
public:
    // `manager` null: the process's manager.
    explicit SessionCamera(camera::BYOMManager* manager = nullptr);
    ~SessionCamera() override;

    void startBYOM(const QString& host) override;
    void closeBYOM() override;
    void stopBYOMPack() override;
    bool isBYOMCameraRuning() const override;
    void setupCam() override;
    void teardownCam() override;
    void openBYOM(bool camera, bool microphone) override;
    void closeBYOM(bool camera, bool microphone) override;
    void quitBYOM() override;
    QString approvalText() const override;
    void setStatusListener(std::function<void(int32_t allowed, int32_t available)> listener) override;

private:
    void byomStatusChangedEvent(const camera::ByomState* state) override;
    camera::BYOMManager& manager() const;

    camera::BYOMManager* manager_;
    std::function<void(int32_t, int32_t)> listener_;
};

// The room microphone's converter: mono 16-bit at 44,100 Hz (control generation 1) or 22,050 Hz (2)
// to 32-bit float stereo at 44,100 Hz, through the cast sound's resampler.
std::unique_ptr<camera::PcmConverter> makeMicrophoneConverter(int64_t controlType);

} // namespace quorix
