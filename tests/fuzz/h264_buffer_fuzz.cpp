// Annex-B data of configuration blocks and frames, as a peer may send them: every packet the
// splitter delivers is whole NAL units behind lengths that add up to the packet, and nothing waits
// for the next frame.
#include "FuzzInput.h"

#include "media/H264DecoderBuffer.h"
#include "media/H264ParameterSets.h"

#include <cstdlib>

namespace {

struct Check : quorix::H264DecoderBufferDelegate {
    void decoderBuffer(quorix::H264DecoderBuffer&, const uint8_t* p, size_t n, int type) override
    {
        if (type < 0 || type > 31)
            std::abort();
        size_t at = 0;
        while (at < n) {
            if (n - at < 4)
                std::abort();
            const size_t len = size_t(p[at]) << 24 | size_t(p[at + 1]) << 16 | size_t(p[at + 2]) << 8 | p[at + 3];
            if (len == 0 || len > n - at - 4)
                std::abort();
            // The parameter-set readers take whatever a peer sends.
            (void)quorix::readH264Sps(p + at + 4, len);
            (void)quorix::readH264PpsIds(p + at + 4, len);
            at += 4 + len;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    Check check;
    quorix::H264DecoderBuffer buffer;
    buffer.setDelegate(&check);
    for (const std::string_view unit : quorix::fuzz::reads(in)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(unit.data());
        if (!unit.empty() && (bytes[0] & 0x80))
            buffer.pushFirstFrameData(bytes + 1, unit.size() - 1);
        else
            buffer.pushNotFirstFrameData(bytes, unit.size());
        if (buffer.pendingPictureBytes() != 0)
            std::abort();
    }
    return 0;
}
