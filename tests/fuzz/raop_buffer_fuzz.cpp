// The audio reorder buffer fed RTP packets from a peer in any order, with flushes and reads in
// between: every chunk it hands out lies within its slot.
#include "FuzzInput.h"

#include "base/FdkAac.h"
#include "receiver/raop_buffer.h"
#include "receiver/raop_callbacks.h"

#include <cstdlib>
#include <memory>
#include <string>

using namespace quorix::airplay;

// The AAC-ELD library stays loaded between runs: each buffer of the third kind opens it again, and
// loading and unloading it for every input cost more than the buffer's work.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto fdk = quorix::FdkAac::load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const int kinds[] = {AUDIO_KIND_PLAIN, AUDIO_KIND_AAC_ELD, AUDIO_KIND_PCM};
    std::unique_ptr<raop_buffer_s, void (*)(raop_buffer_s*)> buffer(raop_buffer_init(nullptr, kinds[in.byte() % 3]),
                                                                     raop_buffer_destroy);
    if (!buffer)
        return 0;
    while (in.left() > 0) {
        const uint8_t op = in.byte();
        switch (op % 4) {
        case 0:
        case 1: { // a packet: its length, then its bytes
            const std::string packet(in.take(in.u16() % 600));
            (void)raop_buffer_queue(buffer.get(), reinterpret_cast<const unsigned char*>(packet.data()),
                                    int(packet.size()), op & 4);
            break;
        }
        case 2: {
            int length = -1;
            const void* pcm = raop_buffer_dequeue(buffer.get(), &length, op & 4);
            if (length < 0 || length > RAOP_PCM_CAPACITY || (pcm == nullptr && length != 0))
                std::abort();
            if (pcm != nullptr && length > 0) {
                unsigned sum = 0;
                for (int i = 0; i < length; ++i)
                    sum += static_cast<const unsigned char*>(pcm)[i];
                (void)sum;
            }
            break;
        }
        default:
            raop_buffer_flush(buffer.get(), int(in.u32() % 70000) - 2000);
            break;
        }
    }
    return 0;
}
