#pragma once
// The real links of one receiver's cast session: the video link (given by the stream kind's maker),
// the remote-control link on TCP 52020 and the audio connection that joins the cast's audio stream
// to the receiver's data port.
#include "cast/link/RemoteController.h"
#include "cast/link/RTSP2Links.h"

#include <QString>

#include <memory>

namespace quorix {

class AudioConnection;
class AudioStream;
class Device;

// The video connection of one receiver as the links drive it.
class VideoLink {
public:
    virtual ~VideoLink() = default;
    virtual void start(VideoLinkOperator* op, MirrorMonitorBlock monitor) = 0;
    virtual void stop() = 0;
    virtual std::size_t writeQueueCount() const = 0;
};

class ReceiverLinks : public RTSP2Links {
public:
    ReceiverLinks(std::shared_ptr<Device> device, QString hostIp, std::unique_ptr<VideoLink> video,
                  std::shared_ptr<AudioStream> audio, Timing timing);
    ~ReceiverLinks() override;

    void startVideo(VideoLinkOperator* op, MirrorMonitorBlock monitor) override;
    void stopVideo() override;
    std::size_t videoWriteQueueCount() const override;
    void startRemoteControl() override;
    void stopRemoteControl() override;
    void startAudio(quint16 dataPort) override;
    void stopAudio() override;

    RemoteController& remoteController() { return remote_; }

private:
    QString hostIp_;
    std::unique_ptr<VideoLink> video_;
    RemoteController remote_;
    std::shared_ptr<AudioStream> audioStream_;
    std::shared_ptr<AudioConnection> audioConnection_;
};

} // namespace quorix
