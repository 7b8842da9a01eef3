#pragma once
// The stage after the encoder: turns one encoded picture into the units of the screen stream.
// When the configuration block is due it goes first (type 0x100, the picture's parameter sets);
// the picture follows in Annex-B form as type 0x101, or head-scrambled as type 0x103 for a receiver
// that asked for it. Each unit (header and payload) is built in one buffer, the picture written
// straight into it from the encoder's output. A picture over the unit limit is not packed at all:
// every receiver's buffer would overrun.
#include "cast/video/FrameHeadScramble.h"
#include "cast/video/VideoUnitSink.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix {

struct EncodedSample;

class MediaUnitPacker {
public:
    struct Payload {
        std::uint16_t type = 0;
        QByteArray unit; // the 128-byte header, then the payload
        VideoUnit::Kind kind = VideoUnit::Kind::Frame;

        QByteArray payload() const;
    };
    struct Packed {
        std::vector<Payload> payloads; // in sending order
        bool oversized = false;        // dropped: `frameSize` is over the limit
        std::size_t frameSize = 0;
    };

    // `scramble`: the head scramble of a receiver that takes type 0x103, or none.
    MediaUnitPacker(std::optional<FrameHeadScramble> scramble, std::size_t maxPayload);

    Packed pack(const EncodedSample& sample, bool withConfiguration) const;

private:
    std::optional<FrameHeadScramble> scramble_;
    std::size_t maxPayload_;
};

} // namespace quorix
