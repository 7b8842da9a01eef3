/*
 * Builds a unit in a single allocation: allocateMediaUnit() sizes the buffer and encodes the
 * header, and makeMediaUnit() copies the payload in behind it.
 */
#include "protocol/MediaUnit.h"

#include <cstring>

namespace quorix {

QByteArray allocateMediaUnit(std::uint16_t type, std::size_t payloadLength)
{
    // The buffer is not zeroed, so the payload bytes are undefined until written.
    QByteArray unit(qsizetype(VideoPacketHeader::kSize + payloadLength), Qt::Uninitialized);
    VideoPacketHeader::forPayload(type, std::uint32_t(payloadLength)).encode(reinterpret_cast<std::uint8_t*>(unit.data()));
    return unit;
}

QByteArray makeMediaUnit(std::uint16_t type, const char* payload, qsizetype length)
{
    QByteArray unit = allocateMediaUnit(type, std::size_t(length));
    if (length > 0)
        std::memcpy(unit.data() + VideoPacketHeader::kSize, payload, size_t(length));
    return unit;
}

QByteArray makeMediaUnit(std::uint16_t type, const QByteArray& payload)
{
    return makeMediaUnit(type, payload.constData(), payload.size());
}

} // namespace quorix
