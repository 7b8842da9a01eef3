#pragma once
// A PCM output queue on the sound server: made for one format, fed with whole buffers once started,
// stopped at once (what is queued is dropped). Made on one thread and used from any one at a time.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorix::platform {

struct PcmFormat {
    uint32_t rate = 44100;
    uint8_t channels = 2;
    uint8_t bitsPerChannel = 16; // signed, little-endian, interleaved
};

class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    // Queues bytes to play; false when the stream failed.
    virtual bool write(const void* data, std::size_t bytes) = 0;
    virtual void setVolume(float volume) = 0;
    // Stops playing at once; what is queued is dropped.
    virtual void stopNow() = 0;

    // None, with a status in `error`, when the sound server or the format is not there.
    // `bufferBytes`: the size of each of the queue's buffers.
    static std::unique_ptr<PcmOutput> open(const PcmFormat& format, const char* streamName, uint32_t bufferBytes,
                                           int* error = nullptr);
};

} // namespace quorix::platform
