/*
 * Turns text into hexadecimal digests through OpenSSL. The public functions only pick the
 * algorithm; two helpers, one plain and one keyed, convert the text to UTF-8, compute the digest
 * into a stack buffer and pass the bytes on to be written as hex digits. If OpenSSL reports a
 * failure, the result is an empty string.
 */
#include "base/StringDigest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>


namespace quorix::digest {
namespace {

// Text holding "ab", a zero character and "cd" is cut to the two bytes of "ab"; text without a
// zero is kept whole.
QByteArray untilFirstZero(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype zero = utf8.indexOf('\0');
    if (zero >= 0)
        utf8.truncate(zero);
    return utf8;
}

QString hashOf(const EVP_MD* md, const QString& text)
{
    const QByteArray data = untilFirstZero(text);
    // EVP_MAX_MD_SIZE covers the largest digest OpenSSL offers; length then receives the bytes
    // really used, such as 16 for MD5, which become 32 digits.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Empty text is not a failure: it has a full-length digest, so an empty result means that the
    // call failed.
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &length, md, nullptr) != 1)
        return {};
    return stringFromBytes(out, int(length));
}

QString hmacOf(const EVP_MD* md, const QString& text, const QString& key)
{
    // Zero bytes are kept here, so untilFirstZero() must not be applied: it would change the keyed
    // digest of such text.
    const QByteArray data = text.toUtf8();
    const QByteArray k = key.toUtf8();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const char empty = 0; // OpenSSL wants a non-null key even when it is empty
    if (!HMAC(md, k.isEmpty() ? &empty : k.constData(), int(k.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out, &length))
        return {};
    return stringFromBytes(out, int(length));
}

} // namespace

QString md5String(const QString& text) { return hashOf(EVP_md5(), text); }
QString sha1String(const QString& text) { return hashOf(EVP_sha1(), text); }
QString sha256String(const QString& text) { return hashOf(EVP_sha256(), text); }
QString sha512String(const QString& text) { return hashOf(EVP_sha512(), text); }

QString hmacSHA1StringWithKey(const QString& text, const QString& key) { return hmacOf(EVP_sha1(), text, key); }
QString hmacSHA256StringWithKey(const QString& text, const QString& key) { return hmacOf(EVP_sha256(), text, key); }
QString hmacSHA512StringWithKey(const QString& text, const QString& key) { return hmacOf(EVP_sha512(), text, key); }

QString stringFromBytes(const unsigned char* bytes, int length)
{
    if (!bytes || length <= 0)
        return {};
    static const char digits[] = "0123456789abcdef";
    // The characters start out uninitialized, so the loop has to write all of them: two per byte,
    // high half first, so that 0xAF becomes "af" and 0x05 keeps its leading zero as "05".
    QString out(qsizetype(length) * 2, Qt::Uninitialized);
    QChar* p = out.data();
    for (int i = 0; i < length; ++i) {
        *p++ = QLatin1Char(digits[bytes[i] >> 4]);
        *p++ = QLatin1Char(digits[bytes[i] & 0xf]);
    }
    return out;
}

} // namespace quorix::digest
