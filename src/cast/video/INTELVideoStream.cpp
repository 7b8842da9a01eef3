/*
 * Captures a display and feeds its pictures to the encoding path of the base class. create()
 * builds the stream and sets it up; startScreenCapture() makes the encoder, opens the display and
 * starts a capturer with two callbacks. onNewFrame() replaces the held picture and passes it to
 * handleFrame(), while onTick() either passes the held picture on again or calls encodeHeldBack().
 */
#include "cast/video/INTELVideoStream.h"

#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

std::shared_ptr<INTELVideoStream> INTELVideoStream::create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
{
    std::shared_ptr<INTELVideoStream> stream(new INTELVideoStream(manager, isVirtual, std::move(env)));
    const QSize rect = stream->getMyScreenRect();
    QX_LOGI("zemo inter2, encoder begin width : {} , height: {}", rect.width(), rect.height());
    // Called on the finished object and not from the base constructor, where virtual calls would
    // not yet reach this class's overrides.
    stream->setUp(true);
    QX_LOGI("inter2 encoder after width : {} , height: {} ,f:{}", stream->screenWidth_, stream->screenHeight_, stream->fps_);
    return stream;
}

std::shared_ptr<INTELVideoStream> INTELVideoStream::create(Environment env)
{
    std::shared_ptr<INTELVideoStream> stream(new INTELVideoStream(nullptr, false, std::move(env)));
    const QSize rect = stream->getMyScreenRect();
    QX_LOGI("zemo inter, encoder begin width : {} , height: {}", rect.width(), rect.height());
    stream->setUp(false);
    QX_LOGI("inter encoder after width : {} , height: {} ,f:{}", stream->screenWidth_, stream->screenHeight_, stream->fps_);
    return stream;
}

INTELVideoStream::INTELVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
    : VideoCaptureStream(manager, isVirtual, VideoFanOut::Tagging::Counting, std::move(env))
{
}

INTELVideoStream::~INTELVideoStream()
{
    // The capturer's callbacks hold a plain `this`, so capture is stopped before the members they
    // use are destroyed.
    if (capturer_)
        capturer_->stop();
}

VideoEncoderPreset INTELVideoStream::presetForHeight(std::int64_t height)
{
    VideoEncoderPreset preset;
    if (height < 1081) {
        preset.averageBitRate = 3355443;
        preset.dataRateBytesPerSecond = 1048576;
    } else {
        preset.averageBitRate = 6710886;
        preset.dataRateBytesPerSecond = 2097152;
    }
    return preset;
}

// At 20 fps a frame time is 50 ms. After a new picture the ticks see 0, 50 and 100, so the third
// is the first to repeat. A repeat does not reset the count, so later ticks go on repeating until
// onNewFrame() sets it to 0. A rate below 1 counts as 1, which avoids a division by zero.
bool INTELVideoStream::repeatTick(std::int64_t& sinceLatestMs, std::int64_t fps, bool havePicture)
{
    const std::int64_t frameTime = 1000 / std::max<std::int64_t>(1, fps);
    const bool repeat = havePicture && sinceLatestMs >= 2 * frameTime;
    sinceLatestMs += frameTime;
    return repeat;
}

void INTELVideoStream::startScreenCapture()
{
    // A second start while capture runs changes nothing, not even the gate.
    if (capturer_)
        return;
    ++*startGeneration_;
    gate_.restart();
    QString error;
    encoder_ = makeEncoder(&error);
    if (!encoder_) {
        encoderDidFail(error);
        return;
    }
    const std::uint32_t display = targetDisplayId();
    if (isCastSourceExtendDisplay_) {
        QX_LOGI("start screen capture get id = {}", display);
        QuorixGlobal::setVirtualDisplayID(display);
    }
    std::shared_ptr<platform::ScreenSource> source = screens().open(display, true, &error);
    // capturer_ is still null on this exit, so a later start runs in full and makes a new encoder.
    if (!source) {
        QX_LOGE("ERROR - startScreenCapture error {} ({})", -1, error);
        return;
    }
    // Set before the capturer starts, so its callbacks find it ready. The repeat rule keeps the
    // rate this capture was started with, even if fps_ changes later.
    tickFps_ = fps_;
    capturer_ = std::make_unique<platform::ScreenCapturer>(source, 1.0 / double(float(fps_)), QStringLiteral("displayStream"));
    platform::ScreenCapturer::Handlers handlers;
    handlers.frame = [this](std::shared_ptr<platform::CapturedFrame> frame) { onNewFrame(std::move(frame)); };
    handlers.tick = [this] { onTick(); };
    capturer_->start(std::move(handlers));
    QX_LOGD("VideoDisplaySession start screen capture");
}

void INTELVideoStream::onNewFrame(std::shared_ptr<platform::CapturedFrame> frame)
{
    captureScreenTimout_ = 0;
    currentSurface_ = std::move(frame); // the picture held before is let go here
    if (forcesKeyFrames() && gate_.configurationDue())
        QX_LOGD("req  idr ");
    handleFrame(currentSurface_);
}

void INTELVideoStream::onTick()
{
    // No picture is held until the first one arrives, so ticks before that cannot repeat anything.
    if (repeatTick(captureScreenTimout_, tickFps_, currentSurface_ != nullptr))
        handleFrame(currentSurface_);
    else
        encodeHeldBack();
}

void INTELVideoStream::stopScreenCapture(bool)
{
    ++*startGeneration_;
    if (!capturer_)
        return;
    tearDownCapture();
    QX_LOGI("stop screen capture");
}

void INTELVideoStream::logUnit(std::uint16_t type)
{
    if (type == VideoPacketHeader::ScreenConfiguration)
        QX_LOGI("intel send first buffer");
    else if (type == VideoPacketHeader::ScreenFrameScrambled)
        QX_LOGV("intel send buffer");
}

void INTELVideoStream::logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps)
{
    QX_LOGI("enter changeEncoderAttributeRelated:{} x {},{}", w, h, fps);
}

} // namespace quorix
