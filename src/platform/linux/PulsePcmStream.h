#pragma once
// A blocking PCM stream to or from one PulseAudio device: interleaved 32-bit float, little-endian.
// Recording reads whole buffers from a source (a sink's monitor is "<sink>.monitor"); playback
// writes whole buffers into a sink. One thread per stream.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

struct pa_simple;

namespace quorix::platform {

class PulsePcmStream {
public:
    enum class Direction { Record, Playback };

    // None, with `error` set, when the server or the device is not there. `fragmentBytes` is the
    // size the server hands out (recording) or the buffer it keeps (playback, four of them).
    static std::unique_ptr<PulsePcmStream> open(Direction direction, const QByteArray& device, const char* streamName,
                                                uint32_t rate, uint8_t channels, uint32_t fragmentBytes,
                                                QString* error = nullptr);
    ~PulsePcmStream();
    PulsePcmStream(const PulsePcmStream&) = delete;
    PulsePcmStream& operator=(const PulsePcmStream&) = delete;

    // Fills the buffer; false when the stream failed.
    bool read(void* data, std::size_t bytes, QString* error = nullptr);
    bool write(const void* data, std::size_t bytes, QString* error = nullptr);

private:
    explicit PulsePcmStream(pa_simple* stream) : stream_(stream) {}
    pa_simple* stream_;
};

} // namespace quorix::platform
