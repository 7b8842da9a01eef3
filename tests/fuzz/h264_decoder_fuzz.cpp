// The screen decoder's front end fed a peer's units: codec configuration blocks and frames in any
// order. The parameter sets of a block are read, checked against each other and made into the
// decoder's configuration record, a session is opened from it, and the frames are decoded.
// Whatever the units hold, every picture handed on has the size of a real picture, and nothing
// crashes.
#include "FuzzInput.h"
#include "FuzzQuietLog.h"

#include "media/H264Decoder.h"
#include "platform/testing/FakeTiming.h"

#include <cstdlib>

namespace {

struct Pictures : quorix::H264DecoderDelegate {
    void h264Decoder(const quorix::DecodedPicture& picture) override
    {
        if (picture.width() <= 0 || picture.height() <= 0 || picture.width() > 16384 || picture.height() > 16384)
            std::abort();
    }
};

} // namespace

// Each unit: a kind byte (bit 0 set: a configuration block), a 2-byte length, then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    quorix::test::FakeTiming timing;
    Pictures pictures;
    quorix::H264Decoder decoder(quorix::H264Decoder::Options{}, timing.timing());
    decoder.setDelegate(&pictures);
    while (in.left() > 0) {
        const uint8_t kind = in.byte();
        const std::string_view unit = in.take(in.u16());
        decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(unit.data()), int32_t(unit.size()),
                                (kind & 1) ? 0 : 1, "10.0.0.9");
        timing.runUntilIdle(); // the pictures reach the delegate
    }
    decoder.destroy();
    timing.runUntilIdle();
    return 0;
}
