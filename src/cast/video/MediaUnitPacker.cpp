/*
 * Works out the Annex-B length of an encoded picture first, tests it against the limit, and only
 * then allocates a unit and writes the picture in behind the header. No state is kept between
 * calls, so the caller decides when the configuration is due and has to remember that it was sent.
 */
#include "cast/video/MediaUnitPacker.h"

#include "cast/video/EncodedSample.h"
#include "cast/video/H264Packet.h"

#include "protocol/MediaUnit.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

// A limit above the header's own maximum is cut down to it, so a caller can lower the limit but
// not raise it.
MediaUnitPacker::MediaUnitPacker(std::optional<FrameHeadScramble> scramble, std::size_t maxPayload)
    : scramble_(std::move(scramble)), maxPayload_(std::min<std::size_t>(maxPayload, VideoPacketHeader::kMaxPayloadLength))
{
}

QByteArray MediaUnitPacker::Payload::payload() const
{
    // This is a copy of the bytes behind the header, and it is empty when the unit holds no more
    // than the header.
    return unit.mid(qsizetype(VideoPacketHeader::kSize));
}

MediaUnitPacker::Packed MediaUnitPacker::pack(const EncodedSample& sample, bool withConfiguration) const
{
    Packed packed;
    const auto* block = reinterpret_cast<const std::uint8_t*>(sample.nalUnits.constData());
    // Measured before anything is built, the configuration included: an oversized result carries
    // its size and no payloads at all.
    packed.frameSize = H264Packet::annexBLength(block, std::size_t(sample.nalUnits.size()));
    if (packed.frameSize > maxPayload_) {
        packed.oversized = true;
        return packed;
    }
    if (withConfiguration) {
        H264Packet configuration;
        configuration.packetizeSPS_PPS(sample);
        packed.payloads.push_back({VideoPacketHeader::ScreenConfiguration,
                                   makeMediaUnit(VideoPacketHeader::ScreenConfiguration, configuration.data()),
                                   VideoUnit::Kind::Configuration});
    }
    const VideoUnit::Kind kind = sample.keyFrame ? VideoUnit::Kind::KeyFrame : VideoUnit::Kind::Frame;
    const std::uint16_t type = scramble_ ? VideoPacketHeader::ScreenFrameScrambled : VideoPacketHeader::ScreenFrame;
    QByteArray unit = allocateMediaUnit(type, packed.frameSize);
    auto* frame = reinterpret_cast<std::uint8_t*>(unit.data()) + VideoPacketHeader::kSize;
    H264Packet::writeAnnexB(block, packed.frameSize, frame);
    // The scramble works on this unit's own copy of the frame.
    if (scramble_)
        scramble_->scrambleFrameHead(frame, packed.frameSize);
    packed.payloads.push_back({type, std::move(unit), kind});
    return packed;
}

} // namespace quorix
