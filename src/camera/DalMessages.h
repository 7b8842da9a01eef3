#pragma once
// The messages of the virtual camera's local socket service ("com.cast.virtualCam.server"): the
// same ids as the plug-in's link everywhere else: 1 connect (client to service), 2 frame and
// 3 stop (service to clients). Each message is an 8-byte header (id, payload length; 32-bit
// little-endian) and its payload; a frame's picture travels beside it as a sealed shared-memory
// file descriptor. The payload of a frame: width, height, stride (32-bit each), the 8-byte time
// stamp, the frame-rate numerator and denominator (32-bit each), all little-endian.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace quorix::camera::dal {

constexpr uint32_t kConnect = 1;
constexpr uint32_t kFrame = 2;
constexpr uint32_t kStop = 3;
constexpr qsizetype kHeaderBytes = 8;
constexpr uint32_t kMaxPayload = 256;   // longer: the peer is broken
constexpr qsizetype kFramePayloadBytes = 28;

struct Message {
    uint32_t id = 0;
    QByteArray payload;
};

struct FrameInfo {
    uint32_t width = 0, height = 0, stride = 0;
    uint64_t timestamp = 0;
    uint32_t fpsNumerator = 0, fpsDenominator = 0;
};

QByteArray encode(uint32_t id, const QByteArray& payload = {});
QByteArray encodeFrame(const FrameInfo& info);
std::optional<FrameInfo> decodeFrame(QByteArrayView payload);

// Reassembles messages across reads; bounded (one message and a header's worth of bytes).
class MessageReader {
public:
    // False once the stream is broken (a length past the bound); it stays broken.
    bool append(QByteArrayView bytes);
    std::optional<Message> next();
    bool isBroken() const { return broken_; }
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    bool broken_ = false;
};

} // namespace quorix::camera::dal
