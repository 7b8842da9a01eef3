#include "cast/video/H264Packet.h"

#include "base/Log.h"
#include "cast/video/EncodedSample.h"

namespace quorix {

namespace {
constexpr char kStartCode[4] = {0, 0, 0, 1};
}

H264Packet::H264Packet(const EncodedSample& sample)
{
    packetizeAVC(reinterpret_cast<const std::uint8_t*>(sample.nalUnits.constData()), std::size_t(sample.nalUnits.size()));
}

void H264Packet::packetizeAVC(const std::uint8_t* block, std::size_t total)
{
    data_ = QByteArray();
    if (block == nullptr)
        return;
    data_.reserve(qsizetype(total));
    std::size_t offset = 0;
    while (offset + 4 < total) {
        const std::uint32_t length = std::uint32_t(block[offset]) << 24 | std::uint32_t(block[offset + 1]) << 16
                                   | std::uint32_t(block[offset + 2]) << 8 | std::uint32_t(block[offset + 3]);
        if (std::uint64_t(offset) + 4 + length > total)
            break;
        data_.append(kStartCode, 4);
        data_.append(reinterpret_cast<const char*>(block + offset + 4), qsizetype(length));
        offset += 4 + length;
    }
    if (offset != total)
        QX_LOGW("bufferoffset ==== {}  totalLen {}", offset, total);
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
