#include "app/SessionCamera.h"

#include "camera/BYOMManager.h"

namespace quorix {

void SessionCamera::startBYOM(const QString& host) { camera::BYOMManager::getInstance().startBYOM(host); }

void SessionCamera::closeBYOM()
{
    auto& manager = camera::BYOMManager::getInstance();
    manager.closeBYOM(true, true);
    manager.quitBYOM();
}

void SessionCamera::stopBYOMPack()
{
    auto& manager = camera::BYOMManager::getInstance();
    manager.teardownCam();
    manager.stopBYOM();
}

} // namespace quorix

#include "cast/audio/QXAudioResampleHandle.h"

namespace quorix {
namespace {

class MicrophoneConverter final : public camera::PcmConverter {
public:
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
