#include "cast/video/ARMVideoStream.h"

#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "protocol/VideoPacketHeader.h"

#include <atomic>

namespace quorix {

namespace {
// The first outputs of the process are logged, whichever stream made them.
std::atomic<int> encodedOutputsLogged {0};
constexpr int kOutputsToLog = 5;
} // namespace

std::shared_ptr<ARMVideoStream> ARMVideoStream::create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
{
    std::shared_ptr<ARMVideoStream> stream(new ARMVideoStream(manager, isVirtual, std::move(env)));
    stream->setUp(true);
    QX_LOGI("ARM12 video session encoder after width : {} , height: {} ,f:{}", stream->screenWidth_,
            stream->screenHeight_, stream->fps_);
    return stream;
}

std::shared_ptr<ARMVideoStream> ARMVideoStream::create(Environment env)
{
    std::shared_ptr<ARMVideoStream> stream(new ARMVideoStream(nullptr, false, std::move(env)));
    stream->setUp(false);
    QX_LOGI("ARM1 video session encoder after width : {} , height: {} ,f:{}", stream->screenWidth_,
            stream->screenHeight_, stream->fps_);
    return stream;
}

ARMVideoStream::ARMVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
    : VideoCaptureStream(manager, isVirtual, VideoFanOut::Tagging::Zero, std::move(env))
{
}

ARMVideoStream::~ARMVideoStream()
{
    if (capturer_)
        capturer_->stop();
}

void ARMVideoStream::startScreenCapture()
{
    ++*startGeneration_;
    const std::uint32_t display = targetDisplayId();
    if (isCastSourceExtendDisplay_) {
        QX_LOGI("M chip start screen capture get id = {}", display);
        QuorixGlobal::setVirtualDisplayID(display);
    } else {
        QX_LOGI("ARMVideoStream: Main display mode - displayId = {}", display);
    }
    // A start replaces the session of the one before; a capture still running is ended first
    // rather than left running beside the new one.
    if (capturer_)
        tearDownCapture();
    gate_.restart();
    QString error;
    encoder_ = makeEncoder(&error);
    if (!encoder_) {
        QX_LOGE("ARMVideoStream: Encoder init failed: {}", error);
        encoderDidFail(error);
        return;
    }
    QX_LOGI("ARMVideoStream: Encoder created successfully with size: {}x{}", screenWidth_, screenHeight_);
    std::shared_ptr<platform::ScreenSource> source = screens().open(display, true, &error);
    if (!source) {
        QX_LOGE("ARMVideoStream: cannot create screenInput!!!! ({})", error);
        return;
    }
    QX_LOGI("ARMVideoStream: Successfully added screen input to session");
    capturer_ = std::make_unique<platform::ScreenCapturer>(source, 1.0 / double(fps_), QStringLiteral("videoData"));
    platform::ScreenCapturer::Handlers handlers;
    handlers.frame = [this](std::shared_ptr<platform::CapturedFrame> frame) { handleFrame(frame); };
    handlers.tick = [this] { encodeHeldBack(); };
    capturer_->start(std::move(handlers));
    QX_LOGI("ARMVideoStream: Successfully added video output to session");
}

void ARMVideoStream::stopScreenCapture(bool isDestroy)
{
    ++*startGeneration_;
    QX_LOGI("ARMVideoStream: stopScreenCapture called, isDestory: {}", int(isDestroy));
    if (capturer_) {
        QX_LOGI("ARMVideoStream: Stopping screen capture session");
        capturer_->stop();
        capturer_.reset();
        heldBack_.reset(); // the capture thread has ended
        if (encoder_) {
            QX_LOGI("ARMVideoStream: Finishing encoder");
            encoder_->finish();
        } else {
            QX_LOGE("ARMVideoStream: Encoder is nil when trying to finish");
        }
    } else {
        QX_LOGI("ARMVideoStream: Session is not running");
    }
    QX_LOGI("ARMVideoStream: Screen capture stopped");
}

void ARMVideoStream::logUnit(std::uint16_t type)
{
    if (type != VideoPacketHeader::ScreenConfiguration) {
        int count = encodedOutputsLogged.load();
        while (count < kOutputsToLog && !encodedOutputsLogged.compare_exchange_weak(count, count + 1)) {
        }
        if (count < kOutputsToLog)
            QX_LOGI("ARMVideoStream: --here enter video session encorder video (count: {})", count);
    }
    if (type == VideoPacketHeader::ScreenConfiguration)
        QX_LOGI("ARM send first buffer Stream");
    else if (type == VideoPacketHeader::ScreenFrameScrambled)
        QX_LOGV("varsenSafe , ARM send buffer Stream");
    else
        QX_LOGV("ARM send buffer Stream");
}

void ARMVideoStream::logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps)
{
    QX_LOGI("ARM changeEncoderAttributeRelated:{} x {},{}", w, h, fps);
}

void ARMVideoStream::logRefusedSetting(EncoderSetting setting)
{
    switch (setting) {
    case EncoderSetting::RealTime: QX_LOGE("ARMVideoStream: Set realtime failed: {}", "refused"); break;
    case EncoderSetting::AllowFrameReordering: QX_LOGE("ARMVideoStream: Set allowFrameReordering failed: {}", "refused"); break;
    case EncoderSetting::MaxKeyFrameInterval: QX_LOGE("ARMVideoStream: Set maxKeyframeInterval failed: {}", "refused"); break;
    case EncoderSetting::AverageBitRate: QX_LOGE("ARMVideoStream: Set averageBitrate failed: {}", "refused"); break;
    case EncoderSetting::DataRateLimits: QX_LOGE("ARMVideoStream: Set dataRateLimits failed: {}", "refused"); break;
    case EncoderSetting::MaxFrameDelayCount: QX_LOGE("ARMVideoStream: Set maxframeDelayCount failed: {}", "refused"); break;
    }
}

} // namespace quorix
