#pragma once
// The picture size a sequence parameter set announces, read straight from its bits.
#include <QByteArray>

#include <optional>

namespace quorix::sim {

struct SpsSize {
    int width = 0;
    int height = 0;
};

// `nal` is one SPS NAL unit (header byte 0x67 first), without start code.
std::optional<SpsSize> parseSpsSize(const QByteArray& nal);

// The NAL units of an Annex-B buffer (start codes of 3 or 4 bytes), without their start codes.
QList<QByteArray> annexBUnits(const QByteArray& annexB);

} // namespace quorix::sim
