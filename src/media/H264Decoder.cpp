/*
 * Turns H.264 data from a sender into pictures for a delegate, and watches whether a first
 * configuration arrives. decodeFrameData feeds a buffer that calls back, under the same lock, with
 * single packets: parameter sets are stored, and any other packet first makes a session from a
 * newly completed pair and is then decoded. Decoded pictures pass a size limit and a discard count
 * before a one-place slot hands the newest to the runner. Calls posted there hold a weak pointer
 * to alive_ and do nothing once it has expired.
 */
#include "media/H264Decoder.h"

#include "base/Log.h"
#include "media/H264ParameterSets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include <cstring>

namespace quorix {

namespace {

// The decoder configuration record ("avcC") of one SPS and one PPS, NAL lengths of 4 bytes.
std::vector<uint8_t> avcConfiguration(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps)
{
    std::vector<uint8_t> c;
    c.reserve(11 + sps.size() + pps.size());
    c.push_back(1);
    // Byte 0 of the set is its NAL header, so the three values copied here start at byte 1.
    c.push_back(sps.size() > 1 ? sps[1] : 0); // profile
    c.push_back(sps.size() > 2 ? sps[2] : 0); // compatibility
    c.push_back(sps.size() > 3 ? sps[3] : 0); // level
    c.push_back(0xff);                        // 4-byte NAL lengths
    c.push_back(0xe1);                        // one SPS
    // High byte first: a set of 300 bytes is written as 0x01, 0x2C. The caller has checked that
    // both sizes fit in 16 bits.
    c.push_back(uint8_t(sps.size() >> 8));
    c.push_back(uint8_t(sps.size()));
    c.insert(c.end(), sps.begin(), sps.end());
    c.push_back(1); // one PPS
    c.push_back(uint8_t(pps.size() >> 8));
    c.push_back(uint8_t(pps.size()));
    c.insert(c.end(), pps.begin(), pps.end());
    return c;
}

} // namespace

H264Decoder::H264Decoder(Options options, Timing timing)
    : options_(std::move(options))
    , timing_(timing)
    , watchdog_(timing)
{
    decoderBuffer_.setDelegate(this);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
}

H264Decoder::~H264Decoder()
{
    watchdog_.stop();
    std::lock_guard lock(decodeLock_);
    releaseSession();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

void H264Decoder::decodeFrameData(const uint8_t* data, int32_t length, int32_t firstFrameFlag, std::string_view ip)
{
    if (!data || length <= 0)
        return;
    // Data from a sender that is turned down returns before the lock, so it neither counts as a
    // first frame nor disturbs the running session.
    if (options_.acceptSender && !options_.acceptSender(ip))
        return;
    std::lock_guard lock(decodeLock_);
    if (firstFrameFlag == 0) {
        isReceiveFirstFrame_.store(true);
        // Each configuration restarts the count. With a value of 2, the next two pictures of
        // acceptable size are decoded but dropped, and the third is shown.
        discardCount_ = options_.discardAfterConfiguration.value_or(kDiscardAfterConfiguration);
        QX_LOGI("<--{} here receiver a first frame len = {}-->",
                options_.logName.empty() ? std::string_view("preview") : options_.logName, length);
        deocderSessionInitialize_ = false; // nothing decodes until the new parameter sets made a session
        decoderBuffer_.pushFirstFrameData(data, size_t(length));
    } else {
        decoderBuffer_.pushNotFirstFrameData(data, size_t(length));
    }
}

void H264Decoder::decoderBuffer(H264DecoderBuffer&, const uint8_t* packet, size_t length, int naluType)
{
    // Under decodeLock_ (called from inside decodeFrameData).
    if (naluType == H264DecoderBuffer::kSps || naluType == H264DecoderBuffer::kPps) {
        auto& target = naluType == H264DecoderBuffer::kSps ? spsData_ : ppsData_;
        // Drops the 4 bytes in front of the NAL unit, since the parameter readers and the
        // configuration record take the bare unit. This relies on packets being at least 4 bytes
        // long.
        target.assign(packet + 4, packet + length);
        (naluType == H264DecoderBuffer::kSps ? isReceiveSPS_ : isReceivePPS_) = true;
        return;
    }
    initializeDecoder();
    if (deocderSessionInitialize_)
        decodePacket(packet, length, naluType);
}

// Does nothing until both sets have arrived since the last session was made, so ordinary packets
// keep using the current session. A new pair replaces it at the next packet that is not a
// parameter set.
void H264Decoder::initializeDecoder()
{
    if (!isReceiveSPS_ || !isReceivePPS_)
        return;
    releaseSession();
    // After a failure both receive flags stay set, so every later packet comes back here.
    // Remembering the failed pair avoids opening a decoder again for bytes already known to fail.
    if (failedStatus_ != 0 && spsData_ == failedSps_ && ppsData_ == failedPps_) {
        deocderSessionInitialize_ = false;
        QX_CONSOLE("here reset decoder session failed status={}", failedStatus_);
        return;
    }
    // The parameter sets must describe a picture before a session is made of them.
    const std::optional<H264SpsInfo> sps = readH264Sps(spsData_.data(), spsData_.size());
    const std::optional<std::pair<int, int>> pps = readH264PpsIds(ppsData_.data(), ppsData_.size());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = nullptr;
    // Starts as a failure, so that sets which do not pass the checks below, such as a PPS naming
    // another SPS, end in the error branch without a context.
    int status = AVERROR_INVALIDDATA;
    // The configuration record carries each set's length in 16 bits.
    if (sps && pps && pps->second == sps->id && spsData_.size() <= 0xFFFF && ppsData_.size() <= 0xFFFF) {
        context = codec ? avcodec_alloc_context3(codec) : nullptr;
        status = context ? 0 : AVERROR(ENOMEM);
    }
    if (context) {
        const std::vector<uint8_t> config = avcConfiguration(spsData_, ppsData_);
        // Allocated with libavutil because freeing the context frees it too; the zeroed padding
        // covers readers that run past the end.
        context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata) {
            std::memcpy(context->extradata, config.data(), config.size());
            context->extradata_size = int(config.size());
        }
        // Frame threads would each hold a picture back, against the low delay wanted here.
        context->thread_count = 1;
        context->max_pixels = kMaxPicturePixels; // the decoder refuses larger pictures itself
        context->flags |= AV_CODEC_FLAG_LOW_DELAY; // each picture out as soon as it is decoded
        // Parameter sets the decoder cannot read fail the session, as they would a platform decoder;
        // a damaged picture later on is concealed rather than refused.
        context->err_recognition |= AV_EF_EXPLODE;
        status = avcodec_open2(context, codec, nullptr);
        context->err_recognition &= ~AV_EF_EXPLODE;
    }
    if (status < 0) {
        avcodec_free_context(&context);
        // Running out of memory says nothing about the sets, so that failure is not remembered and
        // the next packet tries again.
        if (status != AVERROR(ENOMEM)) {
            failedSps_ = spsData_;
            failedPps_ = ppsData_;
            failedStatus_ = status;
        }
        deocderSessionInitialize_ = false;
        QX_CONSOLE("here reset decoder session failed status={}", status);
        return;
    }
    session_ = context;
    deocderSessionInitialize_ = true;
    isReceiveSPS_ = isReceivePPS_ = false; // the next pair of parameter sets makes the next session
}

void H264Decoder::releaseSession()
{
    // Also sets session_ to null, and does nothing when it is null already, so it may be called
    // repeatedly.
    avcodec_free_context(&session_);
}

void H264Decoder::decodePacket(const uint8_t* packet, size_t length, int naluType)
{
    // The decoder may read beyond the packet's end, so the data is copied into a buffer with
    // zeroed padding, which is reused between calls.
    padded_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded_.data(), packet, length);
    std::memset(padded_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = int(length);
    int status = avcodec_send_packet(session_, packet_);
    // packet_ only borrows padded_ and owns no buffer, so this clears its fields and frees
    // nothing.
    av_packet_unref(packet_);
    if (status < 0 && status != AVERROR(EAGAIN)) {
        QX_CONSOLE("H264 Decoder: decoder failed:{} naluType:{}", status, naluType);
        return;
    }
    // Takes out every picture that is ready. The usual end is EAGAIN, meaning more input is
    // needed, which is why it is not logged below.
    while ((status = avcodec_receive_frame(session_, frame_)) == 0) {
        decoded_.fetch_add(1);
        // The product is formed in 64 bits so that two large sides cannot overflow it. A refused
        // picture counts as decoded but uses up none of the discard count.
        if (frame_->width <= 0 || frame_->height <= 0 || frame_->width > kMaxPictureSide || frame_->height > kMaxPictureSide
            || int64_t(frame_->width) * frame_->height > kMaxPicturePixels) {
            if (refusedPictures_++ == 0)
                QX_LOGW("H264 Decoder: picture of {} x {} refused", frame_->width, frame_->height);
        } else if (discardCount_ >= 1) {
            --discardCount_;
        } else {
            dispatchPicture(DecodedPicture::fromFrame(frame_));
        }
        av_frame_unref(frame_);
    }
    if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
        QX_CONSOLE("H264 Decoder: decoder failed:{} naluType:{}", status, naluType);
}

void H264Decoder::dispatchPicture(DecodedPicture picture)
{
    if (picture.isNull()) {
        QX_CONSOLE("pixel buffer to play is null~");
        return;
    }
    // One picture waits for the main runner at most: a newer one takes the place of one not yet shown.
    bool post;
    {
        std::lock_guard lock(pendingLock_);
        // Only a picture that finds the slot empty posts a call. If A, B and C come before the
        // runner turns, A posts, B and C each replace the one before, and C is shown with two
        // replacements counted.
        post = pending_.isNull();
        if (!post)
            replacedPictures_.fetch_add(1);
        pending_ = std::move(picture);
    }
    if (!post)
        return;
    std::weak_ptr<int> alive = alive_;
    timing_.runner().post([this, alive] {
        if (alive.expired())
            return;
        DecodedPicture shown;
        {
            std::lock_guard lock(pendingLock_);
            // Emptying the slot lets the next picture post again. The delegate is called after the
            // lock is released, so slow drawing does not hold up decoding.
            std::swap(shown, pending_);
        }
        if (delegate_)
            delegate_->h264Decoder(shown);
    });
}

// The flag answers rather than session_, because after a new configuration the old context can
// still exist although nothing decodes with it. The call waits for a decode in progress.
bool H264Decoder::hasSession() const
{
    std::lock_guard lock(decodeLock_);
    return deocderSessionInitialize_;
}

// Making the session cleared both receive flags, so later packets are dropped until an SPS and a
// PPS have set them again.
void H264Decoder::destroy()
{
    std::lock_guard lock(decodeLock_);
    if (!deocderSessionInitialize_)
        return;
    deocderSessionInitialize_ = false;
    releaseSession();
}

void H264Decoder::exitPreviewForAbnormalBySelf()
{
    std::weak_ptr<int> alive = alive_;
    timing_.runner().post([this, alive] {
        if (alive.expired() || !delegate_)
            return;
        QX_LOGI("here receive host preview abnormal stop!");
        delegate_->exitPreview();
    });
}

// ---- the first-configuration watchdog ---------------------------------------------------------------

void H264Decoder::startDetectFirstFrame()
{
    // Cleared first, so a configuration that came before this call does not count.
    isReceiveFirstFrame_.store(false);
    detectFirstFrameCount_ = 0;
    const std::chrono::milliseconds interval =
        options_.watchdogInterval ? options_.watchdogInterval() : kWatchdogInterval;
    watchdog_.startRepeating(interval, [this] { detectFirstFrameFunc(); });
}

void H264Decoder::stopDetectFirstFrame()
{
    isReceiveFirstFrame_.store(false);
    detectFirstFrameCount_ = 0;
    watchdog_.stop();
}

// Reports 0 once a configuration has come, the tick number while waiting, and -1 on tick
// kWatchdogTicks. With a limit of 3 and no data the results are 1, 2, -1. The timer is stopped
// before the delegate is told, so a restart made from that callback stays in force.
void H264Decoder::detectFirstFrameFunc()
{
    int result;
    if (isReceiveFirstFrame_.load()) {
        watchdog_.stop();
        result = 0;
    } else if (++detectFirstFrameCount_ < kWatchdogTicks) {
        result = int(detectFirstFrameCount_);
    } else {
        watchdog_.stop();
        result = -1;
    }
    if (delegate_)
        delegate_->detectFirstFrameResult(result);
}

} // namespace quorix
