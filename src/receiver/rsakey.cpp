#include "receiver/rsakey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorix::airplay {
namespace {

constexpr std::string_view kBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END RSA PRIVATE KEY-----";
constexpr std::size_t kMaxModulus = 512;

using Bytes = std::vector<unsigned char>;

struct Decoded {
    unsigned char* data = nullptr;
    int length = 0;
    ~Decoded() { delete[] data; }
};

// A strict walk over the DER of an RSAPrivateKey: SEQUENCE (two-byte long-form length equal to
// the rest), then INTEGERs in short, one-byte or two-byte long form.
class DerReader {
public:
    DerReader(const unsigned char* data, std::size_t length) : p_(data), end_(data + length) {}

    bool sequence()
    {
        if (end_ - p_ < 4 || p_[0] != 0x30 || p_[1] != 0x82)
            return false;
        const std::size_t len = (std::size_t(p_[2]) << 8) | p_[3];
        p_ += 4;
        return std::size_t(end_ - p_) == len;
    }

    // nullopt at the end of the data; an empty vector for a malformed INTEGER (walk stops).
    std::optional<Bytes> integer()
    {
        if (p_ >= end_ || failed_)
            return std::nullopt;
        if (end_ - p_ < 2 || p_[0] != 0x02)
            return failWith();
        std::size_t len = p_[1];
        p_ += 2;
        if (len == 0x81) {
            if (end_ - p_ < 1)
                return failWith();
            len = p_[0];
            p_ += 1;
        } else if (len == 0x82) {
            if (end_ - p_ < 2)
                return failWith();
            len = (std::size_t(p_[0]) << 8) | p_[1];
            p_ += 2;
        } else if (len >= 0x80) {
            return failWith();
        }
        if (len == 0 || std::size_t(end_ - p_) < len)
            return failWith();
        Bytes value(p_, p_ + len);
        p_ += len;
        return value;
    }

    bool failed() const { return failed_; }

private:
    std::optional<Bytes> failWith()
    {
        failed_ = true;
        return std::nullopt;
    }
    const unsigned char* p_;
    const unsigned char* end_;
    bool failed_ = false;
};

Bytes stripLeadingZeros(const Bytes& b)
{
    std::size_t i = 0;
    while (i < b.size() && b[i] == 0)
        ++i;
    return Bytes(b.begin() + std::ptrdiff_t(i), b.end());
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn toBn(const Bytes& b)
{
    return Bn(BN_bin2bn(b.data(), int(b.size()), nullptr));
}

EVP_PKEY* buildKey(const std::array<std::optional<Bytes>, 8>& parts, bool crt)
{
    static constexpr const char* kNames[8] = {
        OSSL_PKEY_PARAM_RSA_N,        OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1,  OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    };
    std::vector<Bn> numbers;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld == nullptr)
        return nullptr;
    bool ok = true;
    for (int i = 0; i < (crt ? 8 : 3) && ok; ++i) {
        numbers.push_back(toBn(*parts[std::size_t(i)]));
        ok = numbers.back() && OSSL_PARAM_BLD_push_BN(bld, kNames[i], numbers.back().get());
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (params == nullptr)
        return nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) <= 0)
        pkey = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return pkey;
}

} // namespace

rsakey_s* rsakey_init_pem(const char* pemstr)
{
    if (pemstr == nullptr)
        return nullptr;
    const std::string_view pem(pemstr);
    const auto begin = pem.find(kBegin);
    if (begin == std::string_view::npos)
        return nullptr;
    const auto bodyStart = begin + kBegin.size();
    const auto end = pem.find(kEnd, bodyStart);
    if (end == std::string_view::npos)
        return nullptr;

    base64_s* armour = base64_init(nullptr, 1, 1);
    if (armour == nullptr)
        return nullptr;
    Decoded der;
    der.length = base64_decode(armour, &der.data, pem.data() + bodyStart, int(end - bodyStart));
    base64_destroy(armour);
    if (der.length <= 0)
        return nullptr;

    DerReader reader(der.data, std::size_t(der.length));
    if (!reader.sequence())
        return nullptr;
    const auto version = reader.integer();
    if (!version || version->size() != 1 || version->front() != 0)
        return nullptr;
    std::array<std::optional<Bytes>, 8> parts;
    for (auto& part : parts)
        part = reader.integer();
    if (reader.failed() || !parts[0] || !parts[1] || !parts[2])
        return nullptr;
    const Bytes modulus = stripLeadingZeros(*parts[0]);
    if (modulus.empty() || modulus.size() > kMaxModulus)
        return nullptr;
    bool crt = true;
    for (std::size_t i = 3; i < 8; ++i)
        crt = crt && parts[i].has_value();

    EVP_PKEY* pkey = buildKey(parts, crt);
    if (pkey == nullptr)
        return nullptr;
    auto* key = new rsakey_s;
    key->key_bytes = int(modulus.size());
    key->use_crt = crt;
    key->pkey = pkey;
    key->base64 = base64_init(nullptr, 0, 0);
    return key;
}

void rsakey_destroy(rsakey_s* key)
{
    if (key == nullptr)
        return;
    EVP_PKEY_free(key->pkey);
    base64_destroy(key->base64);
    delete key;
}

int rsakey_sign(rsakey_s* key, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen)
{
    if (dst == nullptr || dstlen < base64_encoded_length(key->base64, key->key_bytes))
        return -1;
    if (b64digest == nullptr)
        return -2;
    Decoded challenge;
    challenge.length = base64_decode(key->base64, &challenge.data, b64digest, int(std::strlen(b64digest)));
    if (challenge.length < 0)
        return -2;
    if (ipaddrlen < 0 || hwaddrlen < 0 || challenge.length + ipaddrlen + hwaddrlen > key->key_bytes - 11)
        return -3;

    Bytes message(challenge.data, challenge.data + challenge.length);
    message.insert(message.end(), ipaddr, ipaddr + ipaddrlen);
    message.insert(message.end(), hwaddr, hwaddr + hwaddrlen);
    if (message.size() < 32)
        message.resize(32, 0);

    // PKCS#1 v1.5 block type 1 around the message, then the private-key operation.
    Bytes signature(std::size_t(EVP_PKEY_get_size(key->pkey)));
    std::size_t siglen = signature.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->pkey, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_sign(ctx, signature.data(), &siglen, message.data(), message.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || siglen < std::size_t(key->key_bytes))
        return -4;
    base64_encode(key->base64, dst, signature.data() + (siglen - std::size_t(key->key_bytes)), key->key_bytes);
    return 0;
}

int rsakey_decrypt(rsakey_s* key, unsigned char* dst, int dstlen, const char* b64input)
{
    if (dst == nullptr || b64input == nullptr)
        return -1;
    Decoded input;
    input.length = base64_decode(key->base64, &input.data, b64input, int(std::strlen(b64input)));
    if (input.length < 0 || input.length > key->key_bytes)
        return -2;
    // Right-aligned in a block of the modulus size.
    Bytes block(std::size_t(key->key_bytes), 0);
    std::memcpy(block.data() + (block.size() - std::size_t(input.length)), input.data, std::size_t(input.length));

    Bytes message(std::size_t(EVP_PKEY_get_size(key->pkey)));
    std::size_t outlen = message.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->pkey, nullptr);
    const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
        && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0
        && EVP_PKEY_decrypt(ctx, message.data(), &outlen, block.data(), block.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return -3;
    if (outlen > std::size_t(dstlen))
        return -5;
    std::memcpy(dst, message.data(), outlen);
    return int(outlen);
}

int rsakey_parseiv(rsakey_s* key, unsigned char* dst, int dstlen, const char* b64input)
{
    if (dst == nullptr || b64input == nullptr)
        return -1;
    Decoded iv;
    iv.length = base64_decode(key->base64, &iv.data, b64input, int(std::strlen(b64input)));
    if (iv.length < 0)
        return -1;
    if (iv.length > dstlen)
        return -2;
    std::memcpy(dst, iv.data, std::size_t(iv.length));
    return iv.length;
}

} // namespace quorix::airplay
