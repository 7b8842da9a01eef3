#pragma once
// Turns the encoder's output into the payloads of the screen stream: an encoded picture (NAL units
// each behind a 4-byte big-endian length) becomes an Annex-B frame, and the picture's parameter
// sets become the codec-configuration block.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace quorix {

struct EncodedSample;

class H264Packet {
public:
    H264Packet() = default;
    // A packet holding the sample's Annex-B frame.
    explicit H264Packet(const EncodedSample& sample);

    // Replaces `data` with the Annex-B form of a block of length-prefixed NAL units. The walk stops
    // at a length that runs past the end; what came before stays, and the mismatch is logged.
    void packetizeAVC(const std::uint8_t* block, std::size_t total);
    // The same in two steps, for a caller that writes the frame into a buffer of its own: the length
    // of the Annex-B form (what the walk takes; a mismatch is logged), then that form written to
    // `out` (which must hold `length` bytes). A start code is as long as the length it replaces.
    static std::size_t annexBLength(const std::uint8_t* block, std::size_t total);
    static void writeAnnexB(const std::uint8_t* block, std::size_t length, std::uint8_t* out);
    // Replaces `data` with 00 00 00 01 SPS 00 00 00 01 PPS, or leaves it empty when either is missing.
    void packetizeSPS_PPS(const QByteArray& sps, const QByteArray& pps);
    void packetizeSPS_PPS(const EncodedSample& sample);

    const QByteArray& data() const { return data_; }
    QByteArray takeData() { return std::move(data_); }

private:
    QByteArray data_;
};

} // namespace quorix
