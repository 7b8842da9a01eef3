// The reverse-cast stream as a receiver may send it, cut into reads anywhere: every unit handed on
// has a payload within the limit and a known type, and the receive buffer stays bounded.
#include "FuzzInput.h"

#include "preview/ReverseCastReassembly.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    quorix::ReverseCastReassembly reassembly;
    using R = quorix::ReverseCastReassembly;
    reassembly.onVideo = [](const uint8_t* p, int32_t n, int32_t type) {
        if (!p || n <= 0 || n > R::kMaxPayload)
            std::abort();
        if (type != R::kScreenConfig && type != R::kScreenFrame && type != R::kCameraConfig && type != R::kCameraFrame)
            std::abort();
        volatile uint8_t touch = p[0] ^ p[n - 1];
        (void)touch;
    };
    reassembly.onAudio = [](const uint8_t* p, int32_t n, int32_t kind) {
        if (!p || n <= 0 || n > R::kMaxPayload || kind != R::kSoundKind)
            std::abort();
    };
    for (const std::string_view read : quorix::fuzz::reads(in)) {
        reassembly.handleMessage(reinterpret_cast<const uint8_t*>(read.data()), read.size());
        if (reassembly.buffered() >= R::kMaxBuffer)
            std::abort();
    }
    return 0;
}
