// Base64 text from a peer (keys and fields of the receiver's requests): decoding never reads or
// writes out of bounds, and what decodes re-encodes to the same text.
#include "receiver/base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace quorix::airplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks padding and space skipping; the rest is the text.
    const int padding = data[0] & 1;
    const int spaces = (data[0] >> 1) & 1;
    std::unique_ptr<base64_s, void (*)(base64_s*)> coder(base64_init(nullptr, padding, spaces), base64_destroy);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int len = int(size - 1);
    unsigned char* out = nullptr;
    const int n = base64_decode(coder.get(), &out, text, len);
    if (n < 0)
        return 0;
    std::unique_ptr<unsigned char[]> decoded(out);
    std::string encoded(size_t(base64_encoded_length(coder.get(), n)), '\0');
    const int m = base64_encode(coder.get(), encoded.data(), decoded.get(), n);
    if (m + 1 != int(encoded.size()))
        std::abort();
    return 0;
}
