/*
 * Encodes a cursor position as a fixed-size datagram and converts a screen coordinate to the
 * reference space it is sent in.
 */
#include "dormant/protocol/CursorDatagram.h"

#include <cmath>
#include <limits>

namespace quorix::cursor_datagram {

namespace {
void putLE32(char* out, std::int32_t v)
{
    const auto u = std::uint32_t(v);
    out[0] = char(u & 0xFF);
    out[1] = char((u >> 8) & 0xFF);
    out[2] = char((u >> 16) & 0xFF);
    out[3] = char((u >> 24) & 0xFF);
}
} // namespace

QByteArray build(bool visible, std::int32_t x, std::int32_t y)
{
    QByteArray d(kSize, '\0');
    d[0] = char(0x29);
    d[1] = char(0x29);
    d[4] = visible ? 1 : 0;
    putLE32(d.data() + 8, x);
    putLE32(d.data() + 12, y);
    return d;
}

std::int32_t scale(double position, double screenSide, int referenceSide)
{
    if (!(screenSide > 0) || !std::isfinite(position))
        return 0;
    // Position 720 on a side of 1440 with reference 1920 gives 960.5, hence 960.
    const float v = float(position * double(referenceSide) / screenSide + 0.5);
    // Keeps the cast defined: values outside the 32-bit range give 0.
    if (!(std::fabs(v) < 2147483520.0f))
        return 0;
    return std::int32_t(v); // truncates towards zero
}

} // namespace quorix::cursor_datagram
