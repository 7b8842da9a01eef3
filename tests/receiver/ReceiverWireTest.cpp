// The receiver library on loopback, driven by the test sender from the wire format: RTSP
// requests and replies, SETUP of both stream types, mirror units, RTP audio, FLUSH, TEARDOWN,
// connection limits and the peer checks.
#include "AirPlayTestSender.h"
#include "base/Log.h"
#include "receiver/base64.h"
#include "receiver/digest.h"
#include "receiver/raop.h"
#include "receiver/ReceiverKeyStore.h"
#include "receiver/tcpserver.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quorix::airplay;
using namespace quorix::airplay::test;
using namespace std::chrono_literals;

namespace {

// The device's six-byte hardware address given to raop_start. It comes back inside the signed
// challenge answer, where the test compares it byte for byte.
constexpr unsigned char kHw[6] = { 0x02, 0x51, 0x04, 0x05, 0x10, 0x30 };
const std::string kJack = "connected; type=analog";
// Replies are compared as raw text, so the order and spacing of these methods matter as much as
// their names.
const std::string kPublic = "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER";

// Everything the callbacks saw, one text per call, in order.
class Recorder {
public:
    // Called from the servers' threads while the test thread waits or reads. Event and payload are
    // added under one lock, and an event without data adds an empty payload, so both vectors keep
    // matching indexes.
    void add(std::string event, Bytes payload = {})
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        payloads_.push_back(std::move(payload));
        cv_.notify_all();
    }
    // Waits until `count` events start with `prefix`.
    bool waitCount(const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout = 3000ms)
    {
        std::unique_lock lock(mutex_);
        // The count covers the whole test, not just events after this call, so an event that came
        // before the wait is not missed. Returns false if the time-out passes first.
        return cv_.wait_for(lock, timeout, [&] { return countLocked(prefix) >= count; });
    }
    // Matches the start of the text only, so a short prefix takes in more than one kind of event:
    // "video" counts units as well as video_setup and video_close.
    std::size_t count(const std::string& prefix)
    {
        std::lock_guard lock(mutex_);
        return countLocked(prefix);
    }
    std::vector<std::string> with(const std::string& prefix)
    {
        // Copies the matches under the lock, so the caller can read them while the servers keep
        // adding events.
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // Gives the payloads of the matching events in the order they came, using the index shared by
    // the two vectors.
    std::vector<Bytes> payloadsOf(const std::string& prefix)
    {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i].rfind(prefix, 0) == 0)
                out.push_back(payloads_[i]);
        return out;
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // The caller must hold mutex_. The wait predicate runs with the lock already taken, and the
    // mutex is not recursive, so calling count() there would lock it twice.
    std::size_t countLocked(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& e : events_)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<Bytes> payloads_;
};

// The callbacks are plain function pointers and several of them have no context argument, so they
// find the running test's recorder here.
Recorder* g_rec = nullptr;

// Turns each callback into one line of text, so that a test can compare order and arguments with
// simple strings.
raop_callbacks_s recordingCallbacks()
{
    raop_callbacks_s cb;
    cb.video_setup = [](const char* ip) { g_rec->add(std::string("video_setup ") + ip); };
    cb.video_close = [](const char* ip) { g_rec->add(std::string("video_close ") + ip); };
    cb.video_teardown = [](const char* ip, void*) { g_rec->add(std::string("video_teardown ") + ip); };
    cb.options_hook = [](const char* ip) { g_rec->add(std::string("options_hook ") + ip); };
    // The type is written in decimal: a unit of type 0x100 is recorded as "video <ip> 256". The
    // bytes are copied during the call.
    cb.video_process_data = [](const char* ip, const unsigned char* d, int n, int type) {
        g_rec->add("video " + std::string(ip) + " " + std::to_string(type), Bytes(d, d + n));
    };
    // The address stands in brackets so that an empty one shows as "[]". The returned session is
    // null, and the servers go on to deliver audio all the same, so null is not taken as a
    // failure.
    cb.audio_init = [](void*, void*, int bits, int ch, int rate, const char* ip, int kind) -> void* {
        g_rec->add("audio_init " + std::to_string(bits) + " " + std::to_string(ch) + " " + std::to_string(rate) + " ["
                   + ip + "] kind=" + std::to_string(kind));
        return nullptr;
    };
    cb.audio_process = [](void*, void*, void*, const char* ip, const void* d, int n, int kind) {
        const auto* p = static_cast<const unsigned char*>(d);
        g_rec->add("audio_process " + std::string(ip) + " kind=" + std::to_string(kind), Bytes(p, p + n));
    };
    cb.audio_destroy = [](void*, void*, void*, const char*, int kind) {
        g_rec->add("audio_destroy kind=" + std::to_string(kind));
    };
    cb.audio_flush = [](void*, void*) { g_rec->add("audio_flush"); };
    // to_string writes a float with six decimals, so a volume of -144 is recorded as
    // "-144.000000".
    cb.audio_set_volume = [](void*, void*, float v) { g_rec->add("audio_set_volume " + std::to_string(v)); };
    cb.audio_set_progress = [](void*, void*, unsigned s, unsigned c, unsigned e) {
        g_rec->add("audio_set_progress " + std::to_string(s) + "/" + std::to_string(c) + "/" + std::to_string(e));
    };
    return cb;
}

// Runs the RTSP server and the mirror server together on loopback, both reporting to one recorder.
// SetUp starts the mirror server; the RTSP server waits for start(), so that a test can set
// filters and time-outs first.
class Receiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any server exists, because the callbacks use the pointer without checking it.
        g_rec = &rec;
        callbacks = recordingCallbacks();
        // The 48 is the number of RTSP connections served at once, which the connection limit test
        // fills up.
        raop = raop_init(48, &callbacks, testKeyPem().c_str());
        ASSERT_NE(raop, nullptr);
        raop_set_log_level(raop, 0);
        // Port 0 asks for any free port. mirror->port holds the real number once tcpserver_start
        // has succeeded, so it is passed on to the RTSP server only after that.
        mirror = tcpserver_create(0, &callbacks);
        logger = logger_init();
        logger_set_level(logger, 0);
        tcpserver_set_logger(mirror, logger);
        ASSERT_EQ(tcpserver_start(mirror, "127.0.0.1"), 1);
        raop_set_mirror_port(raop, mirror->port);
    }

    // The port goes in as 0 and comes back as the one chosen. An ASSERT that fails in here leaves
    // only this helper, not the test that called it.
    void start(const char* password = nullptr)
    {
        rtspPort = 0;
        ASSERT_EQ(raop_start(raop, &rtspPort, reinterpret_cast<const char*>(kHw), 6, password, "127.0.0.1"), 1);
        ASSERT_NE(rtspPort, 0);
    }

    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT ends SetUp early, so the RTSP server may not
        // exist.
        if (raop != nullptr)
            raop_destroy(raop);
        tcpserver_destroy(mirror);
        logger_destroy(logger);
        // Cleared last: destroying the servers can still end streams and call back into the
        // recorder.
        g_rec = nullptr;
    }

    TcpClient rtsp(const std::string& from = {})
    {
        TcpClient c;
        EXPECT_TRUE(c.connect("127.0.0.1", rtspPort, from));
        return c;
    }

    TcpClient mirrorClient()
    {
        TcpClient c;
        EXPECT_TRUE(c.connect("127.0.0.1", mirror->port));
        return c;
    }

    // SETUP of an audio stream; returns {dataPort, controlPort}.
    std::pair<std::uint16_t, std::uint16_t> setupAudio(TcpClient& c, std::optional<std::uint64_t> format, int cseq = 2)
    {
        c.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", cseq, {}, streamsPlist(96, format)));
        auto reply = c.readReply();
        EXPECT_TRUE(reply.has_value());
        // The EXPECT above lets the code continue without a reply. The zero ports returned then
        // fail the caller's own check.
        if (!reply)
            return {};
        EXPECT_EQ(reply->header("Session"), "AFEAEBAE");
        auto fields = readStreamsPlist(reply->body);
        EXPECT_EQ(fields["type"], 96u);
        return { std::uint16_t(fields["dataPort"]), std::uint16_t(fields["controlPort"]) };
    }

    Recorder rec;
    raop_callbacks_s callbacks;
    raop_s* raop = nullptr;
    tcpserver_s* mirror = nullptr;
    logger_s* logger = nullptr;
    unsigned short rtspPort = 0;
};

// Undoes the signature in the Apple-Response header. Applying the public key operation to a
// signature gives back the padded block that was signed, here 256 bytes for a 2048-bit key.
// Returns an empty vector if the text does not decode or the operation fails.
std::vector<unsigned char> openWithPublicKey(const std::string& base64Text)
{
    // The server sends its answer without '=' padding, so the decoder is set up for text without
    // it.
    base64_s* coder = base64_init(nullptr, 0, 0);
    unsigned char* raw = nullptr;
    const int n = base64_decode(coder, &raw, base64Text.data(), int(base64Text.size()));
    base64_destroy(coder);
    if (n <= 0)
        return {};
    // The PEM holds the private key, which includes the public part needed here.
    BIO* bio = BIO_new_mem_buf(testKeyPem().data(), int(testKeyPem().size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<unsigned char> out(256);
    std::size_t outlen = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    // Without padding mode OpenSSL returns the entire block, so the test can check the padding
    // bytes itself instead of having them removed.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    const int ok = EVP_PKEY_encrypt(ctx, out.data(), &outlen, raw, std::size_t(n));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    // base64_decode allocated this buffer with new[], and ownership passed to the caller.
    delete[] raw;
    return ok > 0 ? out : std::vector<unsigned char> {};
}

} // namespace

TEST_F(Receiver, OptionsWithoutChallengeGetsTheExactReply)
{
    start();
    TcpClient c = rtsp();
    c.sendAll("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    // Compares the raw text, which fixes the order of the headers and the absence of any others.
    EXPECT_EQ(reply->raw, "RTSP/1.0 200 OK\r\nCSeq: 7\r\nApple-Jack-Status: " + kJack + "\r\nPublic: " + kPublic
                              + "\r\n\r\n");
    EXPECT_EQ(rec.with("options_hook"), std::vector<std::string> { "options_hook 127.0.0.1" });
}

TEST_F(Receiver, ChallengeIsAnsweredWithASignatureTheKeyOpens)
{
    start();
    const unsigned char challenge[16] = { 0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    base64_s* padded = base64_init(nullptr, 1, 0);
    base64_s* bare = base64_init(nullptr, 0, 0);
    // Sixteen bytes make 24 base64 characters with padding and 22 without, so both fit with room
    // for the terminator.
    char withPad[64], withoutPad[64];
    base64_encode(padded, withPad, challenge, 16);
    base64_encode(bare, withoutPad, challenge, 16);
    base64_destroy(padded);
    base64_destroy(bare);

    TcpClient c = rtsp();
    std::string answers[2];
    int cseq = 1;
    // Sends the same challenge with and without '=' padding; the server has to read both forms as
    // the same 16 bytes.
    for (const char* text : { withPad, withoutPad }) {
        c.sendAll(rtspRequest("OPTIONS", "*", cseq, { { "Apple-Challenge", text } }));
        auto reply = c.readReply();
        ASSERT_TRUE(reply);
        // Exactly three headers: a challenged reply carries the signature in place of the Public
        // list.
        ASSERT_EQ(reply->headers.size(), 3u) << reply->raw;
        EXPECT_EQ(reply->headers[0], (std::pair<std::string, std::string>("CSeq", std::to_string(cseq))));
        EXPECT_EQ(reply->headers[1].first, "Apple-Jack-Status");
        EXPECT_EQ(reply->headers[2].first, "Apple-Response");
        EXPECT_FALSE(reply->header("Public")) << "a challenged request is not acted on";
        answers[cseq - 1] = reply->headers[2].second;
        ++cseq;
    }
    // 256 bytes are 2048 bits; at six bits per character that is 341.3, so 342 characters without
    // padding.
    EXPECT_EQ(answers[0].size(), 342u);
    // This kind of signature has no random part, so equal input bytes must give equal answers.
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(rec.count("options_hook"), 2u);

    const auto block = openWithPublicKey(answers[0]);
    ASSERT_EQ(block.size(), 256u);
    // The block has the layout of PKCS#1 type 1 padding: 00 01, then 221 bytes of FF, then 00 and
    // the 32-byte message, together 2 + 221 + 1 + 32 = 256. The message follows directly, with no
    // hash identifier before it.
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 1);
    for (std::size_t i = 2; i < 223; ++i)
        ASSERT_EQ(block[i], 0xFF);
    EXPECT_EQ(block[223], 0);
    // Rebuilds what was signed: 16 challenge bytes, 4 of the server's IPv4 address and 6 of the
    // hardware address make 26, filled with zeros up to 32.
    std::vector<unsigned char> message(challenge, challenge + 16);
    for (unsigned char b : { 127, 0, 0, 1 })
        message.push_back(b);
    message.insert(message.end(), kHw, kHw + 6);
    message.resize(32, 0);
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 224, block.end()), message);

    c.sendAll(rtspRequest("OPTIONS", "*", 9, { { "Apple-Challenge", "%%%%" } }));
    auto bad = c.readReply();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->header("Apple-Response"), "") << "a challenge that is not base64 gets an empty answer";
}

TEST_F(Receiver, PipelinedRequestsMissingCSeqAndSimpleMethods)
{
    start();
    TcpClient c = rtsp();
    // Two requests in one send usually reach the server in a single read, so it has to continue
    // with the bytes left over after the first and answer in order.
    c.sendAll(rtspRequest("GET_PARAMETER", "rtsp://127.0.0.1/1", 1) + rtspRequest("RECORD", "rtsp://127.0.0.1/1", 2));
    auto first = c.readReply();
    auto second = c.readReply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header("CSeq"), "1");
    EXPECT_EQ(first->header("Content-Type"), "text/parameters");
    EXPECT_EQ(first->body, "Volume 1.000000");
    EXPECT_EQ(second->header("CSeq"), "2");
    EXPECT_EQ(second->header("Audio-Latency"), "3750");

    // A sequence number of -1 makes the helper leave out the CSeq header.
    c.sendAll(rtspRequest("OPTIONS", "*", -1));
    EXPECT_TRUE(c.quietFor(300)) << "no CSeq, no reply";
    // The body contains a zero byte, so its length is given explicitly; the same three bytes must
    // come back.
    c.sendAll(rtspRequest("POST", "/auth-setup", 3, {}, std::string("\x01\x00\x02", 3)));
    auto echo = c.readReply();
    ASSERT_TRUE(echo) << "the connection stays open after a request without CSeq";
    EXPECT_EQ(echo->body, std::string("\x01\x00\x02", 3));
    c.sendAll(rtspRequest("PAUSE", "rtsp://127.0.0.1/1", 4));
    auto pause = c.readReply();
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->raw, "RTSP/1.0 200 OK\r\nCSeq: 4\r\nApple-Jack-Status: " + kJack + "\r\n\r\n");

    c.sendAll("BROKEN\r\n\r\n");
    EXPECT_TRUE(c.waitClosed()) << "a parse error closes the connection";
    c.close();
    TcpClient big = rtsp();
    big.sendAll("SETUP * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 999999999\r\n\r\n");
    EXPECT_TRUE(big.waitClosed()) << "an oversized body is refused before it is read";
}

TEST_F(Receiver, ScreenStreamSetupAnnouncesTheMirrorPortAndTeardownCloses)
{
    start();
    TcpClient c = rtsp();
    c.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 1, {}, streamsPlist(110)));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Session"), "AFEAEBAE");
    auto fields = readStreamsPlist(reply->body);
    EXPECT_EQ(fields["type"], 110u);
    EXPECT_EQ(fields["dataPort"], mirror->port);
    EXPECT_EQ(rec.with("video_setup"), std::vector<std::string> { "video_setup 127.0.0.1" });

    // A body that cannot be read as a plist is not an error: the reply still names the session but
    // has no body of its own.
    c.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 2, {}, "not a plist"));
    auto plain = c.readReply();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->header("Session"), "AFEAEBAE");
    EXPECT_TRUE(plain->body.empty());

    // Opened before the first connection is torn down, so that its later use shows that the
    // teardown did not reach it.
    TcpClient other = rtsp();
    // Stream type 110 ends in video_close, while type 119 below ends in video_teardown. In both
    // cases the server answers first and then closes the connection.
    c.sendAll(rtspRequest("TEARDOWN", "rtsp://127.0.0.1/1", 3, {}, streamsPlist(110)));
    auto down = c.readReply();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->header("Connection"), "close");
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(rec.count("video_close"), 1u);

    other.sendAll(rtspRequest("TEARDOWN", "rtsp://127.0.0.1/1", 1, {}, streamsPlist(119)));
    auto end = other.readReply();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->header("Connection"), "close");
    EXPECT_TRUE(other.waitClosed());
    EXPECT_EQ(rec.with("video_teardown"), std::vector<std::string> { "video_teardown 127.0.0.1" });

    TcpClient third = rtsp();
    third.sendAll(rtspRequest("OPTIONS", "*", 1));
    EXPECT_TRUE(third.readReply()) << "other connections are untouched";
}

TEST_F(Receiver, RawAudioInAndOutOfOrderWithFlush)
{
    start();
    TcpClient c = rtsp();
    // This format value selects raw audio, reported as kind=4: payloads are passed on unchanged
    // and can be compared directly.
    const auto [dataPort, controlPort] = setupAudio(c, 0x1000);
    ASSERT_NE(dataPort, 0);
    ASSERT_NE(controlPort, 0);
    ASSERT_TRUE(rec.waitCount("audio_init", 1));
    EXPECT_EQ(rec.with("audio_init"), std::vector<std::string> { "audio_init 16 2 44100 [] kind=4" });

    UdpSender udp;
    // Fills a packet with the low byte of its number, so a payload shows which packet it came
    // from: 65534 gives 0xFE, 65535 gives 0xFF and 0 gives 0x00.
    auto chunk = [](std::uint16_t seq) { return Bytes(1024, std::uint8_t(seq & 0xff)); };
    // Across the wrap; 1 arrives after 2, so it has become silence and is dropped as late.
    std::size_t expected = 0;
    // Waits for each packet to be played before sending the next, so the order seen is the
    // buffer's and not a matter of timing.
    for (std::uint16_t seq : { 65534, 65535, 0 }) {
        udp.send(dataPort, rtpPacket(seq, chunk(seq)));
        ASSERT_TRUE(rec.waitCount("audio_process", ++expected));
    }
    udp.send(dataPort, rtpPacket(2, chunk(2)));
    // Packet 2 adds two chunks, the silence for the missing 1 and then itself, so the count goes
    // from three to five.
    ASSERT_TRUE(rec.waitCount("audio_process", 5));
    udp.send(dataPort, rtpPacket(1, chunk(1))); // late: dropped
    // A retransmission on the control port is queued like data.
    Bytes retransmit = { 0x80, 0xD6, 0, 0 };
    // A retransmission is a four-byte header followed by the complete original RTP packet.
    const Bytes p3 = rtpPacket(3, chunk(3));
    retransmit.insert(retransmit.end(), p3.begin(), p3.end());
    udp.send(controlPort, retransmit);
    ASSERT_TRUE(rec.waitCount("audio_process", 6));

    auto payloads = rec.payloadsOf("audio_process");
    ASSERT_EQ(payloads.size(), 6u);
    EXPECT_EQ(payloads[0], chunk(65534));
    EXPECT_EQ(payloads[1], chunk(65535));
    EXPECT_EQ(payloads[2], chunk(0));
    EXPECT_EQ(payloads[3], Bytes(2048, 0)) << "the gap is a slot of silence";
    EXPECT_EQ(payloads[4], chunk(2));
    EXPECT_EQ(payloads[5], chunk(3));
    EXPECT_EQ(rec.with("audio_process").front(), "audio_process 127.0.0.1 kind=4");

    // Datagrams from another host are not the peer's: dropped.
    // Datagrams on one port are handled in the order they came: the peer's below would find this one
    // played before them.
    UdpSender stranger("127.0.0.2");
    stranger.send(dataPort, rtpPacket(4, chunk(4)));
    EXPECT_EQ(rec.count("audio_process"), 6u);

    // Makes 100 the next expected number. The 98 sent afterwards is behind it and is dropped, so
    // the seventh chunk has to be 100.
    c.sendAll(rtspRequest("FLUSH", "rtsp://127.0.0.1/1", 3, { { "RTP-Info", "seq=100;rtptime=0" } }));
    ASSERT_TRUE(c.readReply());
    ASSERT_TRUE(rec.waitCount("audio_flush", 1));
    udp.send(dataPort, rtpPacket(98, chunk(98)));
    udp.send(dataPort, rtpPacket(100, chunk(100)));
    ASSERT_TRUE(rec.waitCount("audio_process", 7));
    payloads = rec.payloadsOf("audio_process"); // a played 98 (or the stranger's 4) would be the seventh
    ASSERT_EQ(payloads.size(), 7u);
    EXPECT_EQ(payloads[6], chunk(100));

    c.sendAll(rtspRequest("SET_PARAMETER", "rtsp://127.0.0.1/1", 4, { { "Content-Type", "text/parameters" } },
                          "volume: -200.5\r\n"));
    ASSERT_TRUE(c.readReply());
    ASSERT_TRUE(rec.waitCount("audio_set_volume", 1));
    // The requested -200.5 lies below the range and is raised to its lower end, -144.
    EXPECT_EQ(rec.with("audio_set_volume")[0], "audio_set_volume -144.000000");

    // A TEARDOWN without a body ends the audio of this connection too.
    c.sendAll(rtspRequest("TEARDOWN", "rtsp://127.0.0.1/1", 5));
    ASSERT_TRUE(c.readReply());
    EXPECT_TRUE(rec.waitCount("audio_destroy", 1));
}

TEST_F(Receiver, AacEldAudioDecodesAndASecondSetupRestartsTheStream)
{
    start();
    TcpClient c = rtsp();
    // No format in the request leads to AAC-ELD, reported as kind=2.
    const auto first = setupAudio(c, std::nullopt);
    ASSERT_TRUE(rec.waitCount("audio_init", 1));
    EXPECT_EQ(rec.with("audio_init")[0], "audio_init 16 2 44100 [] kind=2");

    const auto packets = encodeAacEld(4);
    ASSERT_EQ(packets.size(), 4u);
    UdpSender udp;
    for (std::size_t i = 0; i < packets.size(); ++i)
        udp.send(first.first, rtpPacket(std::uint16_t(500 + i), packets[i]));
    ASSERT_TRUE(rec.waitCount("audio_process", 4));
    for (const auto& pcm : rec.payloadsOf("audio_process"))
        EXPECT_EQ(pcm.size(), 1920u);

    // A second SETUP on the same connection replaces the stream. The old one is destroyed with its
    // own kind, 2, and the new one starts with the kind of the new format, 1.
    const auto second = setupAudio(c, 0x40000, 3);
    ASSERT_TRUE(rec.waitCount("audio_init", 2));
    EXPECT_EQ(rec.with("audio_destroy"), std::vector<std::string> { "audio_destroy kind=2" });
    EXPECT_EQ(rec.with("audio_init")[1], "audio_init 16 2 44100 [] kind=1");
    EXPECT_NE(second.first, 0);
    c.close();
    EXPECT_TRUE(rec.waitCount("audio_destroy", 2)) << "closing the connection ends its audio";
}

TEST_F(Receiver, PasswordGuardsEverythingButOptions)
{
    start("secret");
    TcpClient c = rtsp();
    c.sendAll(rtspRequest("OPTIONS", "*", 1));
    auto options = c.readReply();
    ASSERT_TRUE(options);
    // OPTIONS is answered without a login, so a client can ask what the server supports before it
    // has a nonce.
    EXPECT_EQ(options->statusLine, "RTSP/1.0 200 OK");
    c.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 2, {}, streamsPlist(110)));
    auto denied = c.readReply();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->statusLine, "RTSP/1.0 401 Unauthorized");
    const auto challenge = denied->header("WWW-Authenticate");
    ASSERT_TRUE(challenge);
    // The text up to and including the quote that opens the nonce has 31 characters; with 32
    // characters of nonce and the closing quote that makes 64.
    EXPECT_EQ(challenge->size(), 64u);
    EXPECT_EQ(challenge->rfind("Digest realm=\"airplay\", nonce=\"", 0), 0u);
    EXPECT_EQ(denied->headers[0].first, "WWW-Authenticate");
    EXPECT_EQ(denied->header("CSeq"), "2");
    EXPECT_TRUE(denied->body.empty());
    // The refusal comes before the request is acted on, so the denied SETUP must leave no trace in
    // the callbacks.
    EXPECT_EQ(rec.count("video_setup"), 0u);
}

TEST_F(Receiver, MirrorUnitsWholeAndInPiecesArriveUnchanged)
{
    start();
    const Bytes config = { 0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80 };
    Bytes stream;
    // The 100000-byte unit will not normally arrive in one read, so even the pass that sends
    // everything at once makes the server collect it in parts.
    for (const Bytes& u : { mirrorUnit(0x100, config), mirrorUnit(0x101, patternBytes(100000, 1)),
                            mirrorUnit(0x103, patternBytes(50, 2)), mirrorUnit(0x200, config),
                            mirrorUnit(0x201, patternBytes(3000, 3)) })
        stream.insert(stream.end(), u.begin(), u.end());

    std::vector<std::vector<Bytes>> seen;
    for (std::size_t piece : { stream.size(), std::size_t(7) }) {
        // The recorder keeps the events of both passes, so each pass notes where its own five
        // units begin.
        const std::size_t before = rec.count("video");
        TcpClient m = mirrorClient();
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(m.sendAll(stream.data() + at, std::min(piece, stream.size() - at)));
        // Gets ten seconds because the second pass makes well over ten thousand sends of seven
        // bytes each.
        ASSERT_TRUE(rec.waitCount("video", before + 5, 10000ms));
        auto payloads = rec.payloadsOf("video");
        seen.emplace_back(payloads.begin() + std::ptrdiff_t(before), payloads.end());
    }
    EXPECT_EQ(seen[0], seen[1]);
    // The types in decimal: 0x100, 0x101 and 0x103 are 256, 257 and 259, and 0x200 and 0x201 are
    // 512 and 513. The same five come twice, once for each pass.
    EXPECT_EQ(rec.with("video"),
              (std::vector<std::string> { "video 127.0.0.1 256", "video 127.0.0.1 257", "video 127.0.0.1 259",
                                          "video 127.0.0.1 512", "video 127.0.0.1 513", "video 127.0.0.1 256",
                                          "video 127.0.0.1 257", "video 127.0.0.1 259", "video 127.0.0.1 512",
                                          "video 127.0.0.1 513" }));
    EXPECT_EQ(seen[0][1], patternBytes(100000, 1));

    TcpClient bad = mirrorClient();
    // As a signed 32-bit number this length is -16. The header alone is enough for the server to
    // give up.
    bad.sendAll(mirrorHeader(0xFFFFFFF0u, 0x101));
    EXPECT_TRUE(bad.waitClosed()) << "a unit that cannot be served closes the connection";
}

TEST_F(Receiver, ConnectionLimitsMakeTheNextOneWait)
{
    start();
    std::vector<TcpClient> clients;
    for (int i = 0; i < 48; ++i) {
        clients.push_back(rtsp());
        clients.back().sendAll(rtspRequest("OPTIONS", "*", i));
        // A successful connect does not prove that the server accepted, since the system completes
        // connections in the listen queue. A reply does, so after this loop 48 places are really
        // taken.
        ASSERT_TRUE(clients.back().readReply()) << i;
    }
    TcpClient waiting = rtsp();
    waiting.sendAll(rtspRequest("OPTIONS", "*", 99));
    EXPECT_TRUE(waiting.quietFor(300)) << "the 49th waits in the listen queue";
    // Freeing one place lets the server accept the waiting client, whose request has been sitting
    // in its socket since it was sent; it is not sent again.
    clients.front().close();
    auto late = waiting.readReply(3000);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->header("CSeq"), "99");

    std::vector<TcpClient> mirrors;
    for (int i = 0; i < 8; ++i) {
        mirrors.push_back(mirrorClient());
        mirrors.back().sendAll(mirrorUnit(0x101, { std::uint8_t(i) }));
        // Waiting for the unit shows that this connection has been accepted and takes one of the
        // eight places.
        ASSERT_TRUE(rec.waitCount("video", std::size_t(i + 1))) << i;
    }
    TcpClient ninth = mirrorClient();
    ninth.sendAll(mirrorUnit(0x101, { 99 }));
    // The mirror server waits on all its sockets in one loop: three units read one after another on
    // an open connection give the ninth, connected before them, its turns to be served.
    for (std::uint8_t i = 0; i < 3; ++i) {
        mirrors.back().sendAll(mirrorUnit(0x101, { std::uint8_t(50 + i) }));
        // Eight units came from the first loop, so the three sent here bring the count to 9, 10
        // and 11. A unit served from the ninth client would make it 12.
        ASSERT_TRUE(rec.waitCount("video", std::size_t(9 + i))) << int(i);
    }
    EXPECT_EQ(rec.count("video"), 11u) << "the ninth is not served while eight are open";
    mirrors.front().close();
    ASSERT_TRUE(rec.waitCount("video", 12));
    // Closing one mirror connection lets the ninth in, and the payload 99 shows that the twelfth
    // unit is its own.
    EXPECT_EQ(rec.payloadsOf("video").back(), Bytes { 99 });
}

// Out of descriptors, accept fails; the servers log it and keep serving once descriptors return.
TEST_F(Receiver, FailedAcceptDoesNotEndTheServers)
{
    start();
    // Puts "log " before each line, so that log text shares the recorder with the callbacks but
    // can be searched apart from them.
    auto capture = [](void*, int, const char* text) { g_rec->add(std::string("log ") + text); };
    raop_set_log_level(raop, LOGGER_ERR);
    raop_set_log_callback(raop, capture, nullptr);
    logger_set_level(logger, LOGGER_ERR);
    logger_set_callback(logger, capture, nullptr);
    // The client's log first: under the sanitizers, the first use of a class with virtual functions
    // checks the object through a pipe, which cannot be made once descriptors run out.
    QX_LOGI("descriptors are about to run out on purpose");
    quorix::log::flush();
    // Client sockets first: connecting needs no new descriptor.
    const int rtspFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int mirrorFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mirrorFd, 0);

    // Take every free descriptor up to the highest one open, then cap the process there.
    int highest = 0;
    // Listing the directory opens a descriptor itself, which may be the highest one seen. It is
    // free again after the loop, and the dup calls below fill that gap as well.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    std::vector<int> fillers;
    // dup returns the lowest free number, so the loop fills the gaps from below. The first number
    // above the highest shows that no gap is left, and that copy is closed again.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        if (fd > highest) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit tight = original;
    // The limit is one above the largest number allowed, so highest + 1 leaves exactly 0 to
    // highest, which are now in use. Only the soft limit is lowered, so the process may raise it
    // again without special rights.
    tight.rlim_cur = rlim_t(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    auto connectTo = [](int fd, std::uint16_t port) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    };
    // The result is kept instead of asserted at once: leaving the test here would keep the limit
    // lowered and the filler descriptors open for the tests after it.
    const bool connected = connectTo(rtspFd, rtspPort) && connectTo(mirrorFd, mirror->port);
    // Both servers meet EMFILE here (several times): wait until each has logged it.
    EXPECT_TRUE(rec.waitCount("log Raop Accept socket error", 1));
    EXPECT_TRUE(rec.waitCount("log error happened tcpserver_accept_connection  80", 1));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    for (int fd : fillers)
        ::close(fd);
    ASSERT_TRUE(connected);

    const std::string options = rtspRequest("OPTIONS", "*", 5);
    // The connection has been waiting in the listen queue since the failed accepts. MSG_NOSIGNAL
    // turns a closed peer into an error result instead of a signal that would end the test
    // program.
    ASSERT_EQ(::send(rtspFd, options.data(), options.size(), MSG_NOSIGNAL), ssize_t(options.size()));
    pollfd pfd { rtspFd, POLLIN, 0 };
    EXPECT_EQ(::poll(&pfd, 1, 3000), 1) << "the RTSP server still serves";
    const Bytes unit = mirrorUnit(0x101, { 5 });
    ASSERT_EQ(::send(mirrorFd, unit.data(), unit.size(), MSG_NOSIGNAL), ssize_t(unit.size()));
    EXPECT_TRUE(rec.waitCount("video", 1)) << "the mirror server still serves";
    EXPECT_GE(rec.count("log Raop Accept socket error"), 1u);
    EXPECT_GE(rec.count("log error happened tcpserver_accept_connection  80"), 1u);
    ::close(rtspFd);
    ::close(mirrorFd);
}

// A right Digest login passes and a wrong one gets the 401; neither the Authorization header nor the
// password nor the key material of an ANNOUNCE ever reaches the log, only presence and lengths.
TEST_F(Receiver, DigestLoginAndAnnounceKeepSecretsOutOfTheLog)
{
    start("s3cret-pass");
    auto capture = [](void*, int, const char* text) { g_rec->add(std::string("log ") + text); };
    // The most talkative of the levels used here, so that the search for secrets at the end covers
    // the detailed lines too.
    raop_set_log_level(raop, LOGGER_DEBUG);
    raop_set_log_callback(raop, capture, nullptr);
    TcpClient c = rtsp();
    // The first request goes out without a login just to get a nonce, which the requests below use
    // again.
    c.sendAll(rtspRequest("GET_PARAMETER", "rtsp://127.0.0.1/1", 1));
    auto denied = c.readReply();
    ASSERT_TRUE(denied);
    // A missing header becomes an empty text, so the search for the nonce fails in the ASSERT with
    // a clear message.
    const std::string challenge = denied->header("WWW-Authenticate").value_or("");
    const auto at = challenge.find("nonce=\"");
    ASSERT_NE(at, std::string::npos);
    // Skips the seven characters of nonce=" and takes the 32 that follow.
    const std::string nonce = challenge.substr(at + 7, 32);

    auto md5hex = [](const std::string& text) {
        md5_context_s m;
        md5_init(&m);
        md5_update(&m, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        unsigned char d[16];
        md5_final(&m, d);
        char hex[33];
        // Each step writes two digits and a terminator, and the next step overwrites that
        // terminator; the last one lands in hex[32], which is why the array has 33 places.
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return std::string(hex);
    };
    const std::string url = "rtsp://127.0.0.1/1";
    // Builds the Digest header in its simple form without qop: the MD5 of user, realm and
    // password, then the nonce, then the MD5 of method and address, joined by colons and hashed
    // again. The method is part of the hash, so ANNOUNCE and FLUSH each need their own header.
    auto authorization = [&](const std::string& method, const std::string& password) {
        const std::string response
            = md5hex(md5hex("peer:airplay:" + password) + ":" + nonce + ":" + md5hex(method + ":" + url));
        return "Digest username=\"peer\", realm=\"airplay\", nonce=\"" + nonce + "\", uri=\"" + url
            + "\", response=\"" + response + "\"";
    };
    const std::string rsaaeskey = "UVOEObdSR3BQNnZIT2NY";
    const std::string aesiv = "SVZJVklWSVZJVklWSVZJVg";
    const std::string sdp = "v=0\r\no=iTunes 1 0 IN IP4 127.0.0.1\r\ns=iTunes\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/44100/2\r\na=rsaaeskey:"
        + rsaaeskey + "\r\na=aesiv:" + aesiv + "\r\n";
    const std::string good = authorization("ANNOUNCE", "s3cret-pass");
    c.sendAll(rtspRequest("ANNOUNCE", url, 2, { { "Authorization", good }, { "Content-Type", "application/sdp" } }, sdp));
    auto announced = c.readReply();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->statusLine, "RTSP/1.0 200 OK");
    EXPECT_EQ(rec.count("log Authentication successful!"), 1u);
    // The log line gives just the number of characters of the key text, which is enough to see
    // that it was present.
    EXPECT_EQ(rec.count("log rsaaeskey: " + std::to_string(rsaaeskey.size()) + " characters"), 1u);

    // The audio part that ANNOUNCE made takes the flush.
    c.sendAll(rtspRequest("FLUSH", url, 3, { { "Authorization", authorization("FLUSH", "s3cret-pass") } }));
    ASSERT_TRUE(c.readReply());
    EXPECT_EQ(rec.count("log RAOP not initialized at FLUSH"), 0u);

    // Everything but the password is right, including the nonce, so the refusal can come only from
    // the response value.
    const std::string bad = authorization("FLUSH", "guess");
    c.sendAll(rtspRequest("FLUSH", url, 4, { { "Authorization", bad } }));
    auto refused = c.readReply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusLine, "RTSP/1.0 401 Unauthorized");
    // Three requests carried a header, all of the same length.
    EXPECT_EQ(rec.count("log Authorization: present, " + std::to_string(bad.size()) + " characters"), 3u);

    // Cuts the header down to its response part, so the search below would also notice the hash if
    // it were logged without the rest of the header.
    const auto response = [](const std::string& header) { return header.substr(header.find("response=")); };
    // Checks each recorded log line against the password, both response values and the two key
    // texts, and shows the line if one of them is found in it.
    for (const std::string& line : rec.with("log ")) {
        for (const std::string& secret : { std::string("s3cret-pass"), response(good), response(bad), rsaaeskey, aesiv })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// Retransmitted packets on the control port count only when they come from the RTSP peer.
TEST_F(Receiver, ControlPortRetransmissionsOnlyFromThePeer)
{
    start();
    TcpClient c = rtsp();
    const auto [dataPort, controlPort] = setupAudio(c, 0x1000);
    ASSERT_NE(controlPort, 0);
    // Builds a four-byte retransmission header whose last two bytes hold the number, high byte
    // first, followed by the whole RTP packet. The payload pattern depends on the number, so the
    // test can tell which packet was played.
    auto retransmission = [](std::uint16_t seq) {
        Bytes packet = { 0x80, 0xD6, std::uint8_t(seq >> 8), std::uint8_t(seq) };
        const Bytes rtp = rtpPacket(seq, patternBytes(64, std::uint8_t(seq)));
        packet.insert(packet.end(), rtp.begin(), rtp.end());
        return packet;
    };
    // Handled in the order they came: the stranger's would be the first played.
    UdpSender stranger("127.0.0.2");
    stranger.send(controlPort, retransmission(7));
    UdpSender peer;
    peer.send(controlPort, retransmission(8));
    ASSERT_TRUE(rec.waitCount("audio_process", 1));
    // Had the stranger's packet 7 been accepted, it would have started the stream and its pattern
    // would stand here instead.
    EXPECT_EQ(rec.payloadsOf("audio_process")[0], patternBytes(64, 8));
    EXPECT_EQ(rec.count("audio_process"), 1u);
}

// With a peer filter, the mirror server closes a connection from any other address at once and
// hands on nothing from it.
TEST_F(Receiver, MirrorPeerFilterRefusesOtherAddresses)
{
    // The filter gets the client's address and returns true to let it in. The null is the context
    // argument, which this filter ignores.
    tcpserver_set_peer_filter(
        mirror, [](void*, const char* ip) { return std::strcmp(ip, "127.0.0.2") == 0; }, nullptr);
    TcpClient other;
    ASSERT_TRUE(other.connect("127.0.0.1", mirror->port, "127.0.0.1"));
    other.sendAll(mirrorUnit(0x101, { 1 }));
    EXPECT_TRUE(other.waitClosed());
    TcpClient current;
    ASSERT_TRUE(current.connect("127.0.0.1", mirror->port, "127.0.0.2"));
    current.sendAll(mirrorUnit(0x101, { 2 }));
    ASSERT_TRUE(rec.waitCount("video", 1));
    // The list holds the second client's unit and nothing else, so the refused client's unit was
    // not handed on even though it was sent first.
    EXPECT_EQ(rec.with("video"), std::vector<std::string> { "video 127.0.0.2 257" });
}

namespace {

// Whether a UDP port on 127.0.0.1 is free again (its socket closed).
bool udpPortFree(std::uint16_t port)
{
    // Uses no address reuse option, so the bind below fails as long as another socket still holds
    // the port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Guards g_current, which the test thread changes while the servers' threads read it through
// isCurrent.
std::mutex g_currentMutex;
std::string g_current;

// The peer filter given to both servers. They ask again for connections that are already open, so
// a change of the current address also ends those.
bool isCurrent(void*, const char* ip)
{
    std::lock_guard lock(g_currentMutex);
    return g_current == ip;
}

void setCurrent(const std::string& ip)
{
    std::lock_guard lock(g_currentMutex);
    g_current = ip;
}

} // namespace

// When the peer filter stops letting a receiver in (its session ended, or another one is
// current), both servers close every connection of it, the audio part with its sockets and thread.
TEST_F(Receiver, ConnectionsOfAFormerReceiverAreClosedWithTheirAudio)
{
    // Set before the servers get their first client; with another address here the filter would
    // turn the test's own connections away.
    setCurrent("127.0.0.2");
    raop_set_peer_filter(raop, isCurrent, nullptr);
    tcpserver_set_peer_filter(mirror, isCurrent, nullptr);
    // With 0 as the idle time the silent client below stays open, so the closings later in this
    // test come from the change of the current address.
    raop_set_idle_timeout(raop, 0, 50);
    tcpserver_set_idle_timeout(mirror, 0, 50);
    start();
    TcpClient idle = rtsp("127.0.0.2");
    TcpClient audio = rtsp("127.0.0.2");
    const auto [dataPort, controlPort] = setupAudio(audio, 0x1000);
    ASSERT_NE(dataPort, 0);
    ASSERT_TRUE(rec.waitCount("audio_init", 1));
    TcpClient stream;
    ASSERT_TRUE(stream.connect("127.0.0.1", mirror->port, "127.0.0.2"));
    stream.sendAll(mirrorUnit(0x101, { 1 }));
    // Shows that the mirror connection was accepted and served before the change, so its closing
    // later is not a refusal at the door.
    ASSERT_TRUE(rec.waitCount("video", 1));
    EXPECT_TRUE(idle.quietFor(200)) << "open while its receiver is current";

    // No connection is touched here: the servers have to notice by themselves that the filter now
    // rejects the address.
    setCurrent("127.0.0.3");
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(audio.waitClosed());
    EXPECT_TRUE(stream.waitClosed());
    EXPECT_TRUE(rec.waitCount("audio_destroy", 1)) << "the audio thread ended";
    // Both ports can be bound again only when the audio part has closed its sockets, which the
    // closed RTSP connection alone would not show.
    EXPECT_TRUE(udpPortFree(dataPort));
    EXPECT_TRUE(udpPortFree(controlPort));

    // The new current receiver is served as usual.
    TcpClient next = rtsp("127.0.0.3");
    next.sendAll(rtspRequest("OPTIONS", "*", 1));
    EXPECT_TRUE(next.readReply());
    // Resets the shared value to one that matches no address, so nothing of this test carries over
    // into another.
    setCurrent("");
}

// A connection that received nothing on any of its sockets for the idle time-out is closed; a
// live audio stream (on the connection's UDP sockets) or screen stream (on the mirror server, for
// the connection that set it up) keeps its connection however quiet its RTSP socket is.
TEST_F(Receiver, IdleConnectionsAreClosedButLiveStreamsAreNot)
{
    constexpr int kIdleMs = 600;
    raop_set_idle_timeout(raop, kIdleMs, 50);
    tcpserver_set_idle_timeout(mirror, kIdleMs, 50);
    // The screen stream's data reaches the mirror server, not the RTSP server. This function lets
    // the RTSP server ask for the mirror server's received byte count, so that a quiet RTSP
    // connection with a live screen stream does not look idle. The mirror server is passed as the
    // context.
    raop_set_stream_activity(
        raop, [](void* server) { return tcpserver_received_bytes(static_cast<tcpserver_s*>(server)); }, mirror);
    start();
    // Sends nothing at all, so it must be closed. The other clients differ in where their data
    // flows: UDP audio for this one, the mirror server for the screen, and a single unit followed
    // by silence for the dead stream.
    TcpClient silent = rtsp();
    TcpClient audio = rtsp();
    const auto [dataPort, controlPort] = setupAudio(audio, 0x1000);
    ASSERT_NE(dataPort, 0);
    TcpClient screen = rtsp();
    screen.sendAll(rtspRequest("SETUP", "rtsp://127.0.0.1/1", 1, {}, streamsPlist(110)));
    ASSERT_TRUE(screen.readReply());
    TcpClient stream = mirrorClient();
    TcpClient deadStream = mirrorClient();
    deadStream.sendAll(mirrorUnit(0x101, { 1 }));

    UdpSender peer;
    // Runs for three idle times, 1800 ms, and sends every 100 ms. That is well inside the 600 ms
    // limit, so the live streams stay open while the silent ones have time to expire.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kIdleMs);
    for (std::uint16_t seq = 0; std::chrono::steady_clock::now() < until; ++seq) {
        peer.send(dataPort, rtpPacket(seq, patternBytes(64, std::uint8_t(seq))));
        stream.sendAll(mirrorUnit(0x101, { std::uint8_t(seq) }));
        std::this_thread::sleep_for(100ms);
    }
    // A wait of 0 means that the connection must already be closed by now; the ones below must
    // likewise still be open at this same moment.
    EXPECT_TRUE(silent.waitClosed(0));
    EXPECT_TRUE(deadStream.waitClosed(0));
    EXPECT_TRUE(audio.quietFor(0)) << "its audio flowed";
    EXPECT_TRUE(screen.quietFor(0)) << "its screen stream flowed";
    EXPECT_TRUE(stream.quietFor(0));
    EXPECT_EQ(rec.count("audio_destroy"), 0u);

    // Once the streams stop, their connections go too.
    EXPECT_TRUE(audio.waitClosed(4 * kIdleMs));
    EXPECT_TRUE(screen.waitClosed(4 * kIdleMs));
    EXPECT_TRUE(stream.waitClosed(4 * kIdleMs));
    // Closing the idle connection ends its audio stream as well, just as a close by the client
    // does.
    EXPECT_TRUE(rec.waitCount("audio_destroy", 1));
}
