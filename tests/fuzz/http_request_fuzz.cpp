// Requests to the embedded receiver (RTSP and HTTP on its control port), pipelined and cut
// anywhere: the parser completes or refuses each message within its limits, and what it reports
// reads back safely.
#include "FuzzInput.h"

#include "receiver/http_request.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quorix::airplay;

namespace {
using Request = std::unique_ptr<http_request, void (*)(http_request*)>;
Request fresh() { return Request(http_request_init(), http_request_destroy); }

// Each string is walked to its terminator, so a missing one becomes a read past the end that a
// memory checker can catch.
void readBack(const http_request* r)
{
    (void)std::strlen(http_request_get_method(r));
    (void)std::strlen(http_request_get_url(r));
    (void)std::strlen(http_request_get_protocol(r));
    for (const char* name : {"CSeq", "Content-Length", "Authorization", "Content-Type"})
        if (const char* v = http_request_get_header(r, name))
            (void)std::strlen(v);
    int length = 0;
    const char* body = http_request_get_data(r, &length);
    if (length < 0 || size_t(length) > kHttpMaxBody || std::strlen(http_request_get_url(r)) > kHttpMaxUrl)
        std::abort();
    // The body is a counted block, so its length bounds the scan, and a null or empty one is
    // skipped.
    if (body != nullptr && length > 0)
        (void)std::memchr(body, 0x7f, size_t(length));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    Request request = fresh();
    for (std::string_view read : quorix::fuzz::reads(in)) {
        while (!read.empty()) {
            const int rest = http_request_add_data(request.get(), read.data(), int(read.size()));
            if (http_request_has_error(request.get())) {
                (void)http_request_get_error_name(request.get());
                // A refused message is a valid outcome; the rest of the input is dropped.
                return 0;
            }
            // Checked before the subtraction below, which would wrap if more were left over than
            // was given.
            if (rest < 0 || size_t(rest) > read.size())
                std::abort();
            // The unfinished request is kept, so the next read continues the same message.
            if (!http_request_is_complete(request.get()))
                break;
            readBack(request.get());
            // Keeps only the unconsumed tail: with 100 bytes read and a rest of 30, 70 go and 30
            // start the next request.
            read.remove_prefix(read.size() - size_t(rest));
            request = fresh();
        }
    }
    return 0;
}
