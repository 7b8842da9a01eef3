#pragma once
// Helpers shared by the fuzz targets: cutting one input into the reads a socket might deliver, and
// taking small choices off the front of an input. Everything depends only on the input's bytes, so
// the same input always takes the same path.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorix::fuzz {

// Reads the input off the front: choices first, the rest as data.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return size_ ? (--size_, *data_++) : 0; }
    uint16_t u16() { return uint16_t(byte() << 8 | byte()); }
    uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
    // Up to `n` bytes as text.
    std::string_view take(size_t n)
    {
        n = n < size_ ? n : size_;
        std::string_view out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::string_view rest() { return take(size_); }
    size_t left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// The rest of the input cut into consecutive reads, as the network may cut a stream. One byte
// chooses the cutting: whole, byte by byte, or pieces of sizes from a small generator it seeds.
inline std::vector<std::string_view> reads(Input& in)
{
    const uint8_t how = in.byte();
    const std::string_view all = in.rest();
    std::vector<std::string_view> out;
    if (how < 64) {
        out.push_back(all);
        return out;
    }
    uint32_t state = how * 2654435761u + 1;
    const size_t most = how < 96 ? 1 : 1 + (how & 63) * 4;
    for (size_t at = 0; at < all.size();) {
        state = state * 1664525u + 1013904223u;
        const size_t n = 1 + (state >> 16) % most;
        out.push_back(all.substr(at, n));
        at += n;
    }
    return out;
}

} // namespace quorix::fuzz
