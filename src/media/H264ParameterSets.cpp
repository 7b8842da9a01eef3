/*
 * Reads just enough of an H.264 SPS and PPS to learn their ids and the cropped picture size. Both
 * readers check the NAL type, then walk a BitReader through the fields in bitstream order; an
 * unwanted field must still be read, because its length decides where the next one starts. Running
 * out of bits sets a flag that stays set and yields zeros, so the results count only after
 * failed() is tested.
 */
#include "media/H264ParameterSets.h"

#include <utility>
#include <vector>

namespace quorix {

namespace {

// Reads the bits of a NAL unit's payload with the emulation-prevention bytes (00 00 03) removed.
class BitReader {
public:
    BitReader(const uint8_t* nal, size_t length)
    {
        bytes_.reserve(length);
        int zeros = 0;
        for (size_t i = 1; i < length; ++i) { // after the header byte
            // Bytes 00 00 03 01 come out as 00 00 01. The zero run restarts after the dropped 03,
            // so a second 03 right behind it is kept as data.
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(nal[i]);
        }
    }
    bool failed() const { return failed_; }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    uint32_t bit()
    {
        if (pos_ >= bytes_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // Exp-Golomb code: n zeros, a one, then n more bits, worth 2^n - 1 plus those bits. 00101 has
    // n = 2 and gives 3 + 1 = 4. With n at most 31 the sum still fits 32 bits.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed_ && bit() == 0)
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        if (failed_)
            return 0;
        return ((1u << zeros) - 1) + bits(zeros);
    }
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// False when a delta_scale lies outside -128..127.
bool skipScalingList(BitReader& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (next != 0) {
            const int32_t delta = r.se();
            if (delta < -128 || delta > 127)
                return false;
            // The added 256 keeps the operand positive: last 8 with delta -10 gives 254. A result
            // of 0 ends the coded deltas, and the remaining entries read no bits.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

} // namespace

std::optional<H264SpsInfo> readH264Sps(const uint8_t* nal, size_t length)
{
    if (!nal || length < 4 || (nal[0] & 0x1f) != 7)
        return std::nullopt;
    BitReader r(nal, length);
    const uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    H264SpsInfo info;
    const uint32_t id = r.ue();
    if (id > 31)
        return std::nullopt;
    info.id = int(id);
    // Profiles outside the list below carry no chroma field and imply 4:2:0.
    uint32_t chroma = 1;
    bool separatePlanes = false;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83
        || profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134
        || profile == 135) {
        chroma = r.ue();
        if (chroma > 3)
            return std::nullopt;
        if (chroma == 3)
            separatePlanes = r.bit();
        if (r.ue() > 6 || r.ue() > 6) // bit depths
            return std::nullopt;
        r.bit(); // transform bypass
        if (r.bit()) {
            // Six 4x4 lists of 16 entries come first, then the 8x8 lists of 64: two, or six for
            // 4:4:4.
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (r.bit() && !skipScalingList(r, i < 6 ? 16 : 64))
                    return std::nullopt;
        }
    }
    if (r.ue() > 12) // log2_max_frame_num - 4
        return std::nullopt;
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12)
            return std::nullopt;
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return std::nullopt;
        for (uint32_t i = 0; i < cycle && !r.failed(); ++i)
            r.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    if (r.ue() > 16) // max_num_ref_frames
        return std::nullopt;
    r.bit();
    const uint64_t widthMbs = uint64_t(r.ue()) + 1;
    // One unit is a single macroblock row, or two when frameMbsOnly is false, hence the doubling
    // in the height.
    const uint64_t heightUnits = uint64_t(r.ue()) + 1;
    const bool frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit();
    r.bit(); // direct_8x8_inference
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bit()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    // Tested before the sizes are used, since zeros read past the end would pass for real fields.
    if (r.failed() || widthMbs > kMaxPictureSide / 16 || heightUnits > kMaxPictureSide / 16)
        return std::nullopt;
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const uint32_t cropUnitX = arrayType == 0 ? 1 : (chroma == 3 ? 1 : 2);
    const uint32_t cropUnitY = (arrayType == 0 ? 1 : (chroma == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
    // Each crop offset is below 2^32 and the coded size below 2^14: no sum or product here overflows.
    const int64_t width = int64_t(widthMbs) * 16 - int64_t(cropUnitX) * int64_t(cropLeft + cropRight);
    // Example: 68 units give 1088 lines; 4:2:0 frames with a bottom crop of 4 lose 2 * 4, leaving
    // 1080.
    const int64_t height = int64_t(heightUnits) * 16 * (frameMbsOnly ? 1 : 2) - int64_t(cropUnitY) * int64_t(cropTop + cropBottom);
    // The sizes are signed so that a crop larger than the picture ends up negative and is refused
    // here.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide
        || width * height > kMaxPicturePixels)
        return std::nullopt;
    info.width = int(width);
    info.height = int(height);
    return info;
}

std::optional<std::pair<int, int>> readH264PpsIds(const uint8_t* nal, size_t length)
{
    if (!nal || length < 2 || (nal[0] & 0x1f) != 8)
        return std::nullopt;
    BitReader r(nal, length);
    const uint32_t ppsId = r.ue();
    const uint32_t spsId = r.ue();
    if (r.failed() || ppsId > 255 || spsId > 31)
        return std::nullopt;
    return std::make_pair(int(ppsId), int(spsId));
}

} // namespace quorix
