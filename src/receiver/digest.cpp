/*
 * Wraps OpenSSL's EVP digests in init, update and final calls for MD5 and SHA-1, and builds the
 * HTTP Digest nonce and check on the MD5 part. A context owns its EVP state from init until final,
 * which frees it, so an init without its final leaks. The check splits the header into quoted
 * values, compares them with what the server expects and recomputes the response from the
 * password. The caller has to keep the nonce and pass it back to the check.
 */
#include "receiver/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::airplay {
namespace {

template <typename Context>
void digestInit(Context* c, const EVP_MD* md)
{
    c->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c->ctx, md, nullptr);
}

// Frees the state and clears the pointer, so the context needs a new init before more data can be
// added.
template <typename Context>
void digestFinal(Context* c, unsigned char* out)
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(c->ctx, out, &n);
    EVP_MD_CTX_free(c->ctx);
    c->ctx = nullptr;
}

std::string hex(const unsigned char* bytes, std::size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = kDigits[bytes[i] >> 4];
        s[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return s;
}

std::string md5Hex(std::string_view text)
{
    md5_context_s c;
    md5_init(&c);
    md5_update(&c, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char d[16];
    md5_final(&c, d);
    return hex(d, sizeof d);
}

std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The quoted value of a part `key="value"`, or nothing.
std::optional<std::string_view> quotedValue(std::string_view part, std::string_view key)
{
    // The size test guarantees room for two separate quotes. With the key uri= the part uri="*"
    // has 7 characters and yields the 1 character at position 5.
    if (part.size() < key.size() + 2 || part.substr(0, key.size()) != key || part[key.size()] != '"'
        || part.back() != '"')
        return std::nullopt;
    return part.substr(key.size() + 1, part.size() - key.size() - 2);
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both; its running time does not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void md5_init(md5_context_s* c) { digestInit(c, EVP_md5()); }
void md5_update(md5_context_s* c, const unsigned char* d, std::size_t n) { EVP_DigestUpdate(c->ctx, d, n); }
void md5_final(md5_context_s* c, unsigned char digest[16]) { digestFinal(c, digest); }
void sha1_init(sha1_context_s* c) { digestInit(c, EVP_sha1()); }
void sha1_update(sha1_context_s* c, const unsigned char* d, std::size_t n) { EVP_DigestUpdate(c->ctx, d, n); }
void sha1_final(sha1_context_s* c, unsigned char digest[20]) { digestFinal(c, digest); }

void httpdigest_make_nonce(char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    std::memset(out, 0, std::size_t(size));
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return; // an empty nonce never matches a header
    // Copies at most size - 1 characters, so a zero from the memset stays at the end: size 17
    // keeps 16 of the 32 digits.
    const std::string text = hex(random, sizeof random);
    std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), std::size_t(size - 1)));
}

bool httpdigest_check_authorization(const char* realm, const char* password, const char* nonce, const char* method,
                                    const char* url, const char* authorization)
{
    if (authorization == nullptr || realm == nullptr || password == nullptr || nonce == nullptr || method == nullptr
        || url == nullptr)
        return false;
    std::string_view header(authorization);
    if (header.substr(0, 6) != "Digest")
        return false;
    header.remove_prefix(6);

    std::optional<std::string_view> username, gotRealm, gotNonce, uri, response;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view part = trimSpaces(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        // Parts that do not end in a quote, such as algorithm=MD5, are ignored. If a key appears
        // twice, the last value counts.
        if (part.empty() || part.back() != '"')
            continue;
        if (auto v = quotedValue(part, "username="))
            username = v;
        else if (auto v = quotedValue(part, "realm="))
            gotRealm = v;
        else if (auto v = quotedValue(part, "nonce="))
            gotNonce = v;
        else if (auto v = quotedValue(part, "uri="))
            uri = v;
        else if (auto v = quotedValue(part, "response="))
            response = v;
    }
    if (!username || !gotRealm || !gotNonce || !uri || !response)
        return false;
    // The empty nonce left by a failed httpdigest_make_nonce is refused here, even if the header
    // carries an empty one too.
    if (*gotRealm != realm || *uri != url || *nonce == '\0' || !constantTimeEqual(*gotNonce, nonce))
        return false;

    // The response is MD5(ha1:nonce:ha2) over the hexadecimal texts. hex writes lower-case digits,
    // so a response in upper case does not match.
    const std::string ha1 = md5Hex(std::string(*username) + ":" + realm + ":" + password);
    const std::string ha2 = md5Hex(std::string(method) + ":" + std::string(*uri));
    const std::string expected = md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return constantTimeEqual(expected, *response);
}

} // namespace quorix::airplay
