#include "preview/ReverseCastReassembly.h"

#include "base/Log.h"

#include <algorithm>

namespace quorix {

namespace {

// A line that a peer can provoke over and over is written the first times and then every
// thousandth time.
bool worthLogging(int64_t& count)
{
    ++count;
    return count <= 3 || count % 1000 == 0;
}

bool carriedType(int32_t type)
{
    switch (type) {
    case ReverseCastReassembly::kScreenConfig:
    case ReverseCastReassembly::kScreenFrame:
    case ReverseCastReassembly::kCameraConfig:
    case ReverseCastReassembly::kCameraFrame:
    case ReverseCastReassembly::kSound:
        return true;
    default:
        return false;
    }
}

} // namespace

void ReverseCastReassembly::handleMessage(const uint8_t* data, size_t length)
{
    if (!data)
        return;
    while (length > 0) {
        if (buffer_.empty()) {
            // Whole units straight from the read; only the front of an unfinished one is kept,
            // and that is shorter than a largest unit.
            const size_t used = consume(data, length);
            buffer_.assign(data + used, data + length);
            return;
        }
        // The unfinished unit grows by what is free; whatever completes goes on, then the rest.
        const size_t take = std::min(length, kMaxBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        length -= take;
        const size_t used = consume(buffer_.data(), buffer_.size());
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(used));
    }
}

size_t ReverseCastReassembly::dropPartialUnit()
{
    const size_t dropped = buffer_.size();
    if (dropped == 0)
        return 0;
    std::vector<uint8_t>().swap(buffer_); // gives the memory back
    if (!outOfStep_) {
        // What the receiver sends next may be the rest of this unit: wait for a real header.
        outOfStep_ = true;
        episodeBytes_ = 0;
        episodeLogged_ = false;
    }
    if (worthLogging(stallLogs_))
        QX_LOGW("reverse cast: the receiver stalled inside a unit; the {} bytes received of it are dropped", dropped);
    return dropped;
}

size_t ReverseCastReassembly::consume(const uint8_t* data, size_t length)
{
    size_t at = 0;
    while (length - at >= kHeaderSize) {
        const uint8_t* h = data + at;
        const int32_t payloadLength = int32_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
        const int32_t type = int32_t(uint32_t(h[4]) | uint32_t(h[5]) << 8);
        const bool lengthFits = payloadLength >= 0 && payloadLength <= kMaxPayload;
        // In step, a length within the limit is enough; out of step, the header must be one a
        // receiver sends, so that the search does not stop inside a payload.
        const bool header = lengthFits && (!outOfStep_ || (carriedType(type) && h[6] == 0 && h[7] == 0));
        if (!header) {
            if (!outOfStep_) {
                outOfStep_ = true;
                episodeBytes_ = 0;
                episodeLogged_ = worthLogging(outOfStepLogs_);
                if (episodeLogged_)
                    QX_CONSOLE("QXReverseCastHandle: Invalid payload_length {} detected for type {}. Discarding 1 byte to attempt resync.",
                               payloadLength, type);
            }
            ++at;
            ++resyncBytes_;
            ++episodeBytes_;
            continue;
        }
        if (outOfStep_) {
            outOfStep_ = false;
            if (episodeLogged_)
                QX_CONSOLE("QXReverseCastHandle: header found again after {} bytes discarded", episodeBytes_);
        }
        if (length - at < kHeaderSize + size_t(payloadLength))
            break; // the rest of the unit comes with a later read
        if (payloadLength > 0)
            handOn(h + kHeaderSize, payloadLength, type);
        at += kHeaderSize + size_t(payloadLength);
    }
    return at;
}

void ReverseCastReassembly::handOn(const uint8_t* payload, int32_t length, int32_t type)
{
    switch (type) {
    case kScreenConfig:
    case kScreenFrame:
    case kCameraConfig:
    case kCameraFrame:
        if (onVideo)
            onVideo(payload, length, type);
        break;
    case kSound:
        if (onAudio)
            onAudio(payload, length, kSoundKind);
        break;
    default:
        if (worthLogging(unhandledLogs_))
            QX_CONSOLE("QXReverseCastHandle: Unhandled stream type: {}, payload_length: {}. Skipping packet.", type, length);
        break;
    }
}

} // namespace quorix
