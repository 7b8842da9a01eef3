/*
 * Converts interleaved PCM from one sample format, rate and channel count to another with
 * libswresample. initWithInputSampleRate must succeed first; until then both resample methods
 * return no value. They differ in how they size the output: one allows as many frames as came in,
 * the other asks the converter. Both then share convert(), which trims the buffer to what was
 * really produced. An empty array means too little input or nothing to hand out, while no value
 * means failure.
 */
#include "cast/audio/QXAudioResampleHandle.h"

#include "base/Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

namespace quorix {

namespace {

// The converter's status for an unsupported description, in the style of the platform's own codes.
constexpr int kFormatNotSupported = AVERROR(EINVAL);

// Maps only to interleaved formats, matching the single plane pointer that convert() passes. Other
// depths, such as 24-bit integer, give AV_SAMPLE_FMT_NONE, which usable() refuses.
AVSampleFormat sampleFormatOf(const LinearPcmFormat& f)
{
    if (f.formatFlags & LinearPcmFormat::kFloat) {
        if (f.bitsPerChannel == 32)
            return AV_SAMPLE_FMT_FLT;
        if (f.bitsPerChannel == 64)
            return AV_SAMPLE_FMT_DBL;
    } else if (f.formatFlags & LinearPcmFormat::kSignedInteger) {
        if (f.bitsPerChannel == 16)
            return AV_SAMPLE_FMT_S16;
        if (f.bitsPerChannel == 32)
            return AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Besides limiting rate and channels, this guarantees a non-zero frame size, by which the resample
// methods later divide.
bool usable(const LinearPcmFormat& f)
{
    return f.sampleRate >= 1 && f.sampleRate <= 768000 && f.channelsPerFrame >= 1 && f.channelsPerFrame <= 8
        && f.bytesPerFrame > 0 && sampleFormatOf(f) != AV_SAMPLE_FMT_NONE;
}

} // namespace

LinearPcmFormat LinearPcmFormat::make(double rate, uint32_t channels, uint32_t bits, uint32_t format)
{
    LinearPcmFormat f;
    f.sampleRate = rate;
    // Format 1 is integer and 2 is float; another value sets no flag, so the description is
    // refused later by usable().
    f.formatFlags = format == 1 ? (kSignedInteger | kPacked) : format == 2 ? (kFloat | kPacked) : 0;
    // With one frame per packet both sizes are equal: 16-bit stereo gives 16 / 8 * 2 = 4 bytes,
    // 32-bit stereo gives 8.
    f.bytesPerFrame = f.bytesPerPacket = bits / 8 * channels;
    f.framesPerPacket = 1;
    f.channelsPerFrame = channels;
    f.bitsPerChannel = bits;
    return f;
}

// swr_free accepts a null context and sets the pointer to null, so a handle that was never set up
// needs no check.
QXAudioResampleHandle::~QXAudioResampleHandle() { swr_free(&audioConverter_); }

void QXAudioResampleHandle::initWithInputSampleRate(double inputSampleRate, uint32_t inputChannels,
                                                    uint32_t inputBitDepth, uint32_t inputFormat,
                                                    double outputSampleRate, uint32_t outputChannels,
                                                    uint32_t outputBitDepth, uint32_t outputFormat)
{
    // The old converter goes first, so a failed new setup leaves none at all rather than one that
    // disagrees with the formats stored below.
    swr_free(&audioConverter_);
    inputFormat_ = LinearPcmFormat::make(inputSampleRate, inputChannels, inputBitDepth, inputFormat);
    outputFormat_ = LinearPcmFormat::make(outputSampleRate, outputChannels, outputBitDepth, outputFormat);
    if (!usable(inputFormat_) || !usable(outputFormat_)) {
        QX_LOGE("AudioConverterNew failed with status {}", kFormatNotSupported);
        return;
    }

    AVChannelLayout inLayout {};
    AVChannelLayout outLayout {};
    av_channel_layout_default(&inLayout, int(inputChannels));
    av_channel_layout_default(&outLayout, int(outputChannels));
    SwrContext* swr = nullptr;
    // libswresample takes whole rates, so a fractional one is rounded: 44,100.4 becomes 44,100.
    int status = swr_alloc_set_opts2(&swr, &outLayout, sampleFormatOf(outputFormat_), int(std::lround(outputSampleRate)),
                                     &inLayout, sampleFormatOf(inputFormat_), int(std::lround(inputSampleRate)), 0, nullptr);
    if (status >= 0 && inputChannels == 1 && outputChannels == 2) {
        // Mono to stereo: the same signal on both sides, not the -3 dB downmix matrix.
        const double unity[2] = {1.0, 1.0};
        // The matrix has to be in place before swr_init, which otherwise builds its own. With
        // stride 1, each output channel reads one entry, the gain of the single input.
        status = swr_set_matrix(swr, unity, 1);
    }
    if (status >= 0)
        status = swr_init(swr);
    // The context holds its own copies of the layouts, so these are released on success and
    // failure alike.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0) {
        swr_free(&swr);
        QX_LOGE("AudioConverterNew failed with status {}", status);
        return;
    }
    // Stored only once fully initialised, so a non-null member means a converter ready for use.
    audioConverter_ = swr;
}

// Needs a live converter and at least one whole input frame, which both callers check. Bytes after
// the last whole frame are ignored: 1,925 bytes at 8 per frame are 240 frames, and 5 bytes are
// left out.
std::optional<QByteArray> QXAudioResampleHandle::convert(const QByteArray& data, qint64 outputFrames)
{
    const qint64 inputFrames = data.size() / inputFormat_.bytesPerPacket;
    QByteArray out(qsizetype(outputFrames * outputFormat_.bytesPerPacket), Qt::Uninitialized);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(data.constData())};
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int produced = swr_convert(audioConverter_, outPlanes, int(outputFrames), in, int(inputFrames));
    if (produced < 0)
        return std::nullopt;
    // The converter may write fewer frames than there was room for; the uninitialised rest must
    // not reach the caller.
    out.truncate(qsizetype(produced) * outputFormat_.bytesPerPacket);
    return out;
}

// Suits equal rates, where frames in equal frames out: 3,840 bytes of 32-bit stereo are 480 frames
// and become 1,920 bytes at 16 bits. Raising the rate needs more room, which resamplePCMData2
// provides.
std::optional<QByteArray> QXAudioResampleHandle::resamplePCMData3(const QByteArray& data)
{
    if (!audioConverter_)
        return std::nullopt;
    const qint64 frames = data.size() / inputFormat_.bytesPerPacket;
    if (frames == 0)
        return QByteArray();
    auto out = convert(data, frames);
    if (!out) {
        QX_LOGE("AudioConverterConvertComplexBuffer failed with status {}", kFormatNotSupported);
        return std::nullopt;
    }
    return out;
}

// Suits rate changes, because the converter itself gives an upper bound for the output: 441 frames
// going from 44,100 to 48,000 Hz make about 480, more than came in.
std::optional<QByteArray> QXAudioResampleHandle::resamplePCMData2(const QByteArray& data)
{
    if (!audioConverter_)
        return std::nullopt;
    if (data.size() < qsizetype(inputFormat_.bytesPerPacket))
        return QByteArray();
    // Room for everything the converter can hand out for this input, its kept tail included, so
    // that nothing piles up inside it from one buffer to the next.
    const qint64 outputFrames = swr_get_out_samples(audioConverter_, int(data.size() / inputFormat_.bytesPerPacket));
    // Leaves before convert() when no output is due, so an empty array is returned and not a
    // failure.
    if (outputFrames <= 0)
        return QByteArray();
    auto out = convert(data, outputFrames);
    if (!out) {
        QX_LOGE("Error converting audio data: {}", kFormatNotSupported);
        return std::nullopt;
    }
    return out;
}

} // namespace quorix
