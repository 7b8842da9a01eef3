/*
 * Holds text digests and the file-name-to-MIME lookup to fixed expected values. The digest tests
 * go from known results to the treatment of a zero character and to the hex form. The file-type
 * tests first check that the list of suffixes and the table agree, then look up whole file names.
 */
#include "base/ShareFileTypes.h"
#include "base/StringDigest.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quorix;

TEST(StringDigest, PublishedValues)
{
    EXPECT_EQ(digest::md5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest::sha1String(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digest::sha256String(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest::sha512String(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(digest::md5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest::sha1String("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(StringDigest, KeyedDigestsFollowRfc2202And4231)
{
    const QString data = "what do ya want for nothing?";
    EXPECT_EQ(digest::hmacSHA1StringWithKey(data, "Jefe"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(digest::hmacSHA256StringWithKey(data, "Jefe"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(digest::hmacSHA512StringWithKey(data, "Jefe"),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    // SHA-256 gives 32 bytes, so 64 hex digits, even with empty data and an empty key.
    EXPECT_EQ(digest::hmacSHA256StringWithKey("", "").size(), 64);
}

TEST(StringDigest, ZeroCharacterEndsThePlainDigestsOnly)
{
    // Joined from parts because a literal would end at the zero. The plain digests stop there and
    // see just "a"; the keyed ones also take in the "b".
    const QString withZero = QString("a") + QChar(0) + QString("b");
    EXPECT_EQ(digest::md5String(withZero), "0cc175b9c0f1b6a831c399e269772661"); // md5("a")
    EXPECT_EQ(digest::sha256String(withZero), digest::sha256String("a"));
    EXPECT_EQ(digest::sha1String(withZero), digest::sha1String("a"));
    EXPECT_EQ(digest::sha512String(withZero), digest::sha512String("a"));
    EXPECT_NE(digest::hmacSHA256StringWithKey(withZero, "k"), digest::hmacSHA256StringWithKey("a", "k"));
    // HMAC pads a short key with zero bytes, so "k" and "k" plus a zero would give the same
    // digest. The final "x" makes the keys really differ.
    const QString keyWithZero = QString("k") + QChar(0) + QString("x");
    EXPECT_NE(digest::hmacSHA1StringWithKey("a", keyWithZero), digest::hmacSHA1StringWithKey("a", "k"));
}

TEST(StringDigest, HexFormatting)
{
    // 0x00 and 0x0f show that each byte keeps its leading zero: 00, 0f, ab, ff become "000fabff".
    const unsigned char bytes[] = {0x00, 0x0f, 0xab, 0xff};
    EXPECT_EQ(digest::stringFromBytes(bytes, 4), "000fabff");
    EXPECT_EQ(digest::stringFromBytes(bytes, 0), "");
    // A negative length must give empty text and read nothing.
    EXPECT_EQ(digest::stringFromBytes(bytes, -3), "");
    for (const QString& s : {digest::sha512String("Upper Case"), digest::hmacSHA512StringWithKey("X", "Y")})
        EXPECT_EQ(s, s.toLower());
}

TEST(ShareFileTypes, ListAndTableAgree)
{
    const QStringList types = ShareFileTypes::getSupportedShareFileTypes();
    const auto table = ShareFileTypes::getAllMimeType();
    EXPECT_EQ(types.size(), 110);
    EXPECT_EQ(types.first(), "mp1");
    EXPECT_EQ(types.last(), "xlsx");
    // A set drops duplicates, so 110 here means no suffix is listed twice.
    EXPECT_EQ(QSet<QString>(types.begin(), types.end()).size(), 110);
    EXPECT_EQ(table.size(), 111);
    for (const QString& t : types)
        EXPECT_TRUE(table.contains("." + t)) << t.toStdString();
    // The default differs from the expected text, so a missing key fails too.
    EXPECT_EQ(table.value("*/*", "absent"), "");
}

TEST(ShareFileTypes, LookupByFileName)
{
    struct Case { const char* name; const char* mime; };
    const Case cases[] = {
        {"film.mkv", "video/*"},          {"a.aac", "audio/aac-adts"},      {"list.m3u", "application/x-mpegurl"},
        {"live.m3u8", "audio/x-mpegurl"}, {"x.mp2", "audio/x-mpeg"},        {"deck.pptx", "application/vnd.ms-powerpoint"},
        {"my.report.pdf", "application/pdf"}, {"a.tar.gz", "application/x-gzip"}, {"MOVIE.MP4", "*/*"},
        {"noextension", "*/*"},           {"a.unknown", "*/*"},             {"song.flac", "audio/cedara"},
        {"code.cpp", "text/plain"},       {"pic.jpg", "image/jpeg"},        {"clip.ts", "video/mp2ts"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareFileTypes::mimeTypeForFileName(c.name), c.mime) << c.name;
}
