/*
 * Encodes and decodes base64 with a caller-chosen alphabet, optional padding and optional skipping
 * of white space. base64_init checks the alphabet and builds the reverse table; the resulting
 * object is only read afterwards, so encode and decode keep no state between calls. Decoding first
 * normalises the text to padded groups of four, then turns each group into up to three bytes, with
 * a distinct negative code for most kinds of failure.
 */
#include "receiver/base64.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

namespace quorix::airplay {

// lookup is the inverse of charlist: it maps a character's byte value to 0..63, or to -1 when the
// character is not in the alphabet.
struct base64_s {
    char charlist[65];
    std::array<signed char, 256> lookup;
    bool use_padding;
    bool skip_spaces;
};

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
} // namespace

base64_s* base64_init(const char* charlist, int use_padding, int skip_spaces)
{
    if (charlist == nullptr)
        charlist = kStandard;
    // '=' is reserved for padding and line breaks for white space, so neither may stand for a
    // value. The length test also guarantees that the 65-byte copy below takes in the terminator.
    if (std::strlen(charlist) != 64 || std::strpbrk(charlist, "\r\n=") != nullptr)
        return nullptr;
    auto* b = new (std::nothrow) base64_s;
    if (b == nullptr)
        return nullptr;
    std::memcpy(b->charlist, charlist, 65);
    b->lookup.fill(-1);
    for (int i = 0; i < 64; ++i)
        b->lookup[static_cast<unsigned char>(charlist[i])] = static_cast<signed char>(i);
    b->use_padding = use_padding != 0;
    b->skip_spaces = skip_spaces != 0;
    return b;
}

void base64_destroy(base64_s* base64)
{
    delete base64;
}

// Counts the terminating zero, so it is one more than base64_encode returns. For 4 bytes, padded:
// (4 + 2) / 3 * 4 + 1 = 9; unpadded: 4 + 2 + 1 = 7.
int base64_encoded_length(const base64_s* b, int srclen)
{
    if (b->use_padding)
        return 1 + (srclen + 2) / 3 * 4;
    const int full = srclen / 3 * 4;
    const int rest = srclen % 3;
    return 1 + full + (rest ? rest + 1 : 0);
}

// dst must have room for base64_encoded_length bytes; no bound is checked here.
int base64_encode(const base64_s* b, char* dst, const unsigned char* src, int srclen)
{
    int out = 0;
    int i = 0;
    for (; i + 2 < srclen; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46, or "TWFu" in the standard alphabet.
        const unsigned v = (unsigned(src[i]) << 16) | (unsigned(src[i + 1]) << 8) | src[i + 2];
        dst[out++] = b->charlist[(v >> 18) & 63];
        dst[out++] = b->charlist[(v >> 12) & 63];
        dst[out++] = b->charlist[(v >> 6) & 63];
        dst[out++] = b->charlist[v & 63];
    }
    const int rest = srclen - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. A lone "M" is 0x4D0000, giving 19 and 16: "TQ", or
        // "TQ==" with padding.
        unsigned v = unsigned(src[i]) << 16;
        if (rest == 2)
            v |= unsigned(src[i + 1]) << 8;
        dst[out++] = b->charlist[(v >> 18) & 63];
        dst[out++] = b->charlist[(v >> 12) & 63];
        if (rest == 2)
            dst[out++] = b->charlist[(v >> 6) & 63];
        if (b->use_padding) {
            if (rest == 1)
                dst[out++] = '=';
            dst[out++] = '=';
        }
    }
    dst[out] = '\0';
    return out;
}

// Returns the byte count, or a negative code with *dst left null. On success the caller owns the
// new[] buffer, even for empty text, where the count is 0.
int base64_decode(const base64_s* b, unsigned char** dst, const char* src, int srclen)
{
    *dst = nullptr;
    if (src == nullptr || srclen < 0)
        return -1;
    std::string text;
    try {
        // The spare room lets the padding be added below, outside the try, without another
        // allocation.
        text.reserve(std::size_t(srclen) + 3);
        for (int i = 0; i < srclen; ++i)
            if (!b->skip_spaces || !isSpace(src[i]))
                text.push_back(src[i]);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!b->use_padding) {
        // Adding the absent padding lets one loop serve both modes. A remainder of 1 is refused
        // because a single character carries 6 bits, less than a byte.
        switch (text.size() % 4) {
        case 1:
            return -2;
        case 2:
            text.append("==");
            break;
        case 3:
            text.push_back('=');
            break;
        default:
            break;
        }
    }
    if (text.size() % 4 != 0)
        return -3;
    const std::size_t groups = text.size() / 4;
    auto* out = new (std::nothrow) unsigned char[groups * 3 + 1];
    if (out == nullptr)
        return -4;
    int length = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const char* q = text.data() + g * 4;
        // The first two characters supply the group's first byte, so neither can be padding.
        if (q[0] == '=' || q[1] == '=') {
            delete[] out;
            return -6;
        }
        int pad = 0;
        if (q[3] == '=') {
            // "TQ==" has pad 2 and yields one byte, "TWE=" has pad 1 and yields two. Padding is
            // accepted in the last group only.
            pad = q[2] == '=' ? 2 : 1;
            if (g + 1 != groups) {
                delete[] out;
                return -7;
            }
        } else if (q[2] == '=') {
            delete[] out;
            return -7;
        }
        unsigned v = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int d = b->lookup[static_cast<unsigned char>(q[k])];
            if (d < 0) {
                delete[] out;
                return -5;
            }
            // The shifts are 18, 12, 6 and 0, mirroring the encoder. Padded places stay zero, and
            // their bytes are not written out.
            v |= unsigned(d) << (18 - 6 * k);
        }
        out[length++] = static_cast<unsigned char>(v >> 16);
        if (pad < 2)
            out[length++] = static_cast<unsigned char>(v >> 8);
        if (pad < 1)
            out[length++] = static_cast<unsigned char>(v);
    }
    *dst = out;
    return length;
}

} // namespace quorix::airplay
