#pragma once
// MD5 (HTTP Digest) and SHA-1 over OpenSSL, and the Digest nonce and check.
#include <cstddef>

struct evp_md_ctx_st;

namespace quorix::airplay {

struct md5_context_s {
    evp_md_ctx_st* ctx = nullptr;
};
struct sha1_context_s {
    evp_md_ctx_st* ctx = nullptr;
};

void md5_init(md5_context_s* context);
void md5_update(md5_context_s* context, const unsigned char* data, std::size_t length);
void md5_final(md5_context_s* context, unsigned char digest[16]);

void sha1_init(sha1_context_s* context);
void sha1_update(sha1_context_s* context, const unsigned char* data, std::size_t length);
void sha1_final(sha1_context_s* context, unsigned char digest[20]);

// 16 random bytes as 32 lower-case hexadecimal characters; `out` (of `size` bytes) is cleared
// and receives at most size - 1 characters (33 bytes hold the whole nonce).
void httpdigest_make_nonce(char* out, int size);

// HTTP Digest (RFC 2617, without qop): true when `authorization` carries username, realm, nonce,
// uri and response, realm/nonce/uri match exactly, and the response is right for `password`.
bool httpdigest_check_authorization(const char* realm, const char* password, const char* nonce, const char* method,
                                    const char* url, const char* authorization);

} // namespace quorix::airplay
