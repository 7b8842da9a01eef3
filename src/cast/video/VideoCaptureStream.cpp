/*
 * Carries what the capture streams share, from the choice of the picture size to the finished
 * units. A captured frame passes the gate, which may hold it back, then the encoder, whose output
 * comes back through a handler, is packed into units and goes to the fan-out for the receivers.
 * Two notifications can change the size or rate while the stream lives; both store the new values
 * first and then restart the capture, because the encoder takes them only when it is made. Setting
 * up and making an encoder need a stream already owned by a shared_ptr, since their callbacks hold
 * it weakly.
 */
#include "cast/video/VideoCaptureStream.h"

#include "cast/video/CastMoreListManager.h"
#include "cast/video/QXVirtualDisplayManager.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

namespace {
// Encoder sizes a receiver may ask for.
constexpr std::int64_t kMaxRequestedSide = 16384;
constexpr std::int64_t kMaxRequestedFps = 120;
constexpr int kRestartDelayMs = 50;
} // namespace

namespace {
// The scramble of type-0x103 frames, for a receiver that takes them; the tables are read either way.
std::optional<FrameHeadScramble> scrambleFor(const VideoCaptureStream::Environment& env)
{
    FrameHeadScramble tables = env.scramble ? *env.scramble : FrameHeadScramble::fromSettings();
    if (!env.varsenSafetyVer)
        return std::nullopt;
    return tables;
}
} // namespace

// Members are initialised in the order of their declaration, so env_ has to be declared before
// varsenSafetyVer_ and packer_, which read it after `env` has been moved away.
VideoCaptureStream::VideoCaptureStream(QXVirtualDisplayManager* manager, bool isVirtual, VideoFanOut::Tagging tagging,
                                       Environment env)
    : env_(std::move(env)), qxVirtualDisplayManager_(manager), isCastSourceExtendDisplay_(isVirtual),
      varsenSafetyVer_(env_.varsenSafetyVer), packer_(scrambleFor(env_), env_.maxUnitPayload), fanOut_(tagging)
{
    if (!env_.screens)
        env_.screens = platform::screenSourceProvider();
}

VideoCaptureStream::~VideoCaptureStream()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (capturer_)
        capturer_->stop();
}

void VideoCaptureStream::setUp(bool observeResize)
{
    const std::weak_ptr<VideoCaptureStream> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(notification::changeEncoderAttributeRelated, this, [weak](const Notification& n) {
        if (auto self = weak.lock())
            self->changeEncoderAttributeRelated(n.object.toMap());
    });
    if (observeResize) {
        center.addObserver(notification::QXVirtualDisplayResolutionChanged, this, [weak](const Notification&) {
            if (auto self = weak.lock())
                self->onVirtualDisplayResolutionChanged();
        });
    }
    const QSize fitted = fittedScreenSize();
    screenWidth_ = fitted.width();
    screenHeight_ = fitted.height();
    // The rate until a receiver's request changes it.
    fps_ = 20;
}

namespace {
// A stream made without a manager of its own uses the shared one.
QXVirtualDisplayManager& virtualDisplaysOf(QXVirtualDisplayManager* manager)
{
    return manager ? *manager : QXVirtualDisplayManager::sharedManager();
}
} // namespace

QSize VideoCaptureStream::getMyScreenRect() const
{
    if (isCastSourceExtendDisplay_) {
        const QSizeF size = virtualDisplaysOf(qxVirtualDisplayManager_).currentVirtualDisplaySize();
        // Without a positive size, as when the display is not there yet, the largest size among
        // the virtual display's modes is assumed.
        if (!(size.width() > 0) || !(size.height() > 0))
            return QSize(2560, 1600);
        return QSize(int(size.width()), int(size.height()));
    }
    auto& provider = *env_.screens;
    return provider.displaySize(provider.mainDisplayId());
}

// Shrinks a size to a limit and keeps its proportions; it never enlarges. The areas decide whether
// anything is done, so 2000 x 1000 passes a limit of 1920 x 1080 although it is wider. 2560 x 1600
// does not: the ratios are 1.33 and 1.48, and dividing by the larger gives 1728 x 1080.
void VideoCaptureStream::scaleDownWidth(std::int32_t& w, std::int32_t& h, std::int32_t maxWidth, std::int32_t maxHeight)
{
    // Areas in 64 bits: a large request must not wrap the comparison.
    if (std::int64_t(w) * std::int64_t(h) <= std::int64_t(maxWidth) * std::int64_t(maxHeight))
        return;
    const float fw = float(w);
    const float fh = float(h);
    float r;
    // For a picture that is not wider than high the limit is turned on its side, so 1600 x 2560
    // becomes 1080 x 1728.
    if (w > h)
        r = std::max(fw / float(maxWidth), fh / float(maxHeight));
    else
        r = std::max(fw / float(maxHeight), fh / float(maxWidth));
    // The fraction is cut off, which can leave an odd number; the callers round up afterwards.
    h = std::int32_t(fh / r);
    w = std::int32_t(fw / r);
}

std::uint32_t VideoCaptureStream::targetDisplayId()
{
    return isCastSourceExtendDisplay_ ? virtualDisplaysOf(qxVirtualDisplayManager_).getVirtualExtendDisplayId()
                                      : env_.screens->mainDisplayId();
}

// Makes an encoder for the current size and rate, or returns null with the reason in `error`. Only
// a failure to create or to prepare the session counts; refused settings do not.
std::shared_ptr<H264EncoderSession> VideoCaptureStream::makeEncoder(QString* error)
{
    auto session = H264EncoderSession::create(int(screenWidth_), int(screenHeight_), error);
    if (!session)
        return nullptr;
    const VideoEncoderPreset preset = encoderPreset();
    session->setThreads(env_.encoderThreads);
    session->setExpectedFrameRate(int(fps_));
    // A refused setting is ignored (and logged where the stream kind logs it).
    if (!session->setRealTime(true))
        logRefusedSetting(EncoderSetting::RealTime);
    if (!session->setAllowFrameReordering(false))
        logRefusedSetting(EncoderSetting::AllowFrameReordering);
    if (!session->setMaxKeyFrameInterval(preset.maxKeyFrameInterval))
        logRefusedSetting(EncoderSetting::MaxKeyFrameInterval);
    if (!session->setAverageBitRate(preset.averageBitRate))
        logRefusedSetting(EncoderSetting::AverageBitRate);
    if (!session->setDataRateLimit(preset.dataRateBytesPerSecond, 1.0))
        logRefusedSetting(EncoderSetting::DataRateLimits);
    if (!session->setMaxFrameDelayCount(preset.maxFrameDelayCount))
        logRefusedSetting(EncoderSetting::MaxFrameDelayCount);
    const std::weak_ptr<VideoCaptureStream> weak = weak_from_this();
    // The stream owns the encoder, so a strong pointer in its handler would keep both alive for
    // ever.
    session->setOutputHandler([weak](EncodedSample sample) {
        if (auto self = weak.lock())
            self->handleEncoded(sample);
    });
    // Comes last, so that the settings and the output handler are in place when the session is
    // prepared.
    if (!session->prepare(error))
        return nullptr;
    return session;
}

void VideoCaptureStream::encoderDidFail(const QString& error)
{
    // Without an encoder the stream sends nothing more: the receivers' connections close and report
    // the drop, so that the cast ends with its error instead of going on without pictures.
    QX_LOGE("{}: no encoder for {}x{} ({}); ending the cast", logName(), screenWidth_, screenHeight_, error);
    fanOut_.sourceDidStop();
}

// Runs for a new picture and again for one held back. The changed rows add up until a picture is
// encoded: if one held back changed near the top and the next near the bottom, the encoder is told
// of a span that covers both. A frame without row information counts as changed from top to
// bottom.
void VideoCaptureStream::handleFrame(const std::shared_ptr<platform::CapturedFrame>& frame)
{
    // The rows changed since the last picture encoded: those of every frame the gate held back too.
    const platform::RowSpan rows = frame->changedRows.value_or(platform::RowSpan {0, frame->height});
    pendingRows_ = pendingRows_.united(rows);
    const FrameGate::Decision decision = gate_.admit(fanOut_, forcesKeyFrames());
    if (!decision.encode) {
        // Only the latest picture is kept. It replaces an older one, whose changed rows live on in
        // pendingRows_.
        heldBack_ = frame;
        return;
    }
    // A newer picture is on its way, so the older one must not follow it at the next tick.
    heldBack_.reset();
    if (decision.forcedForConfiguration)
        QX_LOGD("{} req idr", logName());
    if (encoder_)
        encoder_->encode(*frame, decision.forceKeyFrame, pendingRows_);
    pendingRows_ = {};
}

// Offers the picture held back to the gate again at each tick, so that the last change before the
// screen goes still is not lost. The pointer is copied for the call, because handleFrame() takes a
// reference and resets heldBack_, which would otherwise empty its own argument.
void VideoCaptureStream::encodeHeldBack()
{
    // Its rows are in pendingRows_ already.
    if (heldBack_)
        handleFrame(std::shared_ptr<platform::CapturedFrame>(heldBack_));
}

void VideoCaptureStream::handleEncoded(const EncodedSample& sample)
{
    const std::int64_t packing = platform::monotonicUs();
    // Asked anew for each picture: the configuration stays due until configurationSent() is called
    // below.
    const MediaUnitPacker::Packed packed = packer_.pack(sample, gate_.configurationDue());
    // A unit over the 2 MiB limit would overrun every receiver's buffer: drop it and start over
    // with the configuration block and a key frame.
    if (packed.oversized) {
        QX_LOGE("{}: encoded frame of {} bytes is over the unit limit; dropped, next frame is a key frame",
                logName(), packed.frameSize);
        gate_.recoverWithKeyFrame();
        return;
    }
    const std::int64_t sending = platform::monotonicUs();
    for (const MediaUnitPacker::Payload& payload : packed.payloads) {
        logUnit(payload.type);
        VideoUnit unit;
        // QByteArray shares its data, so this does not copy the picture.
        unit.bytes = payload.unit;
        unit.kind = payload.kind;
        fanOut_.push(std::move(unit));
        // Reported only after the push; an oversized picture returns earlier and leaves the
        // configuration due.
        if (payload.kind == VideoUnit::Kind::Configuration)
            gate_.configurationSent();
    }
    if (env_.frameSent) {
        // The sample is const, so the times for packing and sending are added to a copy.
        EncodedSample measured = sample;
        measured.stages.packUs = std::int32_t(sending - packing);
        measured.stages.sendUs = std::int32_t(platform::monotonicUs() - sending);
        env_.frameSent(measured);
    }
}

// The order matters. Stopping the capturer waits for its thread, which uses heldBack_ and
// encoder_, so both may be touched only afterwards. The encoder is finished but kept until the
// next start replaces it.
void VideoCaptureStream::tearDownCapture()
{
    if (capturer_) {
        capturer_->stop();
        capturer_.reset();
    }
    heldBack_.reset(); // the capture thread has ended
    if (encoder_)
        encoder_->finish();
}

void VideoCaptureStream::restartSoon()
{
    stopScreenCapture(false);
    const std::weak_ptr<VideoCaptureStream> weak = weak_from_this();
    // The weak pointer lets the stream go during the delay, in which case nothing is started.
    dispatchMainAfter(kRestartDelayMs, [weak] {
        if (auto self = weak.lock())
            self->startScreenCapture();
    });
}

void VideoCaptureStream::logEncoderChange(std::int64_t w, std::int64_t h, std::int64_t fps)
{
    QX_LOGI("SCK changeEncoderAttributeRelated:{} x {},{}", w, h, fps);
}

void VideoCaptureStream::changeEncoderAttributeRelated(const QVariantMap& info)
{
    // Requests are ignored as long as this list has entries.
    if (!CastMoreListManager::getInstance().getCastMoreIpList().isEmpty())
        return;
    const QString kw = QStringLiteral("encoder_width"), kh = QStringLiteral("encoder_height"),
                  kf = QStringLiteral("encoder_fps");
    // A request counts only with all three values; a partial one is dropped without a log line.
    if (!info.contains(kw) || !info.contains(kh) || !info.contains(kf))
        return;
    bool okW = false, okH = false, okF = false;
    const qint64 reqW = info.value(kw).toLongLong(&okW);
    const qint64 reqH = info.value(kh).toLongLong(&okH);
    const qint64 reqFps = info.value(kf).toLongLong(&okF);
    // The receiver repeats its request with every heartbeat reply: a refusal is logged once for
    // each request, not every second.
    const QString request = info.value(kw).toString() + QLatin1Char('x') + info.value(kh).toString()
        + QLatin1Char('@') + info.value(kf).toString();
    const bool firstRefusal = request != refusedRequest_;
    // The receiver's numbers are checked before any use.
    if (!okW || !okH || !okF || reqW <= 0 || reqH <= 0 || reqW > kMaxRequestedSide || reqH > kMaxRequestedSide
        || reqFps <= 0 || reqFps > kMaxRequestedFps) {
        if (firstRefusal)
            QX_LOGW("{}: encoder request {}x{} at {} is out of range; ignored", logName(), info.value(kw).toString(),
                    info.value(kh).toString(), info.value(kf).toString());
        refusedRequest_ = request;
        return;
    }
    // Starts from the display's own size and not from the current stream size, so that a larger
    // request later can bring the picture back up.
    const QSize rect = getMyScreenRect();
    std::int32_t w = rect.width();
    std::int32_t h = rect.height();
    // The request is a limit and not the resulting size: a 1920 x 1080 display asked for 1600 x
    // 1600 stays as it is, since its area is the smaller one, while 1280 x 720 divides both sides
    // by 1.5.
    scaleDownWidth(w, h, std::int32_t(reqW), std::int32_t(reqH));
    w = roundUpEven(w);
    h = roundUpEven(h);
    // A size the encoder cannot make is refused before the working encoder is touched: the cast
    // keeps its pictures at the size it has.
    if (!H264EncoderSession::isEncodableSize(w, h)) {
        if (firstRefusal)
            QX_LOGW("{}: encoder request {}x{} gives {}x{}, which the encoder cannot make; the stream stays at {}x{}",
                    logName(), reqW, reqH, w, h, screenWidth_, screenHeight_);
        refusedRequest_ = request;
        return;
    }
    // An acceptable request ends the silence, so the same refusal would be logged again if it came
    // back later.
    refusedRequest_.clear();
    // Requests repeat all the time, and without this test each would tear down and restart a
    // capture that already has the right size and rate.
    if (w == screenWidth_ && h == screenHeight_ && reqFps == fps_)
        return;
    screenWidth_ = w;
    screenHeight_ = h;
    logEncoderChange(w, h, reqFps);
    fps_ = reqFps;
    restartSoon();
}

QSize VideoCaptureStream::fittedScreenSize() const
{
    const QSize rect = getMyScreenRect();
    std::int32_t w = rect.width();
    std::int32_t h = rect.height();
    scaleDownWidth(w, h, 1920, 1080);
    // The two roundings can differ: a 1366 x 768 display fits the limit, stays 1366 wide when
    // rounded to even, and becomes 1368 wide as a multiple of 8.
    if (creationRounding() == Rounding::MultipleOf8)
        return QSize(roundUpMultipleOf8(w), roundUpMultipleOf8(h));
    return QSize(roundUpEven(w), roundUpEven(h));
}

void VideoCaptureStream::onVirtualDisplayResolutionChanged()
{
    if (!isCastSourceExtendDisplay_)
        return;
    const QSize fitted = fittedScreenSize();
    // Not each change of mode needs a restart: from 2560 x 1600 at 30 Hz to the same size at 60
    // Hz, the fitted size stays the same.
    if (fitted.width() == screenWidth_ && fitted.height() == screenHeight_)
        return;
    screenWidth_ = fitted.width();
    screenHeight_ = fitted.height();
    restartSoon();
}

} // namespace quorix
