#include "cast/video/VideoConnection.h"

#include "cast/video/VideoCaptureStream.h"
#include "cast/video/VideoSockListManager.h"

#include "base/Log.h"

namespace quorix {

std::shared_ptr<VideoConnection> VideoConnection::create(std::shared_ptr<Device> device, QString hostIp,
                                                         std::shared_ptr<VideoCaptureStream> stream)
{
    return std::shared_ptr<VideoConnection>(new VideoConnection(std::move(device), std::move(hostIp), std::move(stream)));
}

VideoConnection::VideoConnection(std::shared_ptr<Device> device, QString hostIp, std::shared_ptr<VideoCaptureStream> stream)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp)), stream_(std::move(stream)),
      videoSocket_(net::AsyncSocket::create(this)), countedSocket_(videoSocket_)
{
}

VideoConnection::~VideoConnection()
{
    if (videoSocket_) {
        videoSocket_->setDelegate(nullptr);
        videoSocket_->disconnect();
    }
}

void VideoConnection::startMrror()
{
    net::SocketError error;
    if (!videoSocket_ || !videoSocket_->connectToHost(hostIp_, port_, kConnectTimeoutSeconds, &error)) {
        QX_LOGE("zemo, 51030 port connecthot failed");
        return;
    }
    videoSocket_->setUserData(0);
}

void VideoConnection::stopMirror()
{
    QX_LOGI("video display session stop mirror");
    if (videoSocket_ && videoSocket_->isConnected()) {
        videoSocket_->setUserData(kStopMark);
        videoSocket_->disconnect();
    } else if (videoSocket_ && !videoSocket_->isDisconnected()) {
        // Still connecting: give up quietly.
        videoSocket_->setUserData(kStopMark);
        videoSocket_->disconnect();
    }
}

std::shared_ptr<net::AsyncSocket> VideoConnection::socketForCount() const
{
    std::lock_guard lock(countedMutex_);
    return countedSocket_;
}

std::size_t VideoConnection::socketWriteQueueCount() const
{
    const auto socket = socketForCount();
    const std::size_t count = socket ? socket->writeQueueCount() : 0;
    if (count != 0)
        QX_LOGV("writeQueue count = {}", count);
    return count;
}

bool VideoConnection::holdsBackFrames() const
{
    return pacesCapture_ && socketWriteQueueCount() > 0;
}

bool VideoConnection::pushVideoUnit(const VideoUnit& unit)
{
    if (videoSocket_)
        videoSocket_->writeData(unit.bytes, net::AsyncSocket::kNoTimeout, long(unit.tag));
    return false;
}

void VideoConnection::videoSourceDidStop()
{
    QX_LOGI("VideoConnection: SCK stream stopped by user/system, disconnecting socket");
    if (videoSocket_ && videoSocket_->isConnected()) {
        videoSocket_->setUserData(0);
        videoSocket_->disconnect();
    }
}

void VideoConnection::socketDidConnectToHost(net::AsyncSocket& sock, const QString&, quint16)
{
    QX_LOGI("zemo VideoConnection video stream didConnectToHost");
    if (!sock.setNoDelay(true))
        QX_LOGW("zemo,tcp nodelay fail....");
    VideoSockListManager::getInstance().addVideoSock(videoSocket_, hostIp_);
    if (stream_)
        stream_->addSink(shared_from_this());
    if (delegate_)
        delegate_->videoSockStateChange(mDevice_, 1);
}

void VideoConnection::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    QX_LOGI("VideoConnection disconnected: {}", error.description());
    // Keep this object alive through the teardown below, whoever held it.
    const auto self = shared_from_this();
    if (sock.userData() != kStopMark && monitorblock_)
        monitorblock_(-1);
    if (stream_)
        stream_->removeSink(self);
    VideoSockListManager::getInstance().removeVideoSock(hostIp_);
    if (delegate_)
        delegate_->videoSockStateChange(mDevice_, 0);
    videoSocket_.reset();
    std::lock_guard lock(countedMutex_);
    countedSocket_.reset();
}

} // namespace quorix
