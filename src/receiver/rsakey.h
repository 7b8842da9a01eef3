#pragma once
// The receiver's RSA private key: read from PKCS#1 PEM text, used to answer the peer's
// Apple-Challenge (PKCS#1 v1.5 signature block) and to open an ANNOUNCE key (RSAES-OAEP, SHA-1).
#include "receiver/base64.h"

struct evp_pkey_st;

namespace quorix::airplay {

struct rsakey_s {
    int key_bytes = 0; // modulus length without leading zero bytes (256 for 2048 bits)
    bool use_crt = false;
    evp_pkey_st* pkey = nullptr;
    base64_s* base64 = nullptr; // standard alphabet, no padding, no white-space skipping
};

// None when the armour is missing, the base64 or DER is malformed, the modulus or an exponent
// is missing, or the modulus exceeds 512 bytes.
rsakey_s* rsakey_init_pem(const char* pemstr);
void rsakey_destroy(rsakey_s* rsakey);

// 0, or -1 (output too small), -2 (challenge not base64), -3 (challenge, address and hardware
// address exceed key_bytes - 11), -4 (the key operation failed).
int rsakey_sign(rsakey_s* rsakey, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen);
// Message length, or -1 (no input or output), -2 (not base64, or longer than key_bytes),
// -3 (not a valid OAEP block), -5 (message longer than dstlen).
int rsakey_decrypt(rsakey_s* rsakey, unsigned char* dst, int dstlen, const char* b64input);
// Length, or -1 (no input, or not base64), -2 (longer than dstlen).
int rsakey_parseiv(rsakey_s* rsakey, unsigned char* dst, int dstlen, const char* b64input);

} // namespace quorix::airplay
