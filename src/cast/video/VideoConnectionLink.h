/*
 * Adapts one VideoConnection to the VideoLink interface: start, stop and the queue count are
 * forwarded down to the connection, and its socket state changes go up to the operator given to
 * start.
 */
#pragma once
// A receiver's video connection as a cast session's links drive it.
#include "cast/manager/ReceiverLinks.h"
#include "cast/video/VideoConnection.h"

#include <memory>

namespace quorix {

class VideoConnectionLink : public VideoLink, public VideoConnectionOperator {
public:
    VideoConnectionLink(std::shared_ptr<Device> device, QString hostIp, std::shared_ptr<VideoCaptureStream> stream)
        : connection_(VideoConnection::create(std::move(device), std::move(hostIp), std::move(stream)))
    {
        connection_->setDelegate(this);
    }
    // The connection is shared and can outlive this link, so its raw delegate pointer is taken
    // back here; a later state change would otherwise reach a destroyed object.
    ~VideoConnectionLink() override { connection_->setDelegate(nullptr); }

    void start(VideoLinkOperator* op, MirrorMonitorBlock monitor) override
    {
        // Set before the connection starts, so a state change raised during the start finds its
        // operator.
        op_ = op;
        connection_->setMonitorCallback(std::move(monitor));
        connection_->startMrror();
    }
    void stop() override { connection_->stopMirror(); }
    std::size_t writeQueueCount() const override { return connection_->socketWriteQueueCount(); }
    const std::shared_ptr<VideoConnection>& connection() const { return connection_; }

    void videoSockStateChange(const std::shared_ptr<Device>&, int state) override
    {
        if (op_)
            op_->videoSockStateChange(state);
    }

private:
    std::shared_ptr<VideoConnection> connection_;
    VideoLinkOperator* op_ = nullptr;
};

} // namespace quorix
