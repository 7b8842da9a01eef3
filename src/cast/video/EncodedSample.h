#pragma once
// One picture as the H.264 encoder session hands it out.
#include <QByteArray>

#include <cstdint>

namespace quorix {

struct EncodedSample {
    QByteArray nalUnits; // the picture's NAL units, each behind a 4-byte big-endian length
    QByteArray sps;      // the session's parameter sets (without start codes or lengths)
    QByteArray pps;
    bool keyFrame = false;    // an IDR picture
    std::int64_t pts = 0;       // the picture's number in its session
    std::int64_t captureUs = 0; // when the source frame was captured (monotonic, µs); 0 if unknown

    // How long this picture spent in each stage after the grab (µs of the monotonic clock), for
    // measurements: the conversion to the encoder's planes, the encoder, the packing into units,
    // and the hand-over of the units to the receivers' sockets.
    struct StageTimes {
        std::int32_t convertUs = 0;
        std::int32_t encodeUs = 0;
        std::int32_t packUs = 0;
        std::int32_t sendUs = 0;
    };
    StageTimes stages;
};

} // namespace quorix
