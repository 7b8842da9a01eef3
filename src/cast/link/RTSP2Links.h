#pragma once
// The links a cast session starts as its receiver answers: the video connection (TCP 51030), the
// remote-control link (TCP 52020) and the audio connection (UDP to the port the receiver names).
// The session drives them only through this interface; ReceiverLinks (manager/) is the real set.
#include "cast/link/CastStatus.h"

#include <QtGlobal>

#include <cstddef>

namespace quorix {

// Hears the video connection come up (1) and go down (0).
class VideoLinkOperator {
public:
    virtual ~VideoLinkOperator() = default;
    virtual void videoSockStateChange(int state) = 0;
};

class RTSP2Links {
public:
    virtual ~RTSP2Links() = default;
    // Connects the video link; `monitor` hears -1 when it drops without being asked to.
    virtual void startVideo(VideoLinkOperator* op, MirrorMonitorBlock monitor) = 0;
    virtual void stopVideo() = 0;
    virtual std::size_t videoWriteQueueCount() const = 0;
    virtual void startRemoteControl() = 0;
    virtual void stopRemoteControl() = 0;
    // Joins the cast's audio to the receiver's data port (1..65535).
    virtual void startAudio(quint16 dataPort) = 0;
    virtual void stopAudio() = 0;
};

} // namespace quorix
