#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// An AAC-LC encoder (fdk-aac) with an ADTS header builder. PCM buffers (16-bit interleaved stereo)
// go in with their presentation time; raw AAC access units of 1,024 samples a channel come out to
// the delegate. The encoder is made from the first buffer's format and released by finish().
//
// Threads: encode() returns at once; the work runs on the serial queue "AAC Encoder Queue" and the
// delegate is called on "AAC Encoder Callback Queue".
#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>

struct AACENCODER;

namespace quorix {

class SerialQueue;

// One buffer of PCM as a capture hands it over.
struct PcmSampleBuffer {
    QByteArray data;          // interleaved signed 16-bit little-endian
    int sampleRate = 44100;
    int channels = 2;
    double presentationTime = 0; // seconds
};

class AACEncoderDelegate {
public:
    virtual ~AACEncoderDelegate() = default;
    // One access unit, or an error status (then `data` is empty).
    virtual void gotAACEncodedData(const QByteArray& data, double timestamp, std::optional<int> errorStatus) = 0;
};

class AACEncoder {
public:
    static constexpr std::size_t kAacBufferSize = 1024 * 8; // one access unit at most
    static constexpr int kFramesPerPacket = 1024;
    static constexpr int kChannelConfiguration = 2;

    AACEncoder();
    ~AACEncoder();
    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;

    void setDelegate(std::weak_ptr<AACEncoderDelegate> delegate);
    void encode(PcmSampleBuffer buffer);
    // Releases the encoder once what was handed in is done; nothing is encoded after it.
    void finish();

    // The 7-byte ADTS header of an access unit of `packetLength` bytes: MPEG-4 AAC LC, 44,100 Hz,
    // channel configuration 2, no CRC, buffer fullness 0x7FF, one raw data block.
    static QByteArray adtsDataForPacketLength(std::size_t packetLength);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<SerialQueue> encoderQueue_;
    std::shared_ptr<SerialQueue> callbackQueue_;
};

} // namespace quorix
