// A receiver's request for another encoder size and rate (JSON in an OPTIONS reply): accepted
// values always lie within the bounds the encoder is given.
#include "protocol/RtspWire.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto [result, change] = rtsp::parseEncoderAttributeChange(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (result == rtsp::EncoderChangeResult::Ok
        && (change.width <= 0 || change.width > rtsp::kMaxEncoderSide || change.height <= 0
            || change.height > rtsp::kMaxEncoderSide || change.fps <= 0 || change.fps > rtsp::kMaxEncoderFps))
        std::abort();
    return 0;
}
