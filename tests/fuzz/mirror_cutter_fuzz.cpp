// A mirror stream (the receiver's TCP 51030) cut anywhere: the handler hands out units whose
// payload it owns in full, or refuses the stream.
#include "FuzzInput.h"

#include "receiver/airplay_handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quorix::airplay;

namespace {
void touch(const char*, const unsigned char* data, int length, int)
{
    if (length <= 0 || size_t(length) > DATA_MEMORY_LEN)
        std::abort();
    unsigned sum = data[0] + data[length - 1];
    (void)sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    static raop_callbacks_s callbacks = [] {
        raop_callbacks_s c;
        c.video_process_data = touch;
        return c;
    }();
    // One handler for the whole run: making its 2 MiB buffer cost far more than cutting an input.
    // Emptied before each input, it holds what a new connection's handler holds.
    static const std::unique_ptr<airplay_handler_s, void (*)(airplay_handler_s*)> handler(
        airplay_handler_create(&callbacks), airplay_handler_destroy);
    handler->data_length = 0;
    const bool direct = in.byte() & 1;
    for (const std::string_view read : quorix::fuzz::reads(in)) {
        int status = 0;
        if (direct) {
            // Reading straight into the handler's buffer, as the server does.
            size_t done = 0;
            while (done < read.size() && status == 0) {
                size_t space = 0;
                unsigned char* to = airplay_handler_space(handler.get(), &space);
                if (to == nullptr || space == 0)
                    std::abort();
                const size_t n = std::min(space, read.size() - done);
                std::memcpy(to, read.data() + done, n);
                status = airplay_handler_commit(handler.get(), "10.0.0.9", n);
                done += n;
            }
        } else {
            status = airplay_handler_data(handler.get(), "10.0.0.9",
                                          reinterpret_cast<const unsigned char*>(read.data()), int(read.size()));
        }
        if (status < 0)
            return 0;
        if (handler->data_length > DATA_MEMORY_LEN)
            std::abort();
    }
    return 0;
}
