#include "cast/video/MediaUnitPacker.h"

#include "cast/video/EncodedSample.h"
#include "cast/video/H264Packet.h"

#include "protocol/VideoPacketHeader.h"

namespace quorix {

MediaUnitPacker::MediaUnitPacker(std::optional<FrameHeadScramble> scramble, std::size_t maxPayload)
    : scramble_(std::move(scramble)), maxPayload_(std::min<std::size_t>(maxPayload, VideoPacketHeader::kMaxPayloadLength))
{
}

MediaUnitPacker::Packed MediaUnitPacker::pack(const EncodedSample& sample, bool withConfiguration) const
{
    Packed packed;
    H264Packet frame(sample);
    packed.frameSize = std::size_t(frame.data().size());
    if (packed.frameSize > maxPayload_) {
        packed.oversized = true;
        return packed;
    }
    if (withConfiguration) {
        H264Packet configuration;
        configuration.packetizeSPS_PPS(sample);
        packed.payloads.push_back({VideoPacketHeader::ScreenConfiguration, configuration.takeData(), VideoUnit::Kind::Configuration});
    }
    const VideoUnit::Kind kind = sample.keyFrame ? VideoUnit::Kind::KeyFrame : VideoUnit::Kind::Frame;
    if (scramble_) {
        QByteArray bytes = frame.takeData();
        scramble_->scrambleFrameHead(reinterpret_cast<std::uint8_t*>(bytes.data()), std::size_t(bytes.size()));
        packed.payloads.push_back({VideoPacketHeader::ScreenFrameScrambled, std::move(bytes), kind});
    } else {
        packed.payloads.push_back({VideoPacketHeader::ScreenFrame, frame.takeData(), kind});
    }
    return packed;
}

} // namespace quorix
