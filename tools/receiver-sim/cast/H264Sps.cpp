/*
 * Reads the picture size out of an H.264 sequence parameter set and cuts an Annex B byte stream
 * into its units. A unit from annexBUnits(), which carries no start code, is what parseSpsSize()
 * expects. The parser strips the escape bytes, then walks the fields in order with a bit reader;
 * as their lengths vary, even unused fields must be read to reach the size. Reading past the end
 * sets a lasting flag, tested before a size is returned.
 */
#include "H264Sps.h"

#include <QList>

#include <cstdint>

namespace quorix::sim {

namespace {

class BitReader {
public:
    explicit BitReader(QByteArray rbsp) : bytes_(std::move(rbsp)) {}
    bool failed() const { return failed_; }
    // Takes the highest bit of each byte first. Past the end it returns 0 and marks the failure,
    // so callers need not test every read.
    uint32_t bit()
    {
        if (pos_ >= qsizetype(bytes_.size()) * 8) {
            failed_ = true;
            return 0;
        }
        const uint32_t b = (uint8_t(bytes_[pos_ / 8]) >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n--)
            v = (v << 1) | bit();
        return v;
    }
    // Unsigned Exp-Golomb: as many bits follow the first 1 as zeros came before it. 00101 has two
    // zeros, then 01, giving 3 + 1 = 4. More than 31 zeros would not fit in 32 bits and count as
    // failure.
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0 && !failed_) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    QByteArray bytes_;
    qsizetype pos_ = 0;
    bool failed_ = false;
};

// Drops the 3 that an encoder puts after two zero bytes, so 00 00 03 01 becomes 00 00 01. Left in,
// it would shift every later field by eight bits.
QByteArray withoutEmulationPrevention(const QByteArray& nal)
{
    QByteArray out;
    out.reserve(nal.size());
    int zeros = 0;
    for (char c : nal) {
        if (zeros >= 2 && uint8_t(c) == 3) {
            zeros = 0;
            continue;
        }
        zeros = (c == 0) ? zeros + 1 : 0;
        out += c;
    }
    return out;
}

// The values are not kept, but must be followed: once `next` reaches 0 the list holds no further
// deltas. A first delta of -8 makes 8 into 0 and ends the reading there.
void skipScalingList(BitReader& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

} // namespace

std::optional<SpsSize> parseSpsSize(const QByteArray& nal)
{
    if (nal.size() < 4 || (uint8_t(nal[0]) & 0x1f) != 7)
        return std::nullopt;
    BitReader r(withoutEmulationPrevention(nal.mid(1)));
    const uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    uint32_t chroma = 1;
    switch (profile) {
    // Only these profiles carry the chroma format, bit depths and scaling lists; for others chroma
    // stays 1, meaning 4:2:0.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = r.ue();
        if (chroma == 3)
            r.bit();
        r.ue();
        r.ue();
        r.bit();
        if (r.bit()) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.bit())
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
        break;
    default:
        break;
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const uint32_t n = r.ue();
        // The count comes from the data and can be huge, so the loop also ends when the bits run
        // out.
        for (uint32_t i = 0; i < n && !r.failed(); ++i)
            r.se();
    }
    r.ue();  // max_num_ref_frames
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    const uint32_t wMbs = r.ue() + 1;
    const uint32_t hMapUnits = r.ue() + 1;
    const uint32_t frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit();
    r.bit(); // direct_8x8_inference_flag
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (r.bit()) {
        cl = r.ue();
        cr = r.ue();
        ct = r.ue();
        cb = r.ue();
    }
    if (r.failed())
        return std::nullopt;
    const uint32_t subW = (chroma == 1 || chroma == 2) ? 2 : 1;
    const uint32_t subH = chroma == 1 ? 2 : 1;
    // Crop offsets count chroma samples, not pixels, and double again when the picture is coded in
    // fields. With 4:2:0 frames, 68 map units give 1088 lines, and a bottom crop of 4 removes 2 *
    // 4, leaving 1080.
    const uint32_t cropX = chroma == 0 ? 1 : subW;
    const uint32_t cropY = (chroma == 0 ? 1 : subH) * (2 - frameMbsOnly);
    SpsSize s;
    s.width = int(wMbs * 16 - cropX * (cl + cr));
    s.height = int((2 - frameMbsOnly) * hMapUnits * 16 - cropY * (ct + cb));
    if (s.width <= 0 || s.height <= 0)
        return std::nullopt;
    return s;
}

// Bytes before the first start code are dropped, and input without one gives an empty list.
QList<QByteArray> annexBUnits(const QByteArray& b)
{
    QList<QByteArray> units;
    qsizetype i = 0;
    qsizetype start = -1;
    while (i + 2 < b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start >= 0) {
                qsizetype end = i;
                // A four-byte start code begins with an extra zero that would otherwise end up on
                // the unit before it: 67 AA 00 00 00 01 yields 67 AA.
                if (end > start && b[end - 1] == 0)
                    --end;
                units.push_back(b.mid(start, end - start));
            }
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it and runs to the end of the data.
    if (start >= 0 && start < b.size())
        units.push_back(b.mid(start));
    return units;
}

} // namespace quorix::sim
