#pragma once
// One input record of the receiver's remote-control link: 16 bytes on the wire, four big-endian
// 32-bit fields (type, value, and the sender's time stamp, which is kept but never interpreted).
#include <cstdint>

namespace quorix {

struct RemoteEvent {
    std::uint32_t type = 0;
    std::int32_t value = 0;
    std::uint32_t tv_sec = 0;
    std::uint32_t tv_nsec = 0;

    static constexpr int kSize = 16;
    static RemoteEvent decode(const char* bytes);
};

} // namespace quorix
