#include "cast/manager/ReceiverLinks.h"

#include "base/Log.h"
#include "cast/audio/AudioConnection.h"
#include "cast/audio/AudioStream.h"

namespace quorix {

ReceiverLinks::ReceiverLinks(std::shared_ptr<Device> device, QString hostIp, std::unique_ptr<VideoLink> video,
                             std::shared_ptr<AudioStream> audio, Timing timing)
    : hostIp_(hostIp), video_(std::move(video)), remote_(std::move(device), std::move(hostIp), timing),
      audioStream_(std::move(audio))
{
}

ReceiverLinks::~ReceiverLinks()
{
    stopAudio();
}

void ReceiverLinks::startVideo(VideoLinkOperator* op, MirrorMonitorBlock monitor)
{
    if (video_)
        video_->start(op, std::move(monitor));
}

void ReceiverLinks::stopVideo()
{
    if (video_)
        video_->stop();
}

std::size_t ReceiverLinks::videoWriteQueueCount() const
{
    return video_ ? video_->writeQueueCount() : 0;
}

void ReceiverLinks::startRemoteControl()
{
    remote_.startController();
}

void ReceiverLinks::stopRemoteControl()
{
    remote_.stopController();
}

void ReceiverLinks::startAudio(quint16 dataPort)
{
    if (!audioStream_)
        return;
    stopAudio();
    QX_LOGI("audio connection to {}:{}", hostIp_, dataPort);
    audioConnection_ = std::make_shared<AudioConnection>(hostIp_, dataPort, audioStream_);
    audioStream_->addMultiDelegate(audioConnection_);
}

void ReceiverLinks::stopAudio()
{
    if (!audioConnection_)
        return;
    audioStream_->removeMultiDelegate(audioConnection_);
    audioConnection_.reset();
}

} // namespace quorix
