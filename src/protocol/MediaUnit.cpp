#include "protocol/MediaUnit.h"

#include <cstring>

namespace quorix {

QByteArray makeMediaUnit(std::uint16_t type, const char* payload, qsizetype length)
{
    QByteArray unit(qsizetype(VideoPacketHeader::kSize) + length, Qt::Uninitialized);
    auto* out = reinterpret_cast<std::uint8_t*>(unit.data());
    VideoPacketHeader::forPayload(type, std::uint32_t(length)).encode(out);
    if (length > 0)
        std::memcpy(out + VideoPacketHeader::kSize, payload, size_t(length));
    return unit;
}

QByteArray makeMediaUnit(std::uint16_t type, const QByteArray& payload)
{
    return makeMediaUnit(type, payload.constData(), payload.size());
}

} // namespace quorix
