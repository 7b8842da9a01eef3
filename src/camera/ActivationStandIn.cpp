/*
 * Answers an activation request from the state of the virtual camera device, through one task
 * posted to the timing's runner.
 */
#include "camera/ActivationStandIn.h"

#include "base/Log.h"

namespace quorix::camera {

DeviceActivationService::DeviceActivationService(std::shared_ptr<platform::VirtualCameraDevice> device, Timing timing)
    : device_(std::move(device)), timing_(timing)
{
}

void DeviceActivationService::submitActivationRequest(const QString& identifier, ExtensionActivationDelegate* delegate)
{
    if (!delegate)
        return;
    // Both values are taken when the request is made; a device that becomes usable before the task
    // runs still gets the approval answer.
    const bool usable = device_ && device_->isUsable();
    const QString reason = device_ ? device_->unusableReason() : QString();
    timing_.runner().post([delegate, usable, identifier, reason] {
        if (usable) {
            delegate->requestDidFinishWithResult(0);
        } else {
            QX_LOGI("{}: {}", identifier.toStdString(), reason.toStdString());
            delegate->requestNeedsUserApproval();
        }
    });
}

} // namespace quorix::camera
