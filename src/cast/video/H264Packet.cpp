/*
 * Rewrites length-prefixed NAL units as Annex-B data and joins parameter sets into one block.
 * annexBLength() measures how much of a block can be walked, and writeAnnexB() copies that much
 * and replaces the prefixes; packetizeAVC() runs the two in turn. writeAnnexB() does not check the
 * lengths it reads, so its `length` must come from annexBLength() on the same block.
 */
#include "cast/video/H264Packet.h"

#include "base/Log.h"
#include "cast/video/EncodedSample.h"

#include <cstring>

namespace quorix {

namespace {
constexpr char kStartCode[4] = {0, 0, 0, 1};
}

H264Packet::H264Packet(const EncodedSample& sample)
{
    packetizeAVC(reinterpret_cast<const std::uint8_t*>(sample.nalUnits.constData()), std::size_t(sample.nalUnits.size()));
}

namespace {
std::uint32_t lengthAt(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
} // namespace

std::size_t H264Packet::annexBLength(const std::uint8_t* block, std::size_t total)
{
    if (block == nullptr)
        return 0;
    std::size_t offset = 0;
    // Units of 10 and 5 bytes make a total of 23 and move the offset from 0 to 14 to 23. Were the
    // second length 6, the walk would stop at 14.
    while (offset + 4 < total) {
        const std::uint32_t length = lengthAt(block + offset);
        // Summed in 64 bits so that a huge length cannot wrap where size_t has 32.
        if (std::uint64_t(offset) + 4 + length > total)
            break;
        offset += 4 + length;
    }
    if (offset != total)
        QX_LOGW("bufferoffset ==== {}  totalLen {}", offset, total);
    return offset;
}

void H264Packet::writeAnnexB(const std::uint8_t* block, std::size_t length, std::uint8_t* out)
{
    if (length == 0)
        return;
    std::memcpy(out, block, length);
    for (std::size_t offset = 0; offset + 4 <= length;) {
        // The length must be read before the start code overwrites it, or the next unit could not
        // be found.
        const std::uint32_t nal = lengthAt(out + offset);
        std::memcpy(out + offset, kStartCode, 4);
        offset += 4 + nal;
    }
}

void H264Packet::packetizeAVC(const std::uint8_t* block, std::size_t total)
{
    data_ = QByteArray();
    const std::size_t length = annexBLength(block, total);
    if (length == 0)
        return;
    // Can stay uninitialised because writeAnnexB() fills all `length` bytes.
    data_ = QByteArray(qsizetype(length), Qt::Uninitialized);
    writeAnnexB(block, length, reinterpret_cast<std::uint8_t*>(data_.data()));
}

void H264Packet::packetizeSPS_PPS(const QByteArray& sps, const QByteArray& pps)
{
    data_ = QByteArray();
    if (sps.isEmpty() || pps.isEmpty())
        return;
    data_.reserve(8 + sps.size() + pps.size());
    data_.append(kStartCode, 4).append(sps).append(kStartCode, 4).append(pps);
}

void H264Packet::packetizeSPS_PPS(const EncodedSample& sample)
{
    packetizeSPS_PPS(sample.sps, sample.pps);
}

} // namespace quorix
