#pragma once
// One unit of a media stream: the 128-byte header stamped now, then the payload, in one buffer
// that goes out in one socket write.
#include "protocol/VideoPacketHeader.h"

#include <QByteArray>

#include <cstdint>

namespace quorix {

QByteArray makeMediaUnit(std::uint16_t type, const QByteArray& payload);
// A unit whose header is stamped now and whose `payloadLength` bytes of payload the caller fills in.
QByteArray allocateMediaUnit(std::uint16_t type, std::size_t payloadLength);
QByteArray makeMediaUnit(std::uint16_t type, const char* payload, qsizetype length);

} // namespace quorix
