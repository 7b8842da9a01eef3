/*
 * Passes a session's camera and microphone requests to the camera manager and hands the manager's
 * status events back to the session's listener. startBYOM registers this object as the manager's
 * delegate before starting, so early events are not missed, and the destructor withdraws it. The
 * second half builds the converter that turns the room microphone's PCM into the format the bridge
 * takes.
 */
#include "app/SessionCamera.h"

#include "camera/BYOMManager.h"

namespace quorix {

SessionCamera::SessionCamera(camera::BYOMManager* manager) : manager_(manager) {}

SessionCamera::~SessionCamera()
{
    // The manager may be shared by the process: if a later session has already made itself the
    // delegate, its registration must stay.
    if (manager().delegate() == this)
        manager().setDelegate(nullptr);
}

camera::BYOMManager& SessionCamera::manager() const
{
    return manager_ ? *manager_ : camera::BYOMManager::getInstance();
}

void SessionCamera::startBYOM(const QString& host)
{
    manager().setDelegate(this);
    manager().startBYOM(host);
}

void SessionCamera::closeBYOM()
{
    // Both camera and microphone are closed before the bridge quits.
    manager().closeBYOM(true, true);
    manager().quitBYOM();
}

void SessionCamera::stopBYOMPack()
{
    manager().teardownCam();
    manager().stopBYOM();
}

bool SessionCamera::isBYOMCameraRuning() const { return manager().isBYOMCameraRuning(); }
void SessionCamera::setupCam() { manager().setupCam(); }
void SessionCamera::teardownCam() { manager().teardownCam(); }
void SessionCamera::openBYOM(bool camera, bool microphone) { manager().openBYOM(camera, microphone); }
void SessionCamera::closeBYOM(bool camera, bool microphone) { manager().closeBYOM(camera, microphone); }
void SessionCamera::quitBYOM() { manager().quitBYOM(); }

QString SessionCamera::approvalText() const { return manager().approvalText(); }

void SessionCamera::setStatusListener(std::function<void(int32_t, int32_t)> listener)
{
    listener_ = std::move(listener);
}

// An event with no state, or one that comes before a listener is set, is dropped.
void SessionCamera::byomStatusChangedEvent(const camera::ByomState* state)
{
    if (state && listener_)
        listener_(state->allowed, state->available);
}

} // namespace quorix

#include "cast/audio/QXAudioResampleHandle.h"

namespace quorix {
namespace {

class MicrophoneConverter final : public camera::PcmConverter {
public:
    // Type 2 doubles the rate: 1,000 bytes are 500 mono 16-bit frames, which become about 1,000
    // stereo float frames of 8 bytes, some 8,000 bytes. Type 1 keeps the rate, so the same input
    // gives about 4,000.
    explicit MicrophoneConverter(int64_t controlType) : rateChanges_(controlType == 2)
    {
        handle_.initWithInputSampleRate(rateChanges_ ? 22050 : 44100, 1, 16, QXAudioResampleHandle::kFormatInteger, 44100,
                                        2, 32, QXAudioResampleHandle::kFormatFloat);
    }
    bool isValid() const { return handle_.hasConverter(); }
    std::optional<QByteArray> convert(const QByteArray& pcm) override
    {
        return rateChanges_ ? handle_.resamplePCMData2(pcm) : handle_.resamplePCMData1(pcm);
    }

private:
    bool rateChanges_;
    QXAudioResampleHandle handle_;
};

} // namespace

// Null for a control type other than 1 or 2, and when the resampler could not be set up, so the
// caller has to test the result.
std::unique_ptr<camera::PcmConverter> makeMicrophoneConverter(int64_t controlType)
{
    if (controlType != 1 && controlType != 2)
        return nullptr;
    auto converter = std::make_unique<MicrophoneConverter>(controlType);
    if (!converter->isValid())
        return nullptr;
    return converter;
}

} // namespace quorix
