#pragma once
// The camera-extension road of the virtual camera: finds the device and starts its sink, then
// places the decoded pictures into it one at a time. A picture that arrives while the device has
// not taken the previous one, or while the feed is off, is dropped, so a slow consumer never
// builds a backlog.
#include "platform/api/VirtualCamera.h"

#include <atomic>
#include <memory>

namespace quorix::camera {

class QXCamExModel {
public:
    explicit QXCamExModel(std::shared_ptr<platform::VirtualCameraDevice> device);
    ~QXCamExModel();

    bool isAlreadySetupModel() const { return isAlreadySetup_.load(); }
    void setupCamExModel();    // main thread
    void teardownCamExModel(); // main thread
    // Main thread; true when the picture was placed.
    bool sendSampleBuffer(const platform::CameraPicture& picture);

    platform::VirtualCameraDevice& device() const { return *device_; }

private:
    void alteredProc();

    std::shared_ptr<platform::VirtualCameraDevice> device_;
    std::shared_ptr<std::atomic<QXCamExModel*>> self_;
    std::atomic<bool> isAlreadySetup_{false};
    std::atomic<bool> isStreaming_{false};
    std::atomic<bool> shouldEnqueue_{false};
};

} // namespace quorix::camera
