/*
 * Fills in what ScreenSender leaves to its variants, with a drop test on the capture thread and a
 * write split in two. create() makes the object and then runs setUp(); afterwards beforeGate()
 * looks at the socket's queue before a frame goes further, and writeUnit() adds to that queue.
 */
#include "dormant/cast/video/VideoSession.h"
#include "base/NotificationNames.h"

#include "base/Log.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

std::shared_ptr<VideoSession> VideoSession::create(std::shared_ptr<Device> device, Environment env)
{
    std::shared_ptr<VideoSession> session(new VideoSession(std::move(device), std::move(env)));
    session->setUp();
    return session;
}

QString VideoSession::encoderNotificationName() const { return notification::changeEncoderAttributeRelatedForM1; }

ScreenSender::Preset VideoSession::preset() const
{
    Preset p;
    // Zero or a negative bit rate means none was set and falls back to the fixed value.
    p.averageBitRate = bitrate() >= 1 ? int(bitrate()) : 6710886;
    p.dataRateBytesPerSecond = 1048576;
    p.maxKeyFrameInterval = 1440000;
    return p;
}

bool VideoSession::beforeGate()
{
    // Read once, so that the test and the log line agree even if the main thread changes the queue
    // meanwhile.
    const std::size_t queued = socketWriteQueueCount();
    if (queued >= 1) {
        QX_LOGV("quenecount is {},drop frame", queued);
        return false;
    }
    return true;
}

void VideoSession::writeUnit(const QByteArray& unit)
{
    // Both cuts use kSize, so the two writes together carry exactly the unit's bytes; header
    // first, since the stream keeps the order of writes.
    videoSocket_->writeData(unit.left(qsizetype(VideoPacketHeader::kSize)), net::AsyncSocket::kNoTimeout, 0);
    videoSocket_->writeData(unit.mid(qsizetype(VideoPacketHeader::kSize)), net::AsyncSocket::kNoTimeout, 0);
}

void VideoSession::logConnectRefused() const { QX_LOGE("connecthot failed"); }

void VideoSession::logDisconnected(const net::SocketError& error) const
{
    QX_LOGW("VideoSession videosocket disconnected,error={}", error.description());
}

void VideoSession::logStop() const { QX_LOGI("video session stop mirror"); }

} // namespace quorix
