/*
 * Captures the screen, encodes it as H.264 and sends it over its own socket. A connect starts the
 * capture; each frame then goes through handleFrame, where the gate decides on it, to the encoder,
 * whose output handleEncoded packs into units and writes. A close stops the capture and, if it was
 * not asked for, tells the monitor. Requests for another size or rate arrive as notifications and
 * rebuild capture and encoder after a short delay. setUp() has to run before the connect, once a
 * shared_ptr owns the sender, because weak_from_this() is empty until then.
 */
#include "dormant/cast/video/ScreenSender.h"

#include "cast/video/INTELVideoStream.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "cast/video/VideoCaptureStream.h"

#include "base/Log.h"
#include "base/Notifications.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "platform/api/PlatformInfo.h"
#include "platform/api/SocketFactory.h"
#include "protocol/MediaUnit.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

namespace {
constexpr std::int32_t kStopMarkRunning = 0;
constexpr std::int32_t kStopMarkStopped = 1;
// What a receiver may ask of the encoder.
constexpr std::int64_t kMaxRequestedSide = 16384;
constexpr std::int64_t kMaxRequestedFps = 120;
constexpr std::int64_t kMaxRequestedBitrate = 200'000'000;
constexpr std::int64_t kMaxRequestedIntervalMs = 3'600'000;
// Frame counts restart after this long without a unit.
constexpr std::int64_t kFrameCountWindowMs = 999;

std::optional<FrameHeadScramble> scrambleFor(const ScreenSender::Environment& env, bool varsenSafetyVer)
{
    if (!varsenSafetyVer)
        return std::nullopt;
    return env.scramble ? *env.scramble : FrameHeadScramble::fromSettings();
}

// Read once, in the constructor, so a change of the source type does not reach a sender that
// already exists.
bool castSourceIsExtendDisplay()
{
    return platform::PlatformInfo::atLeast(10, 14) && QuorixGlobal::getCastSourceType() == 1;
}
} // namespace

// Members are initialised in the order the header declares them. env_ has to come before timing_
// and packer_, and varsenSafetyVer_ before packer_, because their initialisers read them; env
// itself must not be read after the move.
ScreenSender::ScreenSender(std::shared_ptr<Device> device, Environment env)
    : mDevice_(std::move(device)), hostIp_(mDevice_ ? mDevice_->mHostIp() : QString()), env_(std::move(env)),
      timing_(env_.timing ? *env_.timing : Timing::main()),
      varsenSafetyVer_(mDevice_ && mDevice_->varsenSafetyVer()), isCastSourceExtendDisplay_(castSourceIsExtendDisplay()),
      packer_(scrambleFor(env_, varsenSafetyVer_), VideoPacketHeader::kMaxPayloadLength), restart_(timing_)
{
    if (!env_.screens)
        env_.screens = platform::screenSourceProvider();
    videoSocket_ = net::SocketFactory::main().createSocket(this);
    // A second reference, which socketWriteQueueCount() reads under countedMutex_.
    countedSocket_ = videoSocket_;
}

ScreenSender::~ScreenSender()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // The capture handlers hold a bare this and use encoder_, so the capture stops before the
    // encoder is finished and the members go.
    stopCaptureThread();
    if (encoder_)
        encoder_->finish();
    if (videoSocket_) {
        videoSocket_->setDelegate(nullptr);
        videoSocket_->disconnect();
    }
}

void ScreenSender::stopCaptureThread()
{
    if (capturer_)
        capturer_->stop();
}

void ScreenSender::setUp()
{
    const std::weak_ptr<ScreenSender> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(encoderNotificationName(), this, [weak](const Notification& n) {
        if (auto self = weak.lock())
            self->changeEncoderAttributeRelated(n.object.toMap());
    });
    const QSize rect = screenRect();
    std::int32_t w = rect.width();
    std::int32_t h = rect.height();
    VideoCaptureStream::scaleDownWidth(w, h, 1920, 1080);
    if (creationRounding() == Rounding::MultipleOf8) {
        w = VideoCaptureStream::roundUpMultipleOf8(w);
        h = VideoCaptureStream::roundUpMultipleOf8(h);
    } else {
        w = VideoCaptureStream::roundUpEven(w);
        h = VideoCaptureStream::roundUpEven(h);
    }
    screenWidth_ = w;
    screenHeight_ = h;
    bitrate_ = 0;
    fps_ = 20;
    QX_LOGI("{} encoder width : {} , height: {} ,f:{}", logName(), screenWidth_, screenHeight_, fps_);
}

QXVirtualDisplayManager& ScreenSender::virtualDisplays() const
{
    return env_.virtualDisplays ? *env_.virtualDisplays : QXVirtualDisplayManager::sharedManager();
}

QSize ScreenSender::screenRect() const
{
    // The extended display has a fixed size here, so it need not exist yet when setUp() asks.
    if (isCastSourceExtendDisplay_)
        return QSize(2560, 1600);
    return env_.screens->displaySize(env_.screens->mainDisplayId());
}

std::uint32_t ScreenSender::targetDisplayId()
{
    return isCastSourceExtendDisplay_ ? virtualDisplays().getVirtualExtendDisplayId() : env_.screens->mainDisplayId();
}

std::int64_t ScreenSender::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(timing_.clock().now().time_since_epoch()).count();
}

std::size_t ScreenSender::socketWriteQueueCount() const
{
    // The capture thread asks too.
    std::shared_ptr<net::AsyncSocket> sock;
    {
        std::lock_guard lock(countedMutex_);
        // The copy keeps the socket alive for the count below even if socketDidDisconnect resets
        // countedSocket_ meanwhile, and the lock is not held during the count.
        sock = countedSocket_;
    }
    return sock ? sock->writeQueueCount() : 0;
}

// ---- connection -------------------------------------------------------------------------------

void ScreenSender::startMrror()
{
    onStart();
    net::SocketError error;
    if (!videoSocket_ || !videoSocket_->connectToHost(hostIp_, port_, kConnectTimeoutSeconds, &error)) {
        logConnectRefused();
        return;
    }
    videoSocket_->setUserData(kStopMarkRunning);
}

void ScreenSender::stopMirror()
{
    logStop();
    if (!videoSocket_ || videoSocket_->isDisconnected())
        return;
    // Also while still connecting: a stopped sender must not start capturing later.
    videoSocket_->setUserData(kStopMarkStopped);
    // The capture ends in socketDidDisconnect, when the close is reported; the mark set above
    // keeps the monitor from being called for it.
    videoSocket_->disconnect();
}

void ScreenSender::socketDidConnectToHost(net::AsyncSocket& sock, const QString&, quint16)
{
    onConnected(sock);
    startScreenCapture();
}

void ScreenSender::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (videoSocket_.get() != &sock)
        return;
    logDisconnected(error);
    stopScreenCapture(true);
    const bool unasked = sock.userData() == kStopMarkRunning;
    sock.setDelegate(nullptr);
    {
        std::lock_guard lock(countedMutex_);
        countedSocket_.reset();
    }
    // startMrror makes no new socket, so from here on it takes the refused path.
    videoSocket_.reset();
    if (unasked && monitorblock_)
        monitorblock_(MIRROR_SOCKET_CLOSE_BY_ERROR); // last: the owner may release this sender
}

// ---- capture ----------------------------------------------------------------------------------

std::shared_ptr<H264EncoderSession> ScreenSender::makeEncoder(QString* error)
{
    auto session = H264EncoderSession::create(int(screenWidth_), int(screenHeight_), error);
    if (!session)
        return nullptr;
    const Preset p = preset();
    session->setThreads(env_.encoderThreads);
    session->setExpectedFrameRate(int(fps_));
    // The outcome of each setting is not checked: a refused one leaves the encoder's default.
    session->setRealTime(true);
    // Reordered frames would have to be held back until the ones they depend on arrive, which adds
    // delay to a live picture.
    session->setAllowFrameReordering(false);
    if (p.maxKeyFrameInterval)
        session->setMaxKeyFrameInterval(*p.maxKeyFrameInterval);
    session->setAverageBitRate(p.averageBitRate);
    session->setDataRateLimit(p.dataRateBytesPerSecond, 1.0);
    session->setMaxFrameDelayCount(1);
    const std::weak_ptr<ScreenSender> weak = weak_from_this();
    // The encoder may deliver after the sender is gone; the lock drops such a sample and otherwise
    // keeps the sender alive for the call.
    session->setOutputHandler([weak](EncodedSample sample) {
        if (auto self = weak.lock())
            self->handleEncoded(sample);
    });
    if (!session->prepare(error))
        return nullptr;
    return session;
}

void ScreenSender::startScreenCapture()
{
    if (capturer_)
        tearDownCapture();
    const std::uint32_t display = targetDisplayId();
    if (isCastSourceExtendDisplay_)
        QuorixGlobal::setVirtualDisplayID(display);
    // The new encoder starts a new stream, so the configuration block has to go out again before
    // its frames.
    gate_.restart();
    QString error;
    encoder_ = makeEncoder(&error);
    if (!encoder_) {
        // Without an encoder nothing more can be sent: the connection closes as a drop (-1), so
        // that the cast ends with its error instead of going on without pictures.
        QX_LOGE("{}: encoder of {}x{} not made: {}; ending the cast", logName(), screenWidth_, screenHeight_, error);
        if (videoSocket_ && videoSocket_->isConnected()) {
            videoSocket_->setUserData(kStopMarkRunning);
            videoSocket_->disconnect();
        }
        return;
    }
    std::shared_ptr<platform::ScreenSource> source = env_.screens->open(display, true, &error);
    if (!source) {
        QX_LOGE("{}: cannot create screenInput!!!! ({})", logName(), error);
        return;
    }
    currentSurface_.reset();
    captureScreenTimout_ = 0;
    // changeEncoderAttributeRelated writes fps_ before it stops the old capture, so the ticks work
    // from their own copy.
    tickFps_ = fps_;
    // The second argument is the time between frames in seconds: 20 fps gives 0.05.
    capturer_ = std::make_unique<platform::ScreenCapturer>(source, 1.0 / double(fps_), captureThreadName());
    platform::ScreenCapturer::Handlers handlers;
    // For a sender that repeats a standing picture, a new frame sets the repeat count back to zero
    // and is kept, so onTick can encode it again.
    handlers.frame = [this](std::shared_ptr<platform::CapturedFrame> frame) {
        if (repeatsStandingPicture()) {
            captureScreenTimout_ = 0;
            currentSurface_ = frame;
        }
        handleFrame(*frame);
    };
    if (repeatsStandingPicture()) {
        handlers.tick = [this] { onTick(); };
    }
    capturer_->start(std::move(handlers));
    QX_LOGI("{}: screen capture started on display {} at {}x{}, {} fps", logName(), display, screenWidth_,
            screenHeight_, fps_);
}

void ScreenSender::tearDownCapture()
{
    // The capturer goes first, so that no frame is handed to a finished encoder.
    if (capturer_) {
        capturer_->stop();
        capturer_.reset();
    }
    if (encoder_)
        encoder_->finish();
}

void ScreenSender::stopScreenCapture(bool removeVirtualDisplay)
{
    // Cancels a waiting restart, which would otherwise start the capture again after this stop.
    restart_.stop();
    if (capturer_) {
        QX_LOGI("{}: stopScreenCapture", logName());
        tearDownCapture();
    }
    // Only a sender that showed the extended display removes it.
    if (removeVirtualDisplay && isCastSourceExtendDisplay_ && platform::PlatformInfo::atLeast(10, 14))
        virtualDisplays().cleanupVirtualDisplay();
}

void ScreenSender::onTick()
{
    // currentSurface_ is null until the first frame, so repeatTick has to answer false without a
    // picture, or the next line would read through null.
    if (INTELVideoStream::repeatTick(captureScreenTimout_, tickFps_, currentSurface_ != nullptr))
        handleFrame(*currentSurface_);
}

bool ScreenSender::takeKeyFrameRequest()
{
    // The values are atomic because notifications store them while the capture runs. The interval
    // is counted from idrTime_, the time of the last forced key frame.
    return idrReq_.load() != 0 || intervalKeyFrameDue(idrInterval_.load(), idrTime_.load(), nowMs());
}

void ScreenSender::handleFrame(const platform::CapturedFrame& frame)
{
    if (!beforeGate())
        return;
    const FrameGate::Decision decision = gate_.admit(*this, true);
    if (!decision.encode || !encoder_)
        return;
    if (decision.forceKeyFrame) {
        // A forced key frame carries the configuration block before it.
        gate_.restart();
        // Stored for each forced key frame, whatever asked for it, so the interval starts again
        // from the latest one.
        idrTime_.store(nowMs());
    }
    encoder_->encode(frame, decision.forceKeyFrame);
}

void ScreenSender::handleEncoded(const EncodedSample& sample)
{
    if (!videoSocket_ || !videoSocket_->isConnected())
        return;
    const MediaUnitPacker::Packed packed = packer_.pack(sample, gate_.configurationDue());
    if (packed.oversized) {
        QX_LOGE("{}: encoded frame of {} bytes is over the unit limit; dropped, next frame is a key frame", logName(),
                packed.frameSize);
        // Later frames are predicted from the dropped one, so the receiver could not decode them
        // properly before a key frame.
        gate_.recoverWithKeyFrame();
        return;
    }
    for (const MediaUnitPacker::Payload& payload : packed.payloads) {
        writeUnit(payload.unit);
        if (payload.kind == VideoUnit::Kind::Configuration)
            gate_.configurationSent();
        sendbytes_ += payload.unit.size();
        ++unitsSent_;
    }
    const std::int64_t now = nowMs();
    // lastframeTime_ moves only when the count restarts, so frames are counted in windows of about
    // a second. From 5000, a frame at 5999 still adds to the count; one at 6000 restarts it and
    // becomes its 1.
    if (now - lastframeTime_ > kFrameCountWindowMs) {
        frameCnt_ = 0;
        lastframeTime_ = now;
    }
    ++frameCnt_;
}

// ---- encoder requests -------------------------------------------------------------------------

void ScreenSender::changeEncoderAttributeRelated(const QVariantMap& info)
{
    // A missing key is passed over silently; text that is no number or lies outside low to high is
    // logged. Both give no value, so each field is judged alone.
    const auto integer = [&info](const char* key, std::int64_t low, std::int64_t high) -> std::optional<std::int64_t> {
        const QString k = QLatin1String(key);
        if (!info.contains(k))
            return std::nullopt;
        bool ok = false;
        const qint64 v = info.value(k).toLongLong(&ok);
        if (!ok || v < low || v > high) {
            QX_LOGW("encoder request {} = {} is out of range; ignored", key, info.value(k).toString());
            return std::nullopt;
        }
        return v;
    };
    // Key-frame wishes are stored without a restart, even if the size or rate below is missing or
    // refused: with an encoder_fps of 0 the method still keeps these two before it returns.
    if (const auto v = integer("encoder_req_idr", INT32_MIN, INT32_MAX))
        idrReq_.store(*v);
    if (const auto v = integer("encoder_i_interval", 0, kMaxRequestedIntervalMs))
        idrInterval_.store(*v);

    const auto reqW = integer("encoder_width", 1, kMaxRequestedSide);
    const auto reqH = integer("encoder_height", 1, kMaxRequestedSide);
    const auto reqFps = integer("encoder_fps", 1, kMaxRequestedFps);
    if (!reqW || !reqH || !reqFps)
        return;
    const std::int64_t reqBitrate = integer("encoder_bitrate", 0, kMaxRequestedBitrate).value_or(0);

    // Measured from the whole screen, not from the current size, so a request can enlarge the
    // stream again after a small one.
    const QSize rect = screenRect();
    std::int32_t w = rect.width();
    std::int32_t h = rect.height();
    VideoCaptureStream::scaleDownWidth(w, h, std::int32_t(*reqW), std::int32_t(*reqH));
    w = VideoCaptureStream::roundUpEven(w);
    h = VideoCaptureStream::roundUpEven(h);
    // A size the encoder cannot make is refused before the working encoder is touched (logged once
    // for each request, which the receiver repeats with every heartbeat reply).
    if (!H264EncoderSession::isEncodableSize(w, h)) {
        const QSize refused {int(*reqW), int(*reqH)};
        if (refused != refusedRequest_)
            QX_LOGW("{}: encoder request {}x{} gives {}x{}, which the encoder cannot make; the stream stays at {}x{}",
                    logName(), *reqW, *reqH, w, h, screenWidth_, screenHeight_);
        refusedRequest_ = refused;
        return;
    }
    refusedRequest_ = QSize();
    // A repeated request must not restart the capture, or the picture would be interrupted with
    // each heartbeat reply that carries it.
    if (w == screenWidth_ && h == screenHeight_ && *reqFps == fps_ && reqBitrate == bitrate_)
        return;
    bitrate_ = reqBitrate;
    screenWidth_ = w;
    screenHeight_ = h;
    QX_LOGI("enter changeEncoderAttributeRelatedForM1:{} x {},{}", w, h, *reqFps);
    fps_ = *reqFps;
    // The extended display stays, as the restart captures it again. Stopping also cancels an
    // earlier restart, so two requests within kRestartDelayMs lead to one restart with the values
    // of the second.
    stopScreenCapture(false);
    const std::weak_ptr<ScreenSender> weak = weak_from_this();
    restart_.start(std::chrono::milliseconds(kRestartDelayMs), [weak] {
        if (auto self = weak.lock(); self && self->videoSocket_ && self->videoSocket_->isConnected())
            self->startScreenCapture();
    });
}

} // namespace quorix
