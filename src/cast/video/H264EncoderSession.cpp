/*
 * Drives one x264 encoder behind a mutex. The setters only store values in Impl; prepare() turns
 * them into x264 parameters and opens the encoder, encode() converts a picture into a single
 * reused I420 picture and submits it, and finish() drains what is left and closes. Finished
 * samples go through deliver(), which is entered with the mutex released and passes them to the
 * handler by way of the runner or the main thread. Once finish() has run, the session cannot be
 * prepared again.
 */
#include "cast/video/H264EncoderSession.h"

#include "base/Dispatch.h"
#include "base/Log.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorix {

struct H264EncoderSession::Impl {
    x264_param_t param {};
    x264_t* encoder = nullptr;
    x264_picture_t picture {};
    bool pictureAllocated = false;
    // The picture's planes hold the whole of the last picture converted (unscaled).
    bool pictureFilled = false;
    bool finished = false;
    QByteArray sps;
    QByteArray pps;
    std::vector<std::uint8_t> scaled; // scratch for pictures of another size
    std::int64_t nextPts = 0;

    // Settings, applied at prepare().
    bool realTime = true;
    int maxKeyFrameInterval = X264_KEYINT_MAX_INFINITE;
    // Zero means unset: prepare() then leaves x264's rate control alone, unless a data-rate limit
    // is given to take its place.
    int averageBitRate = 0;
    int dataRateBytes = 0;
    double dataRateSeconds = 0;
    int maxFrameDelay = 1;
    int threads = 2;
    int frameRate = 20;

    // Also covers a session destroyed without finish(); pictures still inside the encoder are then
    // discarded. finish() leaves the pointer null, so nothing is closed twice, while the picture's
    // planes are freed only here.
    ~Impl()
    {
        if (encoder)
            x264_encoder_close(encoder);
        if (pictureAllocated)
            x264_picture_clean(&picture);
    }
};

bool H264EncoderSession::isEncodableSize(std::int64_t width, std::int64_t height)
{
    // I420 needs even sides; 16384 is far beyond any screen and keeps every size product in range.
    return width >= 16 && height >= 16 && width <= 16384 && height <= 16384 && width % 2 == 0 && height % 2 == 0;
}

std::shared_ptr<H264EncoderSession> H264EncoderSession::create(int width, int height, QString* error)
{
    if (!isEncodableSize(width, height)) {
        if (error)
            *error = QStringLiteral("unsupported encoder size %1x%2").arg(width).arg(height);
        return nullptr;
    }
    // Plain new, because the constructor is private and std::make_shared could not reach it.
    return std::shared_ptr<H264EncoderSession>(new H264EncoderSession(width, height));
}

H264EncoderSession::H264EncoderSession(int width, int height)
    : width_(width), height_(height), impl_(std::make_unique<Impl>())
{
}

H264EncoderSession::~H264EncoderSession() = default;

bool H264EncoderSession::setRealTime(bool on)
{
    std::lock_guard lock(mutex_);
    impl_->realTime = on;
    return true;
}

// Nothing is stored: prepare() sets i_bframe to 0 in any case, so turning reordering off succeeds
// and turning it on is refused.
bool H264EncoderSession::setAllowFrameReordering(bool on)
{
    // B-frames would hold pictures back; a screen cast never wants them.
    return !on;
}

bool H264EncoderSession::setMaxKeyFrameInterval(int frames)
{
    if (frames < 1)
        return false;
    std::lock_guard lock(mutex_);
    impl_->maxKeyFrameInterval = frames;
    return true;
}

bool H264EncoderSession::setAverageBitRate(int bitsPerSecond)
{
    // prepare() divides by 1000 to get kbit/s, so a smaller value would end up as a bit rate of 0.
    if (bitsPerSecond < 1000)
        return false;
    std::lock_guard lock(mutex_);
    impl_->averageBitRate = bitsPerSecond;
    return true;
}

bool H264EncoderSession::setDataRateLimit(int bytes, double seconds)
{
    // Written as a negated comparison so that NaN is refused too; prepare() divides by this value.
    if (bytes <= 0 || !(seconds > 0))
        return false;
    std::lock_guard lock(mutex_);
    impl_->dataRateBytes = bytes;
    impl_->dataRateSeconds = seconds;
    return true;
}

bool H264EncoderSession::setMaxFrameDelayCount(int frames)
{
    if (frames < 0)
        return false;
    std::lock_guard lock(mutex_);
    impl_->maxFrameDelay = frames;
    return true;
}

bool H264EncoderSession::setExpectedFrameRate(int fps)
{
    if (fps < 1 || fps > 240)
        return false;
    std::lock_guard lock(mutex_);
    impl_->frameRate = fps;
    return true;
}

bool H264EncoderSession::setThreads(int threads)
{
    if (threads < 1 || threads > 16)
        return false;
    std::lock_guard lock(mutex_);
    impl_->threads = threads;
    return true;
}

void H264EncoderSession::setOutputHandler(OutputHandler handler, CallbackRunner runner)
{
    std::lock_guard lock(mutex_);
    output_ = std::move(handler);
    runner_ = std::move(runner);
}

void H264EncoderSession::setDroppedHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    dropped_ = std::move(handler);
}

bool H264EncoderSession::isPrepared()
{
    std::lock_guard lock(mutex_);
    return impl_->encoder != nullptr;
}

bool H264EncoderSession::prepare(QString* error)
{
    std::lock_guard lock(mutex_);
    Impl& d = *impl_;
    // A repeated call succeeds without reopening, so values set after the first success do not
    // reach the running encoder.
    if (d.encoder)
        return true;
    if (d.finished) {
        if (error)
            *error = QStringLiteral("session finished");
        return false;
    }
    // Fills the whole parameter structure, so it has to come before the assignments below, which
    // would otherwise be lost.
    x264_param_default_preset(&d.param, "ultrafast", d.realTime ? "zerolatency" : nullptr);
    d.param.i_width = width_;
    d.param.i_height = height_;
    d.param.i_csp = X264_CSP_I420;
    d.param.i_threads = d.threads;
    // Sliced threads share the work of one picture; frame threads would work on several pictures
    // at once and so delay the output.
    d.param.b_sliced_threads = d.threads > 1;
    d.param.i_log_level = X264_LOG_NONE;
    // Constant-rate input: variable-rate mode would hold each picture back until the next one
    // tells its duration.
    d.param.i_fps_num = std::uint32_t(d.frameRate);
    d.param.i_fps_den = 1;
    d.param.i_timebase_num = 1;
    // One tick is one frame, matching nextPts, which grows by 1 per picture: at 20 fps a pts of 20
    // stands for one second.
    d.param.i_timebase_den = std::uint32_t(d.frameRate);
    d.param.b_vfr_input = 0;
    d.param.i_bframe = 0;
    // Key frames only when asked for.
    d.param.i_keyint_max = d.maxKeyFrameInterval;
    d.param.i_keyint_min = 1;
    d.param.i_scenecut_threshold = 0;
    d.param.b_intra_refresh = 0;
    // Each picture's output before the next picture: no look-ahead beyond the allowed delay.
    d.param.rc.i_lookahead = d.maxFrameDelay > 1 ? d.maxFrameDelay - 1 : 0;
    d.param.i_sync_lookahead = 0;
    // A frame delay of 0 or 1 gives a lookahead of 0, a delay of 4 gives 3. Macroblock-tree rate
    // control depends on lookahead, so it is off as well.
    d.param.rc.b_mb_tree = 0;
    if (d.averageBitRate > 0) {
        d.param.rc.i_rc_method = X264_RC_ABR;
        // x264 counts in kbit/s: 6710886 bit/s becomes 6710.
        d.param.rc.i_bitrate = d.averageBitRate / 1000;
    }
    if (d.dataRateBytes > 0) {
        // 1048576 bytes per 1 second gives a peak rate of 8388 kbit/s and a buffer of 8388 kbit.
        // The same bytes over 2 seconds halve the rate to 4194 but leave the buffer as it is.
        const double kbitPerSecond = double(d.dataRateBytes) * 8.0 / 1000.0 / d.dataRateSeconds;
        d.param.rc.i_vbv_max_bitrate = int(kbitPerSecond);
        d.param.rc.i_vbv_buffer_size = int(double(d.dataRateBytes) * 8.0 / 1000.0);
        // Without an average bit rate the method is still the preset's, so the limit also serves
        // as the target rate.
        if (d.param.rc.i_rc_method != X264_RC_ABR) {
            d.param.rc.i_rc_method = X264_RC_ABR;
            d.param.rc.i_bitrate = int(kbitPerSecond);
        }
    }
    // Length-prefixed NAL units; parameter sets only out of band.
    d.param.b_annexb = 0;
    d.param.b_repeat_headers = 0;
    d.param.b_aud = 0;
    // Comes after the assignments so that the profile's restrictions act on the final values.
    if (x264_param_apply_profile(&d.param, "high") < 0) {
        if (error)
            *error = QStringLiteral("x264 profile refused");
        return false;
    }
    d.encoder = x264_encoder_open(&d.param);
    if (!d.encoder) {
        if (error)
            *error = QStringLiteral("x264_encoder_open failed for %1x%2").arg(width_).arg(height_);
        return false;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(d.encoder, &nals, &count) < 0) {
        if (error)
            *error = QStringLiteral("x264_encoder_headers failed");
        // Resetting the pointer matters as much as closing: isPrepared(), encode() and the
        // destructor take a non-null pointer for an open encoder. It also lets prepare() be tried
        // again.
        x264_encoder_close(d.encoder);
        d.encoder = nullptr;
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Skips the 4-byte length prefix, so sps and pps hold bare NAL units. The bytes are copied
        // because the memory belongs to the encoder; units of other types are passed over.
        const QByteArray body(reinterpret_cast<const char*>(nals[i].p_payload) + 4, nals[i].i_payload - 4);
        if (nals[i].i_type == NAL_SPS)
            d.sps = body;
        else if (nals[i].i_type == NAL_PPS)
            d.pps = body;
    }
    if (x264_picture_alloc(&d.picture, X264_CSP_I420, width_, height_) < 0) {
        if (error)
            *error = QStringLiteral("picture allocation failed");
        x264_encoder_close(d.encoder);
        d.encoder = nullptr;
        return false;
    }
    d.pictureAllocated = true;
    return true;
}

namespace {

// Copies the payload out, since x264 owns the NAL memory and may reuse it at the next call. An
// empty output leaves nalUnits empty.
EncodedSample sampleFrom(const x264_nal_t* nals, int count, const x264_picture_t& out, int frameSize)
{
    EncodedSample sample;
    // With b_annexb off the NAL units already sit back to back, each behind its 4-byte length.
    if (count > 0 && frameSize > 0)
        sample.nalUnits = QByteArray(reinterpret_cast<const char*>(nals[0].p_payload), frameSize);
    sample.keyFrame = out.b_keyframe != 0;
    sample.pts = out.i_pts;
    // The capture time travels through the encoder in `opaque`, so it belongs to the picture that
    // came out, which may not be the one just submitted.
    sample.captureUs = std::int64_t(reinterpret_cast<std::intptr_t>(out.opaque));
    return sample;
}

} // namespace

bool H264EncoderSession::encode(const platform::CapturedFrame& frame, bool forceKeyFrame,
                                std::optional<platform::RowSpan> changed)
{
    if (!frame.isValid())
        return true;
    std::unique_lock lock(mutex_);
    Impl& d = *impl_;
    if (!d.encoder)
        return false;
    const std::int64_t converting = platform::monotonicUs();
    x264_image_t& img = d.picture.img;
    if (frame.width != width_ || frame.height != height_) {
        d.scaled.resize(std::size_t(width_) * std::size_t(height_) * 4u);
        libyuv::ARGBScale(frame.pixels, frame.stride, frame.width, frame.height, d.scaled.data(), width_ * 4, width_,
                          height_, libyuv::kFilterBilinear);
        libyuv::ARGBToI420(d.scaled.data(), width_ * 4, img.plane[0], img.i_stride[0], img.plane[1], img.i_stride[1],
                           img.plane[2], img.i_stride[2], width_, height_);
        // The planes now hold a scaled picture. A later frame of the session's own size must be
        // converted whole, as its changed rows refer to pixels that are not in the planes.
        d.pictureFilled = false;
    } else {
        // x264 copies each picture in, so the planes still hold the last one: rows that did not
        // change need no conversion. The band grows to whole row pairs (one chroma row each).
        int top = 0;
        int bottom = height_;
        if (changed && d.pictureFilled) {
            // The top is rounded down and the bottom, which is exclusive, up: rows 101 to 205
            // become 100 to 206, chroma rows 50 to 103. Clamping first keeps a span that reaches
            // outside the picture within the planes.
            top = std::clamp(changed->top, 0, height_) & ~1;
            bottom = std::min(height_, (std::clamp(changed->bottom, 0, height_) + 1) & ~1);
        }
        // An empty band converts nothing, and the planes are submitted again as they stand.
        if (bottom > top) {
            const std::size_t chromaRow = std::size_t(top / 2);
            libyuv::ARGBToI420(frame.pixels + std::size_t(top) * std::size_t(frame.stride), frame.stride,
                               img.plane[0] + std::size_t(top) * std::size_t(img.i_stride[0]), img.i_stride[0],
                               img.plane[1] + chromaRow * std::size_t(img.i_stride[1]), img.i_stride[1],
                               img.plane[2] + chromaRow * std::size_t(img.i_stride[2]), img.i_stride[2], width_,
                               bottom - top);
        }
        d.pictureFilled = true;
    }
    // Counts submitted pictures, not elapsed time; the real capture time goes into `opaque` below.
    d.picture.i_pts = d.nextPts++;
    d.picture.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    d.picture.opaque = reinterpret_cast<void*>(std::intptr_t(frame.captureUs));

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const std::int64_t encoding = platform::monotonicUs();
    const int size = x264_encoder_encode(d.encoder, &nals, &count, &d.picture, &out);
    const std::int64_t encoded = platform::monotonicUs();
    if (size < 0) {
        QX_LOGE("H.264 encoder refused a {}x{} picture ({})", frame.width, frame.height, size);
        return false;
    }
    // A size of 0 is no failure: the encoder took the picture and has nothing to give out yet.
    if (size > 0) {
        EncodedSample sample = sampleFrom(nals, count, out, size);
        sample.sps = d.sps;
        sample.pps = d.pps;
        // With a frame delay the output is an earlier picture's; the times are this call's.
        sample.stages.convertUs = std::int32_t(encoding - converting);
        sample.stages.encodeUs = std::int32_t(encoded - encoding);
        // deliver() locks the same non-recursive mutex, so holding it here would deadlock.
        lock.unlock();
        deliver(std::move(sample));
    }
    return true;
}

void H264EncoderSession::finish()
{
    std::unique_lock lock(mutex_);
    Impl& d = *impl_;
    if (d.finished)
        return;
    // Set before the encoder is looked at, so that finish() on a session never prepared also bars
    // a later prepare().
    d.finished = true;
    if (!d.encoder)
        return;
    // Samples are collected first and delivered after the unlock. They own copies of their bytes,
    // so closing the encoder does not affect them.
    std::vector<EncodedSample> pending;
    while (x264_encoder_delayed_frames(d.encoder) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        // A null input picture asks x264 for one it still holds. An error ends the draining, but
        // the samples already collected are still delivered.
        const int size = x264_encoder_encode(d.encoder, &nals, &count, nullptr, &out);
        if (size < 0)
            break;
        if (size > 0) {
            EncodedSample sample = sampleFrom(nals, count, out, size);
            sample.sps = d.sps;
            sample.pps = d.pps;
            pending.push_back(std::move(sample));
        }
    }
    x264_encoder_close(d.encoder);
    d.encoder = nullptr;
    lock.unlock();
    for (auto& s : pending)
        deliver(std::move(s));
}

// Copies the handler and runner under the lock and calls them outside it, so a handler may call
// back into the session. Without a handler the sample is discarded.
void H264EncoderSession::deliver(EncodedSample sample)
{
    OutputHandler handler;
    CallbackRunner runner;
    {
        std::lock_guard lock(mutex_);
        handler = output_;
        runner = runner_;
    }
    if (!handler)
        return;
    // The task owns the handler and the sample and does not touch the session, so it can run after
    // the session is gone. It moves the sample out, so it is good for one run.
    auto task = [handler, s = std::move(sample)]() mutable { handler(std::move(s)); };
    if (runner)
        runner(std::move(task));
    else
        dispatchMain(std::move(task));
}

} // namespace quorix
