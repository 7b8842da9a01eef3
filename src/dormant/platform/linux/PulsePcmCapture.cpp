// The PCM recording over PulseAudio's simple interface.
#include "dormant/platform/api/PcmCapture.h"

#include "platform/linux/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace quorix::platform {

namespace {

// Owns the stream from construction on and frees it once; that is why the destructor must not run
// while a read is still blocked in it.
class PulsePcmCapture final : public PcmCapture {
public:
    explicit PulsePcmCapture(pa_simple* stream) : stream_(stream) {}
    ~PulsePcmCapture() override { pa_simple_free(stream_); }

    bool read(void* data, std::size_t bytes) override
    {
        int code = 0;
        // The call returns only when all the bytes are there or on an error, which is negative.
        // The error code is dropped, so the caller learns just true or false.
        return pa_simple_read(stream_, data, bytes, &code) >= 0;
    }

private:
    pa_simple* stream_;
};

} // namespace

std::unique_ptr<PcmCapture> PcmCapture::open(const QByteArray& source, const PcmFormat& format, const char* streamName,
                                             uint32_t fragmentBytes, QString* error)
{
    // Checked before any contact with the server: the sample format below is fixed at 16 bits, and
    // a zero rate or channel count describes no stream.
    if (format.bitsPerChannel != 16 || format.channels == 0 || format.rate == 0) {
        if (error)
            *error = QString::fromUtf8(pa_strerror(PA_ERR_NOTSUPPORTED));
        return nullptr;
    }
    // PulseAudio refuses to record a source it does not have, but PipeWire's PulseAudio server
    // records its default source instead (a microphone, say): ask first, and refuse it here.
    if (!source.isEmpty()) {
        const auto connection = PulseConnection::open();
        // Only a definite "no" refuses. When the connection fails or the answer is unknown, the
        // attempt goes on and pa_simple_new decides.
        if (connection && connection->hasSource(source) == std::optional<bool>(false)) {
            if (error)
                *error = QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY));
            return nullptr;
        }
    }
    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = format.rate;
    sampleFormat.channels = format.channels;
    pa_buffer_attr attr {};
    // The value -1 leaves a field to the server's default; tlength, prebuf and minreq matter only
    // for playback.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // Sets the delivery step: at 48000 Hz, stereo, 16 bits, 1920 bytes are 10 ms of sound.
    attr.fragsize = fragmentBytes;
    int code = 0;
    // A null server name means the default server, and a null source means its default source,
    // which is what an empty name asks for.
    pa_simple* stream = pa_simple_new(nullptr, "Quorix", PA_STREAM_RECORD, source.isEmpty() ? nullptr : source.constData(),
                                      streamName, &sampleFormat, nullptr, &attr, &code);
    if (!stream) {
        if (error)
            *error = QString::fromUtf8(pa_strerror(code));
        return nullptr;
    }
    return std::make_unique<PulsePcmCapture>(stream);
}

} // namespace quorix::platform
