/*
 * Plays 16-bit PCM through PulseAudio's blocking simple API. open() checks the format, connects a
 * stream to the default sink and hands it to an object that owns it until destruction.
 */
#include "platform/api/PcmOutput.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>

namespace quorix::platform {

namespace {

class PulsePcmOutput final : public PcmOutput {
public:
    explicit PulsePcmOutput(pa_simple* stream) : stream_(stream) {}
    // Frees without draining, so sound still buffered may be cut off.
    ~PulsePcmOutput() override { pa_simple_free(stream_); }

    bool write(const void* data, std::size_t bytes) override
    {
        int error = 0;
        // Blocks until the server has room for the data, which paces the caller.
        return pa_simple_write(stream_, data, bytes, &error) == 0;
    }
    void setVolume(float volume) override { volume_.store(volume); }
    void stopNow() override
    {
        int error = 0;
        // Drops what is buffered but not yet played; the stream stays open for further writes.
        pa_simple_flush(stream_, &error);
    }

private:
    pa_simple* stream_;
    std::atomic<float> volume_{1.0f};
};

} // namespace

std::unique_ptr<PcmOutput> PcmOutput::open(const PcmFormat& format, const char* streamName, uint32_t bufferBytes,
                                           int* error)
{
    if (format.bitsPerChannel != 16 || format.channels == 0 || format.rate == 0) {
        if (error)
            *error = PA_ERR_NOTSUPPORTED;
        return nullptr;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    pa_buffer_attr attr{};
    attr.maxlength = bufferBytes * 3;
    // The target fill sets the delay: 19200 bytes of 48000 Hz stereo is 100 ms. -1 leaves a value
    // to the server.
    attr.tlength = bufferBytes;
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int status = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Quorix", PA_STREAM_PLAYBACK, nullptr, streamName, &spec, nullptr, &attr, &status);
    if (!stream) {
        if (error)
            *error = status;
        return nullptr;
    }
    return std::make_unique<PulsePcmOutput>(stream);
}

} // namespace quorix::platform
