#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the datagram of the
// cursor position sender the client once had (src/dormant/CMakeLists.txt).
//
// The cursor position datagram: 32 bytes, 0x29 0x29, two zero bytes, the visibility byte (1 shown,
// 0 hidden), three zero bytes, x and y as signed 32-bit little-endian, sixteen zero bytes. The
// position is in a 1920 x 1080 space, y counted from the bottom.
#include <QByteArray>

#include <cstdint>

namespace quorix::cursor_datagram {

inline constexpr int kSize = 32;
inline constexpr int kReferenceWidth = 1920;
inline constexpr int kReferenceHeight = 1080;

QByteArray build(bool visible, std::int32_t x, std::int32_t y);

// A coordinate of `position` points on a screen side of `screenSide` points, in a side of
// `referenceSide`: position x reference / side + 0.5, narrowed to single precision, then truncated
// towards zero (positions off the screen give values below 0 or above the side; none for a
// screen side of 0 or a value beyond 32 bits).
std::int32_t scale(double position, double screenSide, int referenceSide);

} // namespace quorix::cursor_datagram
