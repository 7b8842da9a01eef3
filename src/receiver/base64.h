#pragma once
// Base64 with a chosen alphabet, optional "=" padding and optional white-space stripping.
// Decoding a text without padding adds the missing "=" first.
namespace quorix::airplay {

struct base64_s;

// `charlist` null: the standard alphabet. Refused (null) when the alphabet is not 64 characters
// or holds CR, LF or "=".
base64_s* base64_init(const char* charlist, int use_padding, int skip_spaces);
void base64_destroy(base64_s* base64);
// Characters needed for `srclen` bytes, plus one for the terminating zero.
int base64_encoded_length(const base64_s* base64, int srclen);
// Writes the text and a zero into `dst` (base64_encoded_length bytes); returns the text length.
int base64_encode(const base64_s* base64, char* dst, const unsigned char* src, int srclen);
// Decodes into a new buffer (free with delete[]); returns the byte count, or a negative code:
// -1/-4 no memory, -2 length 1 modulo 4 (unpadded coder), -3 not a multiple of 4, -5 a character
// outside the alphabet, -6 "=" in the first two places of a group, -7 length and padding differ.
int base64_decode(const base64_s* base64, unsigned char** dst, const char* src, int srclen);

} // namespace quorix::airplay
