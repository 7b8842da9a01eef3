// The embedded receiver's key file (PEM text of an RSA private key, read at start): the strict
// reader of its DER either refuses the text or gives a key that signs a challenge and decrypts a
// session key of its own size without reading out of bounds.
#include "receiver/rsakey.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quorix::airplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rsakey_s* key = rsakey_init_pem(text.c_str());
    if (key == nullptr)
        return 0;
    const unsigned char address[4] = {10, 0, 0, 2};
    const unsigned char hardware[6] = {1, 2, 3, 4, 5, 6};
    char signature[1024];
    (void)rsakey_sign(key, signature, sizeof signature, "AAECAwQFBgcICQoLDA0ODw", address, sizeof address, hardware,
                      sizeof hardware);
    unsigned char aes[16];
    (void)rsakey_decrypt(key, aes, sizeof aes, "AAECAwQFBgcICQoLDA0ODw");
    rsakey_destroy(key);
    return 0;
}
