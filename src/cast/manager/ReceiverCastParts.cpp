#include "cast/manager/ReceiverCastParts.h"

#include "platform/api/ScreenSource.h"

#include "base/Log.h"
#include "cast/audio/AudioStream.h"
#include "cast/link/RTSP2.h"
#include "cast/manager/ReceiverLinks.h"
#include "cast/video/ARMVideoStream.h"
#include "cast/video/CastMoreListManager.h"
#include "cast/video/INTELVideoStream.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnectionLink.h"
#include "cast/video/VideoSockListManager.h"
#include "model/DataManage.h"
#include "model/Device.h"

namespace quorix {

namespace {

class CaptureStreamPart : public CastCaptureStream {
public:
    explicit CaptureStreamPart(std::shared_ptr<VideoCaptureStream> stream) : stream_(std::move(stream))
    {
        stream_->deliverToSinks(true);
    }
    void startScreenCapture() override { stream_->startScreenCapture(); }
    void stopScreenCapture(bool castEnding) override { stream_->stopScreenCapture(castEnding); }
    void setPauseResumeMark(bool pause) override { stream_->setPauseResumeMark(pause); }
    void clearDelegate() override { stream_->deliverToSinks(false); }
    const std::shared_ptr<VideoCaptureStream>& stream() const { return stream_; }

private:
    std::shared_ptr<VideoCaptureStream> stream_;
};

class AudioStreamPart : public CastAudioSource {
public:
    AudioStreamPart() : stream_(AudioStream::create()) { stream_->setDelegate(stream_->multiDelegate()); }
    void start() override { stream_->start(); }
    void stop() override
    {
        stream_->stop();
        stream_->setDelegate({});
    }
    void setPauseMark(bool pause) override { stream_->setPauseResumeMark(pause); }
    bool getPauseMark() const override { return stream_->getPauseMark(); }
    QString encoderMissing() const override
    {
        return stream_->fdkEncoder() ? stream_->fdkEncoder()->libraryMissing() : QString();
    }
    const std::shared_ptr<AudioStream>& stream() const { return stream_; }

private:
    std::shared_ptr<AudioStream> stream_;
};

} // namespace

QString ReceiverCastParts::desktopHiddenReason()
{
    const std::shared_ptr<platform::ScreenSourceProvider> screens =
        screens_.screens ? screens_.screens : platform::screenSourceProvider();
    return screens->desktopHiddenReason(screens->mainDisplayId());
}

void ReceiverCastParts::prepareScreenCapture(std::function<void(platform::CapturePreparation)> done)
{
    const std::shared_ptr<platform::ScreenSourceProvider> screens =
        screens_.screens ? screens_.screens : platform::screenSourceProvider();
    screens->prepareCapture(screens->mainDisplayId(), std::move(done));
}

void ReceiverCastParts::endScreenCapture()
{
    (screens_.screens ? screens_.screens : platform::screenSourceProvider())->endCapture();
}

std::shared_ptr<CastCaptureStream> ReceiverCastParts::makeCaptureStream(VideoStreamType kind, bool castExtendDisplay)
{
    auto* displays = &QXVirtualDisplayManager::sharedManager();
    // A receiver that takes scrambled frame heads says so in its report; the stream reads it once.
    VideoCaptureStream::Environment env = screens_;
    if (const auto device = DataManage::sharedDataManage().curConnectDevice())
        env.varsenSafetyVer = env.varsenSafetyVer || device->varsenSafetyVer();
    std::shared_ptr<VideoCaptureStream> stream;
    switch (kind) {
    case VideoStreamType::ScreenCaptureKit:
        stream = SCKVideoStream::create(displays, castExtendDisplay, env);
        break;
    case VideoStreamType::ScreenInput:
        stream = ARMVideoStream::create(displays, castExtendDisplay, env);
        break;
    case VideoStreamType::DisplayStream:
        stream = INTELVideoStream::create(displays, castExtendDisplay, env);
        break;
    }
    return std::make_shared<CaptureStreamPart>(std::move(stream));
}

std::shared_ptr<CastAudioSource> ReceiverCastParts::makeAudioStream()
{
    return std::make_shared<AudioStreamPart>();
}

std::shared_ptr<CastSession> ReceiverCastParts::makeSession(const std::shared_ptr<Device>& device, const QString& hostIp,
                                                            VideoStreamType kind,
                                                            const std::shared_ptr<CastCaptureStream>& capture,
                                                            const std::shared_ptr<CastAudioSource>& audio)
{
    static const char* const kLogs[] = {"rtsp2 intelVideoStream", "rtsp2 armVideoStream", "rtsp2 sckVideoStream"};
    QX_LOGI("{}", kLogs[int(kind)]);
    auto stream = std::static_pointer_cast<CaptureStreamPart>(capture)->stream();
    auto audioStream = std::static_pointer_cast<AudioStreamPart>(audio)->stream();
    // The first receiver's video link paces the capture; an extra receiver's keeps up or loses frames.
    const bool extra = std::any_of(extras_.begin(), extras_.end(), [&](const CastReceiver& r) { return r.hostIp == hostIp; });
    auto video = std::make_unique<VideoConnectionLink>(device, hostIp, stream);
    video->connection()->setPacesCapture(!extra);
    auto links = std::make_unique<ReceiverLinks>(device, hostIp, std::move(video), audioStream, timing_);
    auto session = std::make_shared<RTSP2>(device, hostIp, std::move(links), timing_);
    session->setHeartbeatIntervalMs(sessionTiming_.heartbeatMs);
    session->setConnectTimeoutSeconds(sessionTiming_.connectTimeoutSeconds);
    return session;
}

void ReceiverCastParts::createModelessVirtualDisplay(std::function<void(bool)> done)
{
    QXVirtualDisplayManager::sharedManager().createVirtualDisplayAsync(
        false, 1.0, [done = std::move(done)](bool success, std::optional<QXVirtualDisplayError>) { done(success); });
}

void ReceiverCastParts::cleanupVirtualDisplay()
{
    QXVirtualDisplayManager::sharedManager().cleanupVirtualDisplay();
}

std::vector<CastReceiver> ReceiverCastParts::extraReceivers() const
{
    return extras_;
}

void ReceiverCastParts::addExtraReceiver(const CastReceiver& receiver)
{
    removeExtraReceiver(receiver.hostIp);
    extras_.push_back(receiver);
    CastMoreListManager::getInstance().addDevice(CastMoreDevice{receiver.hostIp});
}

void ReceiverCastParts::removeExtraReceiver(const QString& hostIp)
{
    std::erase_if(extras_, [&](const CastReceiver& r) { return r.hostIp == hostIp; });
    CastMoreListManager::getInstance().removeDevice(hostIp);
}

void ReceiverCastParts::clearReceiverLists()
{
    extras_.clear();
    CastMoreListManager::getInstance().clearDevsList();
    VideoSockListManager::getInstance().clearVideoSockList();
}

} // namespace quorix
