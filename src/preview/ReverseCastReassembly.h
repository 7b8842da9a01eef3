#pragma once
// The reassembler of the receiver's reverse-cast stream (TCP 51035): units framed by the 128-byte
// media header (payload length: bytes 0-3 little-endian signed; type: bytes 4-5 little-endian),
// cut out of the byte stream however the reads fall. Screen units (0x100 configuration, 0x101
// frame) and room-camera units (0x200, 0x201) are handed on as video with their type, sound (0x202)
// as sound of kind 4, other types are skipped whole.
//
// - The receive buffer holds at most 2 MiB: a read that pushes it over is dropped with the buffer.
// - A payload length below 0 or above 2 MiB less the header costs one byte (to find a header again).
// - Pure; one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorix {

class ReverseCastReassembly {
public:
    static constexpr size_t kHeaderSize = 128;
    static constexpr size_t kMaxBuffer = 0x200000;
    static constexpr int32_t kMaxPayload = 0x1FFF80;
    enum Type : int32_t { kScreenConfig = 0x100, kScreenFrame = 0x101, kCameraConfig = 0x200, kCameraFrame = 0x201, kSound = 0x202 };
    static constexpr int32_t kSoundKind = 4;

    // Payload bytes are valid only during the call.
    std::function<void(const uint8_t* data, int32_t length, int32_t type)> onVideo;
    std::function<void(const uint8_t* data, int32_t length, int32_t kind)> onAudio;

    void handleMessage(const uint8_t* data, size_t length);
    size_t buffered() const { return buffer_.size() - start_; }
    int64_t resyncBytes() const { return resyncBytes_; }
    int64_t overflows() const { return overflows_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0; // bytes before it are consumed
    int64_t resyncBytes_ = 0;
    int64_t overflows_ = 0;
};

} // namespace quorix
