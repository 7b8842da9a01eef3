#pragma once
// The AAC-ELD encoder of the cast sound: 16-bit interleaved stereo PCM at 44,100 Hz in, one raw
// access unit (no ADTS, no LATM) per 480-sample frame out, handed synchronously to the delegate on
// the caller's thread. 192 kbit/s; the stream's AudioSpecificConfig is F8 E8 50 00.
//
// PCM is cut into 1,920-byte chunks (480 stereo frames); what is left below a chunk waits for the
// next call, so the encoder never holds a whole frame of sound between calls. A chunk the library
// refuses is dropped with a log line rather than kept for another try: the buffer cannot grow.
// fdk-aac is opened at run time (base/FdkAac.h): where it is not installed the encoder stays closed
// and libraryMissing() says why. Not thread-safe: one thread at a time.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AACENCODER;

namespace quorix {

struct FdkAac;

class FdkAACEncoderDelegate {
public:
    virtual ~FdkAACEncoderDelegate() = default;
    // One encoded frame.
    virtual void gotAACEncodedData(const QByteArray& data) = 0;
};

class FdkAACEncoder {
public:
    static constexpr int kChannels = 2;
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitrate = 192000;
    static constexpr int kProfile = 39; // AAC-ELD
    static constexpr int kFrameLength = 480;
    static constexpr int kChunkBytes = kFrameLength * kChannels * 2;
    static constexpr int kOutputBytes = 4096;

    // Sets the encoder up at once; a failure is logged and leaves the encoder closed.
    explicit FdkAACEncoder(std::weak_ptr<FdkAACEncoderDelegate> delegate = {});
    ~FdkAACEncoder();
    FdkAACEncoder(const FdkAACEncoder&) = delete;
    FdkAACEncoder& operator=(const FdkAACEncoder&) = delete;

    void setDelegate(std::weak_ptr<FdkAACEncoderDelegate> delegate) { delegate_ = std::move(delegate); }

    // Encodes every whole chunk of the buffered PCM plus `pcm`. Ignored once closed.
    void encode(const QByteArray& pcm);
    void encode(const char* pcm, int length);
    // Closes the encoder without flushing.
    void finish();

    bool isOpen() const { return handle_ != nullptr; }
    // The library could not be opened: the loader's reason (empty when it was).
    const QString& libraryMissing() const { return libraryMissing_; }
    // The frame length the library reports (480 once open, 0 when closed).
    int frameLength() const { return infoFrameLength_; }
    // The AudioSpecificConfig the library reports (empty when closed).
    QByteArray audioSpecificConfig() const { return config_; }
    // PCM bytes waiting for a whole chunk; always below kChunkBytes between calls.
    int pendingBytes() const { return pendingLength_; }

private:
    bool initEncoder();
    void encodeChunk(const char* chunk);

    std::shared_ptr<const FdkAac> fdk_;
    QString libraryMissing_;
    AACENCODER* handle_ = nullptr;
    int infoFrameLength_ = 0;
    QByteArray config_;
    std::weak_ptr<FdkAACEncoderDelegate> delegate_;
    // Bytes of a chunk still being filled; a fixed buffer, never more than one chunk.
    char pending_[kChunkBytes] = {};
    int pendingLength_ = 0;
    unsigned char output_[kOutputBytes] = {};
};

} // namespace quorix
