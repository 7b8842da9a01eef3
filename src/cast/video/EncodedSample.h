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
};

} // namespace quorix
