/*
 * Fills in what ScreenSender leaves to its variants: construction, encoder settings and the socket
 * write. create() makes the object and then runs setUp(), preset() picks the settings from the
 * stream height and bit rate kept in the base, and writeUnit() queues each unit under a running
 * tag that onStart() sets back to 0.
 */
#include "dormant/cast/video/VideoDisplaySession.h"
#include "base/NotificationNames.h"

#include "cast/video/INTELVideoStream.h"

#include "base/Log.h"

namespace quorix {

std::shared_ptr<VideoDisplaySession> VideoDisplaySession::create(std::shared_ptr<Device> device, Environment env)
{
    std::shared_ptr<VideoDisplaySession> session(new VideoDisplaySession(std::move(device), std::move(env)));
    // Must follow the line above: shared_from_this() works only once a shared_ptr owns the object,
    // and the hooks of this class cannot be reached from the base constructor.
    session->setUp();
    return session;
}

QString VideoDisplaySession::encoderNotificationName() const { return notification::changeEncoderAttributeRelated; }

ScreenSender::Preset VideoDisplaySession::presetFor(bool isCpuBrandOfApple, bool serverPlatform592, std::int64_t height,
                                                    std::int64_t bitrate)
{
    Preset p;
    if (isCpuBrandOfApple) {
        p.dataRateBytesPerSecond = 20971520;
        if (serverPlatform592) {
            p.averageBitRate = 8388608;
            // Clears the default of 1440000 that Preset starts with, so this case carries no key
            // frame interval.
            p.maxKeyFrameInterval.reset();
        } else {
            p.averageBitRate = 5242880;
            p.maxKeyFrameInterval = 4;
        }
        return p;
    }
    const VideoEncoderPreset intel = INTELVideoStream::presetForHeight(height);
    // A bit rate of 1 or more wins: 3000000 stays 3000000, while 0 takes the value for the height.
    // The data rate follows the height either way.
    p.averageBitRate = bitrate >= 1 ? int(bitrate) : intel.averageBitRate;
    p.dataRateBytesPerSecond = intel.dataRateBytesPerSecond;
    p.maxKeyFrameInterval = 1440000;
    return p;
}

ScreenSender::Preset VideoDisplaySession::preset() const
{
    // This sender never counts its processor as "Apple": it always takes the preset of the others.
    return presetFor(isCpuBrandOfApple(), false, screenHeight(), bitrate());
}

void VideoDisplaySession::writeUnit(const QByteArray& unit)
{
    // Incremented before use, so the first unit after a start carries tag 1.
    videoSocket_->writeData(unit, net::AsyncSocket::kNoTimeout, ++currentSockTag_);
}

void VideoDisplaySession::logConnectRefused() const { QX_LOGE("zemo, 51030 port connecthot failed"); }

void VideoDisplaySession::logDisconnected(const net::SocketError& error) const
{
    QX_LOGW("zemo VideodisplaySession videosocket disconnected,error={}", error.description());
}

void VideoDisplaySession::logStop() const { QX_LOGI("video display session stop mirror"); }

} // namespace quorix
