/*
 * Wraps PulseAudio's blocking simple API for one direction at a time, with the buffer sizes set in
 * open() to suit that direction. Failures come back as a null stream or false, with the library's
 * text in `error` if the caller gave one.
 */
#include "platform/linux/PulsePcmStream.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace quorix::platform {

namespace {

void setError(QString* error, int code)
{
    if (error)
        *error = QString::fromUtf8(pa_strerror(code));
}

} // namespace

std::unique_ptr<PulsePcmStream> PulsePcmStream::open(Direction direction, const QByteArray& device,
                                                     const char* streamName, uint32_t rate, uint8_t channels,
                                                     uint32_t fragmentBytes, QString* error)
{
    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = rate;
    sampleFormat.channels = channels;
    pa_buffer_attr attr {};
    attr.maxlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // The server uses fragsize only for recording and tlength only for playback; the other is left
    // at its default.
    if (direction == Direction::Record) {
        attr.fragsize = fragmentBytes;
        attr.tlength = uint32_t(-1);
    } else {
        attr.fragsize = uint32_t(-1);
        // With 3840-byte fragments of 48000 Hz stereo float, 10 ms each, the target is 15360
        // bytes, or 40 ms.
        attr.tlength = fragmentBytes * 4;
    }
    int code = 0;
    pa_simple* s = pa_simple_new(nullptr, "Quorix", direction == Direction::Record ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                                 device.isEmpty() ? nullptr : device.constData(), streamName, &sampleFormat, nullptr, &attr, &code);
    if (!s) {
        setError(error, code);
        return nullptr;
    }
    return std::unique_ptr<PulsePcmStream>(new PulsePcmStream(s));
}

PulsePcmStream::~PulsePcmStream() { pa_simple_free(stream_); }

bool PulsePcmStream::read(void* data, std::size_t bytes, QString* error)
{
    int code = 0;
    // Blocks until all the bytes have arrived; a playback stream fails here.
    if (pa_simple_read(stream_, data, bytes, &code) < 0) {
        setError(error, code);
        return false;
    }
    return true;
}

bool PulsePcmStream::write(const void* data, std::size_t bytes, QString* error)
{
    int code = 0;
    if (pa_simple_write(stream_, data, bytes, &code) < 0) {
        setError(error, code);
        return false;
    }
    return true;
}

} // namespace quorix::platform
