#pragma once
// The stand-in for the system's extension activation: the camera extension is its virtual camera
// device, so a request completes when that device is usable and otherwise waits for the user
// (who makes it usable, for v4l2 by loading the module). Answers come on the main runner.
#include "base/TaskRunner.h"
#include "camera/Installers.h"
#include "platform/api/VirtualCamera.h"

#include <memory>

namespace quorix::camera {

class DeviceActivationService final : public ExtensionActivationService {
public:
    DeviceActivationService(std::shared_ptr<platform::VirtualCameraDevice> device, Timing timing);
    void submitActivationRequest(const QString& identifier, ExtensionActivationDelegate* delegate) override;
    QString approvalText() const override { return device_ ? device_->unusableReason() : QString(); }

private:
    std::shared_ptr<platform::VirtualCameraDevice> device_;
    Timing timing_;
};

} // namespace quorix::camera
