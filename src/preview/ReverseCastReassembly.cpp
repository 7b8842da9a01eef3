#include "preview/ReverseCastReassembly.h"

#include "base/Log.h"

#include <cstring>

namespace quorix {

void ReverseCastReassembly::handleMessage(const uint8_t* data, size_t length)
{
    if (!data || length == 0)
        return;
    // Consumed bytes leave the front before new ones are appended.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    if (buffer_.size() + length > kMaxBuffer) {
        QX_CONSOLE("QXReverseCastHandle: Data buffer overflow! Current length: {}, Max: {}. Resetting buffer.",
                   buffer_.size() + length, kMaxBuffer);
        buffer_.clear();
        ++overflows_;
        return;
    }
    buffer_.insert(buffer_.end(), data, data + length);

    while (buffer_.size() - start_ >= kHeaderSize) {
        const uint8_t* h = buffer_.data() + start_;
        const int32_t payloadLength = int32_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
        const int32_t type = int32_t(uint32_t(h[4]) | uint32_t(h[5]) << 8);
        if (payloadLength < 0 || payloadLength > kMaxPayload) {
            if (resyncBytes_ % 4096 == 0)
                QX_CONSOLE("QXReverseCastHandle: Invalid payload_length {} detected for type {}. Discarding 1 byte to attempt resync.",
                           payloadLength, type);
            ++resyncBytes_;
            ++start_;
            continue;
        }
        if (buffer_.size() - start_ < kHeaderSize + size_t(payloadLength))
            break; // the rest of the unit comes with a later read
        if (payloadLength == 0) {
            start_ += kHeaderSize;
            continue;
        }
        const uint8_t* payload = h + kHeaderSize;
        switch (type) {
        case kScreenConfig:
        case kScreenFrame:
        case kCameraConfig:
        case kCameraFrame:
            if (onVideo)
                onVideo(payload, payloadLength, type);
            break;
        case kSound:
            if (onAudio)
                onAudio(payload, payloadLength, kSoundKind);
            break;
        default:
            QX_CONSOLE("QXReverseCastHandle: Unhandled stream type: {}, payload_length: {}. Skipping packet.", type,
                       payloadLength);
            break;
        }
        start_ += kHeaderSize + size_t(payloadLength);
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

} // namespace quorix
