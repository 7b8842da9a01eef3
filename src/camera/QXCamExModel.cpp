/*
 * Feeds pictures to the camera device under a one-picture token: sendSampleBuffer() takes the
 * token, and the device's callback, through alteredProc(), gives it back.
 */
#include "camera/QXCamExModel.h"

namespace quorix::camera {

QXCamExModel::QXCamExModel(std::shared_ptr<platform::VirtualCameraDevice> device)
    : device_(std::move(device)), self_(std::make_shared<std::atomic<QXCamExModel*>>(this))
{
}

QXCamExModel::~QXCamExModel()
{
    // Cleared before the sink is stopped, so a callback arriving from here on finds null and
    // leaves the dying model alone.
    self_->store(nullptr);
    teardownCamExModel();
}

void QXCamExModel::setupCamExModel()
{
    if (isAlreadySetup_.load() || !device_)
        return;
    std::weak_ptr<std::atomic<QXCamExModel*>> self = self_;
    const bool started = device_->startSink([self] {
        if (const auto model = self.lock())
            if (QXCamExModel* m = model->load())
                m->alteredProc();
    });
    if (!started)
        return; // the device logged why; the next switch-on tries again
    isStreaming_ = true;
    shouldEnqueue_ = true;
    isAlreadySetup_ = true;
}

void QXCamExModel::teardownCamExModel()
{
    // The exchange makes a repeated call, such as the destructor's, do nothing.
    if (!isAlreadySetup_.exchange(false))
        return;
    if (device_)
        device_->stopSink();
}

void QXCamExModel::alteredProc()
{
    if (isStreaming_.load())
        shouldEnqueue_ = true;
}

bool QXCamExModel::sendSampleBuffer(const platform::CameraPicture& picture)
{
    // The token is taken last: a call refused for the other two reasons leaves it in place.
    if (!isAlreadySetup_.load() || !isStreaming_.load() || !shouldEnqueue_.exchange(false))
        return false;
    if (device_->enqueue(picture))
        return true;
    shouldEnqueue_ = true; // refused: the next picture may try
    return false;
}

} // namespace quorix::camera
