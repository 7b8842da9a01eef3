// Base64 rules, the RSA key (PEM reading, challenge answer, OAEP), Digest, and the key file.
#include "AirPlayTestSender.h"
#include "base/UserDefaults.h"
#include "receiver/base64.h"
#include "receiver/digest.h"
#include "receiver/logger.h"
#include "receiver/ReceiverKeyStore.h"
#include "receiver/rsakey.h"
#include "TestSupport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

using namespace quorix::airplay;
using quorix::airplay::test::testKeyPem;

namespace {

std::string b64(const unsigned char* data, int n, bool pad)
{
    base64_s* coder = base64_init(nullptr, pad, 0);
    std::string out(std::size_t(base64_encoded_length(coder, n)), '\0');
    base64_encode(coder, out.data(), data, n);
    base64_destroy(coder);
    out.resize(std::strlen(out.c_str()));
    return out;
}

int decodedLength(const char* text, bool pad, bool skip)
{
    base64_s* coder = base64_init(nullptr, pad, skip);
    unsigned char* out = nullptr;
    const int n = base64_decode(coder, &out, text, int(std::strlen(text)));
    delete[] out;
    base64_destroy(coder);
    return n;
}

EVP_PKEY* publicKeyOf(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return pkey;
}

// s^e mod n: what the peer does with the public key.
std::vector<unsigned char> openSignature(EVP_PKEY* pkey, const std::vector<unsigned char>& sig)
{
    std::vector<unsigned char> out(sig.size());
    std::size_t outlen = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    const int ok = EVP_PKEY_encrypt(ctx, out.data(), &outlen, sig.data(), sig.size());
    EVP_PKEY_CTX_free(ctx);
    return ok > 0 ? out : std::vector<unsigned char> {};
}

std::vector<unsigned char> decodeB64(const std::string& text)
{
    base64_s* coder = base64_init(nullptr, 0, 0);
    unsigned char* raw = nullptr;
    const int n = base64_decode(coder, &raw, text.data(), int(text.size()));
    base64_destroy(coder);
    std::vector<unsigned char> out;
    if (n > 0)
        out.assign(raw, raw + n);
    delete[] raw;
    return out;
}

std::string rewrap(const std::string& pem, int width, const char* eol)
{
    const auto b = pem.find('\n') + 1;
    const auto e = pem.find("-----END");
    std::string body;
    for (char c : pem.substr(b, e - b))
        if (c != '\n')
            body.push_back(c);
    std::string out = pem.substr(0, b - 1) + eol;
    for (std::size_t i = 0; i < body.size(); i += std::size_t(width))
        out += body.substr(i, std::size_t(width)) + eol;
    return out + pem.substr(e);
}

} // namespace

TEST(Base64, EncodesWithAndWithoutPadding)
{
    const unsigned char data[] = "foobar";
    const struct {
        int n;
        const char* padded;
        const char* bare;
    } cases[] = { { 0, "", "" }, { 1, "Zg==", "Zg" }, { 2, "Zm8=", "Zm8" }, { 3, "Zm9v", "Zm9v" }, { 6, "Zm9vYmFy", "Zm9vYmFy" } };
    for (const auto& c : cases) {
        EXPECT_EQ(b64(data, c.n, true), c.padded);
        EXPECT_EQ(b64(data, c.n, false), c.bare);
    }
    base64_s* bare = base64_init(nullptr, 0, 0);
    EXPECT_EQ(base64_encoded_length(bare, 256), 343);
    base64_destroy(bare);
}

TEST(Base64, DecodingRulesAndErrorCodes)
{
    EXPECT_EQ(decodedLength("Zm9vYg", false, false), 4) << "missing padding is added";
    EXPECT_EQ(decodedLength("Zm9vYg==", false, false), 4);
    EXPECT_EQ(decodedLength("Zm9vY", false, false), -2);
    EXPECT_EQ(decodedLength("Zm9vYg", true, false), -3);
    EXPECT_EQ(decodedLength("Zm9v!g==", true, false), -5);
    EXPECT_EQ(decodedLength("=m9v", true, false), -6);
    EXPECT_EQ(decodedLength("Zm=v", true, false), -7);
    EXPECT_EQ(decodedLength("Zm9v\r\nYg==", true, true), 4);
    EXPECT_EQ(decodedLength("Zm9v Yg=", true, false), -5);
    EXPECT_EQ(base64_init("short", 0, 0), nullptr);
    EXPECT_EQ(base64_init("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=", 0, 0), nullptr);
}

TEST(RsaKey, ReadsThePemHoweverItsLinesAreBroken)
{
    const std::string& pem = testKeyPem();
    ASSERT_FALSE(pem.empty());
    for (const auto& variant : { pem, rewrap(pem, 64, "\r\n"), rewrap(pem, 76, "\n") }) {
        rsakey_s* key = rsakey_init_pem(variant.c_str());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->key_bytes, 256);
        EXPECT_TRUE(key->use_crt);
        rsakey_destroy(key);
    }
    EXPECT_EQ(rsakey_init_pem("no armour here"), nullptr);
    std::string broken = pem;
    broken[broken.find('\n') + 10] = '!';
    EXPECT_EQ(rsakey_init_pem(broken.c_str()), nullptr);
    std::string truncated = pem.substr(0, pem.find('\n') + 200) + "\n-----END RSA PRIVATE KEY-----\n";
    EXPECT_EQ(rsakey_init_pem(truncated.c_str()), nullptr);
}

TEST(RsaKey, OnlyVersionZeroKeysAreRead)
{
    // The DER starts 30 82 LL LL 02 01 00: a sequence, then the version INTEGER, which must be 0.
    const std::string& pem = testKeyPem();
    const auto b = pem.find('\n') + 1;
    const auto e = pem.find("-----END");
    std::string body;
    for (char c : pem.substr(b, e - b))
        if (c != '\n' && c != '\r')
            body.push_back(c);
    std::vector<unsigned char> der = decodeB64(body);
    ASSERT_GT(der.size(), 7u);
    ASSERT_EQ(der[4], 0x02);
    ASSERT_EQ(der[5], 0x01);
    ASSERT_EQ(der[6], 0x00);
    for (const unsigned char version : {0x01, 0x02, 0xff}) {
        der[6] = version;
        const std::string other = pem.substr(0, b) + b64(der.data(), int(der.size()), true) + "\n" + pem.substr(e);
        EXPECT_EQ(rsakey_init_pem(other.c_str()), nullptr) << "version " << int(version);
    }
}

TEST(RsaKey, ChallengeAnswerOpensToTheSignedBlock)
{
    const std::string& pem = testKeyPem();
    rsakey_s* key = rsakey_init_pem(pem.c_str());
    ASSERT_NE(key, nullptr);
    EVP_PKEY* pub = publicKeyOf(pem);
    ASSERT_NE(pub, nullptr);
    const unsigned char challenge[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    const unsigned char ip[4] = { 127, 0, 0, 1 };
    const unsigned char hw[6] = { 0x02, 0x51, 0x04, 0x05, 0x10, 0x30 };

    std::string answers[2];
    for (int padded = 0; padded < 2; ++padded) {
        char out[400];
        ASSERT_EQ(rsakey_sign(key, out, sizeof out, b64(challenge, 16, padded).c_str(), ip, 4, hw, 6), 0);
        answers[padded] = out;
        EXPECT_EQ(answers[padded].size(), 342u);
        EXPECT_EQ(answers[padded].find('='), std::string::npos);
    }
    EXPECT_EQ(answers[0], answers[1]) << "padded and unpadded challenges answer alike";

    const auto block = openSignature(pub, decodeB64(answers[0]));
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    const std::size_t messageAt = 256 - 32;
    for (std::size_t i = 2; i < messageAt - 1; ++i)
        ASSERT_EQ(block[i], 0xFF) << i;
    EXPECT_EQ(block[messageAt - 1], 0x00);
    std::vector<unsigned char> expected(challenge, challenge + 16);
    expected.insert(expected.end(), ip, ip + 4);
    expected.insert(expected.end(), hw, hw + 6);
    expected.resize(32, 0);
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + std::ptrdiff_t(messageAt), block.end()), expected);

    char small[100];
    EXPECT_EQ(rsakey_sign(key, small, sizeof small, "AAAA", ip, 4, hw, 6), -1);
    char out[400];
    EXPECT_EQ(rsakey_sign(key, out, sizeof out, "not base64!", ip, 4, hw, 6), -2);
    const std::vector<unsigned char> huge(250, 7);
    EXPECT_EQ(rsakey_sign(key, out, sizeof out, b64(huge.data(), 250, false).c_str(), ip, 4, hw, 6), -3);
    EVP_PKEY_free(pub);
    rsakey_destroy(key);
}

TEST(RsaKey, DecryptsAnOaepKeyAndParsesTheIv)
{
    const std::string& pem = testKeyPem();
    rsakey_s* key = rsakey_init_pem(pem.c_str());
    EVP_PKEY* pub = publicKeyOf(pem);
    const unsigned char aes[16] = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6 };
    std::vector<unsigned char> enc(256);
    std::size_t enclen = enc.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
    ASSERT_GT(EVP_PKEY_encrypt(ctx, enc.data(), &enclen, aes, sizeof aes), 0);
    EVP_PKEY_CTX_free(ctx);

    unsigned char out[16];
    EXPECT_EQ(rsakey_decrypt(key, out, sizeof out, b64(enc.data(), int(enclen), false).c_str()), 16);
    EXPECT_EQ(std::memcmp(out, aes, 16), 0);
    unsigned char tiny[8];
    EXPECT_EQ(rsakey_decrypt(key, tiny, sizeof tiny, b64(enc.data(), int(enclen), false).c_str()), -5);
    EXPECT_EQ(rsakey_decrypt(key, out, sizeof out, nullptr), -1);
    EXPECT_EQ(rsakey_decrypt(key, out, sizeof out, "@@@@"), -2);

    unsigned char iv[16];
    EXPECT_EQ(rsakey_parseiv(key, iv, sizeof iv, b64(aes, 16, false).c_str()), 16);
    EXPECT_EQ(rsakey_parseiv(key, iv, 8, b64(aes, 16, false).c_str()), -2);
    EXPECT_EQ(rsakey_parseiv(key, iv, sizeof iv, nullptr), -1);
    EVP_PKEY_free(pub);
    rsakey_destroy(key);
}

TEST(HttpDigest, ChecksTheResponseForTheExpectedRealmNonceAndUri)
{
    char nonce[33];
    httpdigest_make_nonce(nonce, sizeof nonce);
    EXPECT_EQ(std::strlen(nonce), 32u);
    EXPECT_EQ(std::strspn(nonce, "0123456789abcdef"), 32u);
    char other[33];
    httpdigest_make_nonce(other, sizeof other);
    EXPECT_STRNE(nonce, other) << "nonces are random";

    auto md5hex = [](const std::string& s) {
        md5_context_s c;
        md5_init(&c);
        md5_update(&c, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        unsigned char d[16];
        md5_final(&c, d);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return std::string(hex);
    };
    auto header = [&](const std::string& uri, const std::string& password) {
        const std::string response = md5hex(md5hex("user:airplay:" + password) + ":" + nonce + ":" + md5hex("SETUP:" + uri));
        return "Digest username=\"user\", realm=\"airplay\", nonce=\"" + std::string(nonce) + "\", uri=\"" + uri
            + "\", response=\"" + response + "\"";
    };
    EXPECT_TRUE(httpdigest_check_authorization("airplay", "secret", nonce, "SETUP", "rtsp://h/1",
                                               header("rtsp://h/1", "secret").c_str()));
    EXPECT_FALSE(httpdigest_check_authorization("airplay", "secret", nonce, "SETUP", "rtsp://h/1",
                                                header("rtsp://h/2", "secret").c_str()))
        << "a response computed for a wrong uri fails";
    EXPECT_FALSE(httpdigest_check_authorization("airplay", "secret", nonce, "SETUP", "rtsp://h/1",
                                                header("rtsp://h/1", "guess").c_str()));
    EXPECT_FALSE(httpdigest_check_authorization("airplay", "secret", other, "SETUP", "rtsp://h/1",
                                                header("rtsp://h/1", "secret").c_str()));
    EXPECT_FALSE(httpdigest_check_authorization("airplay", "secret", nonce, "SETUP", "rtsp://h/1", "Basic abc"));
    EXPECT_FALSE(httpdigest_check_authorization("airplay", "secret", nonce, "SETUP", "rtsp://h/1", nullptr));
}

TEST(ReceiverKeyStore, MakesAPrivateKeyFileOnceAndKeepsIt)
{
    const QString path = QDir(quorix::test::isolatedRoot()).filePath("keys/receiver.pem");
    const std::string first = ReceiverKeyStore::loadOrCreatePem(path);
    ASSERT_NE(first.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReceiverKeyStore::loadOrCreatePem(path), first) << "made once, then read";

    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_EQ(ReceiverKeyStore::loadOrCreatePem(path), first);
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a key file open to others is narrowed";

    quorix::UserDefaults::standard().setValue(kReceiverKeyPathKey, path);
    EXPECT_EQ(ReceiverKeyStore::keyPath(), path);
    quorix::UserDefaults::standard().remove(kReceiverKeyPathKey);
}

TEST(ReceiverKeyStore, AKeyPathThatIsASymbolicLinkIsNeitherFollowedNorNarrowed)
{
    const QString dir = QDir(quorix::test::isolatedRoot()).filePath("keys-link");
    QDir().mkpath(dir);
    const QString other = QDir(dir).filePath("someone-elses.txt");
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a key\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0644), 0);
    const QString link = QDir(dir).filePath("receiver.pem");
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(link).constData()), 0);

    EXPECT_TRUE(ReceiverKeyStore::loadOrCreatePem(link).empty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target keeps its mode";
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it is, no key is written through it";
}

TEST(ReceiverKeyStore, HardwareAddressSetting)
{
    const auto parsed = ReceiverKeyStore::parseHardwareAddress("0a:1B:2c:3D:4e:5F");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)[1], 0x1B);
    for (const char* bad : { "", "0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e:5f:60", "0a:1b:2c:3d:4e:zz", "a:1b:2c:3d:4e:5f" })
        EXPECT_FALSE(ReceiverKeyStore::parseHardwareAddress(bad).has_value()) << bad;
    quorix::UserDefaults::standard().setValue(kReceiverHardwareAddressKey, "garbage");
    EXPECT_EQ(ReceiverKeyStore::hardwareAddress(),
              *ReceiverKeyStore::parseHardwareAddress(kReceiverHardwareAddressDefault));
    quorix::UserDefaults::standard().remove(kReceiverHardwareAddressKey);
}

TEST(Logger, LevelsCallbackAndLengthCap)
{
    logger_s* logger = logger_init();
    std::vector<std::pair<int, std::string>> seen;
    logger_set_callback(
        logger, [](void* ctx, int level, const char* text) {
            static_cast<std::vector<std::pair<int, std::string>>*>(ctx)->emplace_back(level, text);
        },
        &seen);
    logger_log(logger, LOGGER_INFO, "hidden at the default level {}", 4);
    logger_log(logger, LOGGER_WARNING, "shown {}", 1.5);
    logger_set_level(logger, LOGGER_DEBUG);
    logger_log(logger, LOGGER_DEBUG, "{}", std::string(5000, 'x'));
    logger_destroy(logger);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<int, std::string>(4, "shown 1.5")));
    EXPECT_EQ(seen[1].second.size(), 4094u);
}
