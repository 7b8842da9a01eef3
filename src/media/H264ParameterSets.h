#pragma once
// What a decoder needs to know of a stream's parameter sets before it makes a session: whether the
// SPS and PPS can be read, and the picture size the SPS gives (cropping applied). Every value read
// is checked against the range the standard allows before it is used; a value outside it makes the
// parameter set unreadable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorix {

// The largest picture taken from a peer: a side over 8192 pixels, or more than 36 megapixels in all,
// is refused.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = 36'000'000;

struct H264SpsInfo {
    int id = 0;
    int width = 0;
    int height = 0;
};

// The SPS NAL unit (with its header byte, without a start code or length). None when it is not an
// SPS, is cut short, holds a value out of its range, or gives no usable size (see above).
std::optional<H264SpsInfo> readH264Sps(const uint8_t* nal, size_t length);
// The PPS NAL unit's own id and the id of the SPS it refers to; none when it cannot be read.
std::optional<std::pair<int, int>> readH264PpsIds(const uint8_t* nal, size_t length);

} // namespace quorix
