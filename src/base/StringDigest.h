#pragma once
// Digests of a string's text as lower-case hexadecimal strings. The plain digests read the UTF-8
// text up to its first zero byte; the keyed digests (HMAC) read the whole text and the whole key.
#include <QString>

namespace quorix::digest {

QString md5String(const QString& text);    // 32 hex digits
QString sha1String(const QString& text);   // 40
QString sha256String(const QString& text); // 64
QString sha512String(const QString& text); // 128

QString hmacSHA1StringWithKey(const QString& text, const QString& key);   // 40
QString hmacSHA256StringWithKey(const QString& text, const QString& key); // 64
QString hmacSHA512StringWithKey(const QString& text, const QString& key); // 128

// Two lower-case hex digits per byte; a count of zero or less gives "".
QString stringFromBytes(const unsigned char* bytes, int length);

} // namespace quorix::digest
