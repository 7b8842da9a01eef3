#pragma once
// Converts interleaved linear PCM from one format to another: sample rate, channel count, bit depth,
// integer (format 1) or floating point (format 2). The cast sound uses the same-rate conversion
// (32-bit float stereo to 16-bit stereo); the room microphone uses mono 16-bit at 44,100 or
// 22,050 Hz to 32-bit float stereo at 44,100 Hz.
//
// Mono to stereo copies the channel to both sides at full level. The rate-changing conversion is a
// stream: each buffer is handed to the converter once, and the converter carries its filter state
// into the next buffer, so consecutive buffers join without a gap or a repeat.
// Not thread-safe: one thread at a time.
#include <QByteArray>

#include <cstdint>
#include <optional>

struct SwrContext;

namespace quorix {

// A packed linear-PCM stream description.
struct LinearPcmFormat {
    double sampleRate = 0;
    uint32_t formatFlags = 0; // kSignedInteger | kPacked for format 1, kFloat | kPacked for format 2
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 1;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;

    static constexpr uint32_t kFloat = 1u << 0;
    static constexpr uint32_t kSignedInteger = 1u << 2;
    static constexpr uint32_t kPacked = 1u << 3;

    static LinearPcmFormat make(double rate, uint32_t channels, uint32_t bits, uint32_t format);
};

class QXAudioResampleHandle {
public:
    static constexpr uint32_t kFormatInteger = 1;
    static constexpr uint32_t kFormatFloat = 2;

    QXAudioResampleHandle() = default;
    ~QXAudioResampleHandle();
    QXAudioResampleHandle(const QXAudioResampleHandle&) = delete;
    QXAudioResampleHandle& operator=(const QXAudioResampleHandle&) = delete;

    // Describes both sides and makes the converter; a failure is logged and leaves no converter.
    void initWithInputSampleRate(double inputSampleRate, uint32_t inputChannels, uint32_t inputBitDepth,
                                 uint32_t inputFormat, double outputSampleRate, uint32_t outputChannels,
                                 uint32_t outputBitDepth, uint32_t outputFormat);

    // Same-rate conversion of one buffer of whole frames; none on failure. The two names are one
    // operation (the cast sound calls the third, the room microphone the first).
    std::optional<QByteArray> resamplePCMData1(const QByteArray& data) { return resamplePCMData3(data); }
    std::optional<QByteArray> resamplePCMData3(const QByteArray& data);
    // Conversion with a change of rate; none on failure. The answer is what the converter produced
    // for this buffer: about input length x rate ratio x output/input bytes per frame, less the
    // filter's short tail, which comes out with the next buffer.
    std::optional<QByteArray> resamplePCMData2(const QByteArray& data);

    bool hasConverter() const { return audioConverter_ != nullptr; }
    SwrContext* audioConverter() const { return audioConverter_; }
    const LinearPcmFormat& inputFormat() const { return inputFormat_; }
    const LinearPcmFormat& outputFormat() const { return outputFormat_; }

private:
    std::optional<QByteArray> convert(const QByteArray& data, qint64 outputFrames);

    SwrContext* audioConverter_ = nullptr;
    LinearPcmFormat inputFormat_;
    LinearPcmFormat outputFormat_;
};

} // namespace quorix
