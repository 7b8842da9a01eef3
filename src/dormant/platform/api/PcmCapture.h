#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the sound-server
// recording of the direct single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// A PCM recording from one source of the sound server (a sink's monitor is "<sink>.monitor"):
// interleaved signed 16-bit little-endian samples in the format asked for. Reads block until the
// buffer is full (a source delivers in real time, silence included); one thread reads at a time,
// and the recording is closed only once no read is in progress.
#include "platform/api/PcmOutput.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorix::platform {

class PcmCapture {
public:
    virtual ~PcmCapture() = default;
    // Fills the buffer; false once the recording failed or was closed.
    virtual bool read(void* data, std::size_t bytes) = 0;

    // None, with the reason in `error`, when the sound server or the source is not there.
    // `fragmentBytes`: how much the server hands over at a time.
    static std::unique_ptr<PcmCapture> open(const QByteArray& source, const PcmFormat& format, const char* streamName,
                                            uint32_t fragmentBytes, QString* error = nullptr);
};

} // namespace quorix::platform
