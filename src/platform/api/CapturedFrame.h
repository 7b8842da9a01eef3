#pragma once
// One captured picture of a screen: 32-bit pixels in memory order B, G, R, X (what X11 and
// libyuv call ARGB on a little-endian machine), rows `stride` bytes apart. The frame owns its
// pixels, or keeps their owner alive, for as long as it lives.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorix::platform {

// A band of picture rows, [top, bottom).
struct RowSpan {
    int top = 0;
    int bottom = 0;

    bool isEmpty() const { return bottom <= top; }
    RowSpan united(RowSpan other) const
    {
        if (isEmpty())
            return other;
        if (other.isEmpty())
            return *this;
        return {std::min(top, other.top), std::max(bottom, other.bottom)};
    }
};

struct CapturedFrame {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::int64_t captureUs = 0; // monotonic clock when the picture was taken
    // The rows that may differ from the picture this source handed out before; all of them when the
    // source cannot tell (unset).
    std::optional<RowSpan> changedRows;
    std::shared_ptr<const void> owner;

    bool isValid() const { return pixels != nullptr && width > 0 && height > 0 && stride >= width * 4; }

    // A frame with its own zeroed pixel buffer.
    static std::shared_ptr<CapturedFrame> allocate(int width, int height)
    {
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * std::size_t(height) * 4u);
        auto frame = std::make_shared<CapturedFrame>();
        frame->pixels = buffer->data();
        frame->width = width;
        frame->height = height;
        frame->stride = width * 4;
        frame->owner = buffer;
        return frame;
    }
    std::uint8_t* mutablePixels() const { return const_cast<std::uint8_t*>(pixels); }
};

// The monotonic clock in microseconds.
std::int64_t monotonicUs();

} // namespace quorix::platform
