/*
 * Decides whether a detached signature over a package's bytes verifies against a PEM public key.
 * Both public functions end in verifyBytes, which turns the outcome into a SignatureCheck, so a
 * caller gets a readable reason instead of an OpenSSL error code. The file variant maps the
 * package and keeps the mapping until the verdict is in. The OpenSSL objects sit in unique_ptr
 * holders, so the early returns release them.
 */
#include "update/PackageSignature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace quorix::update {
namespace {

constexpr qsizetype kMaxSignature = 16 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> readPublicKey(const QByteArray& pem)
{
    // The BIO reads the PEM bytes in place without copying them, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

SignatureCheck verifyBytes(const unsigned char* data, size_t size, const QByteArray& signature, const QByteArray& publicKeyPem)
{
    if (publicKeyPem.trimmed().isEmpty())
        return {false, QStringLiteral("no publisher key is set (QuorixUpdatePublicKey): every package is refused")};
    if (signature.isEmpty() || signature.size() > kMaxSignature)
        return {false, QStringLiteral("the package carries no usable signature")};
    auto key = readPublicKey(publicKeyPem);
    if (!key)
        return {false, QStringLiteral("the publisher key is not a PEM public key")};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        return {false, QStringLiteral("no memory for the signature check")};
    // Set by EVP_DigestVerifyInit and owned by ctx, so it is not freed here.
    EVP_PKEY_CTX* pctx = nullptr;
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type == EVP_PKEY_ED25519) {
        // Ed25519 does its own hashing, so the digest argument must be null.
        if (EVP_DigestVerifyInit(ctx.get(), &pctx, nullptr, nullptr, key.get()) != 1)
            return {false, QStringLiteral("the Ed25519 check could not start")};
    } else if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        // The init call reports success as 1, the setters as any positive value, hence the two
        // kinds of test. The salt length is recovered from the signature itself.
        if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1
            || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0
            || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) <= 0
            || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) <= 0)
            return {false, QStringLiteral("the RSA-PSS check could not start")};
    } else {
        return {false, QStringLiteral("the publisher key is neither Ed25519 nor RSA")};
    }
    // Returns 1 for a match, 0 for a mismatch and other values for errors; whatever is not 1
    // counts as a refusal.
    const int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                         size_t(signature.size()), data, size);
    if (verdict != 1)
        return {false, QStringLiteral("the package's signature does not match the publisher key")};
    return {true, {}};
}

} // namespace

SignatureCheck verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem)
{
    return verifyBytes(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), signature, publicKeyPem);
}

SignatureCheck verifyPackageSignature(const QString& packagePath, const QByteArray& signature, const QByteArray& publicKeyPem)
{
    // A missing key is reported before the file is touched. The null data is not read, because
    // verifyBytes returns on the same test.
    if (publicKeyPem.trimmed().isEmpty())
        return verifyBytes(nullptr, 0, signature, publicKeyPem);
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("the package %1 cannot be read").arg(packagePath)};
    // A mapping of zero bytes fails, so an empty file is checked as a valid pointer with length 0.
    if (file.size() == 0)
        return verifyBytes(reinterpret_cast<const unsigned char*>(""), 0, signature, publicKeyPem);
    // Ed25519 signs the whole message in one pass: the file is mapped, not copied.
    uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return {false, QStringLiteral("the package %1 cannot be mapped").arg(packagePath)};
    SignatureCheck check = verifyBytes(bytes, size_t(file.size()), signature, publicKeyPem);
    file.unmap(bytes);
    return check;
}

} // namespace quorix::update
