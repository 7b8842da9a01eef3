#pragma once
// The reassembler of the receiver's reverse-cast stream (TCP 51035): units framed by the 128-byte
// media header (payload length: bytes 0-3 little-endian signed; type: bytes 4-5 little-endian;
// bytes 6-7 reserved, 0), cut out of the byte stream however the reads fall. Screen units (0x100
// configuration, 0x101 frame) and room-camera units (0x200, 0x201) are handed on as video with
// their type, sound (0x202) as sound of kind 4, other types are skipped whole.
//
// - Reads of any size are taken whole: a unit is handed on once, when its last byte arrives,
//   however the reads were cut. The receive buffer never holds more than 2 MiB (a partial unit);
//   a read larger than what is free is taken in parts.
// - A payload length below 0 or above 2 MiB less the header costs one byte, and from there on the
//   stream is out of step: each further byte is dropped until a header that a receiver would
//   send is at the front (a length within the limit, a type this stream carries, reserved bytes
//   0). A corrupt header thus costs the bytes up to the next real header and nothing after it.
// - dropPartialUnit() gives up the unit being gathered (its owner calls it when the receiver
//   stalls inside one) and frees its memory; the stream is then out of step, so the rest of that
//   unit, should it still come, is skipped up to the next real header.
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
    // Drops the front of a unit not yet whole, with a log line (the first times); returns the
    // bytes dropped (0: nothing was open).
    size_t dropPartialUnit();
    size_t buffered() const { return buffer_.size(); }
    // Bytes dropped to find a header again, in all.
    int64_t resyncBytes() const { return resyncBytes_; }
    bool outOfStep() const { return outOfStep_; }

private:
    // Hands on every whole unit at the front of `data`; returns the bytes used up.
    size_t consume(const uint8_t* data, size_t length);
    void handOn(const uint8_t* payload, int32_t length, int32_t type);

    std::vector<uint8_t> buffer_; // the front of a unit not yet whole; < kMaxBuffer between calls
    bool outOfStep_ = false;
    int64_t resyncBytes_ = 0;
    int64_t episodeBytes_ = 0; // bytes dropped since the stream went out of step
    bool episodeLogged_ = false;
    int64_t outOfStepLogs_ = 0;
    int64_t unhandledLogs_ = 0;
    int64_t stallLogs_ = 0;
};

} // namespace quorix
