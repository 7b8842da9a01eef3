#pragma once
// The simulated receiver's side of a client's own AirPlay-style receiver, written from the wire
// format: RTSP requests over TCP, mirror-stream units (128-byte header + payload) over TCP, and RTP
// audio datagrams over UDP. Plain blocking sockets with short time-outs, so that a missing reply
// ends a step fast; the simulator's streams (SimReceiverStream) and the receiver tests use them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorix::sim::airplay {

using Bytes = std::vector<std::uint8_t>;

struct RtspReply {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::string body;
    std::string raw;
    std::optional<std::string> header(const std::string& name) const;
};

// One TCP connection. Connect/read time-outs are short so that a missing reply fails a test fast;
// a write that cannot go on for two seconds (the peer stopped reading) fails too.
class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    TcpClient(TcpClient&& other) noexcept;

    bool connect(const std::string& host, std::uint16_t port, const std::string& fromAddress = {});
    bool sendAll(const void* data, std::size_t length);
    bool sendAll(const std::string& text) { return sendAll(text.data(), text.size()); }
    bool sendAll(const Bytes& bytes) { return sendAll(bytes.data(), bytes.size()); }
    // Reads one reply (headers, then Content-Length body); none on time-out or close.
    std::optional<RtspReply> readReply(int timeoutMs = 2000);
    // True when the peer closed the connection within the time.
    bool waitClosed(int timeoutMs = 2000);
    // True when nothing arrives within the time.
    bool quietFor(int ms);
    void close();
    int fd() const { return fd_; }

private:
    bool fill(int timeoutMs);
    int fd_ = -1;
    std::string pending_;
};

// Binary property lists of the SETUP/TEARDOWN bodies.
std::string streamsPlist(std::uint64_t type, std::optional<std::uint64_t> audioFormat = std::nullopt);
// "type", "dataPort", "controlPort" of the first stream of a reply body.
std::map<std::string, std::uint64_t> readStreamsPlist(const std::string& body);

std::string rtspRequest(const std::string& method, const std::string& url, int cseq,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = {});

// A 128-byte header and payload of the mirror stream.
Bytes mirrorUnit(std::uint16_t type, const Bytes& payload);
Bytes mirrorHeader(std::uint32_t length, std::uint16_t type);

// One RTP datagram: version 2, payload type 96, the sequence number, then the payload.
Bytes rtpPacket(std::uint16_t seq, const Bytes& payload, std::uint32_t timestamp = 0);

// A UDP socket (optionally bound to a chosen loopback address) that sends datagrams to a port.
class UdpSender {
public:
    explicit UdpSender(const std::string& fromAddress = "127.0.0.1");
    ~UdpSender();
    bool send(std::uint16_t port, const Bytes& datagram, const std::string& to = "127.0.0.1");

private:
    int fd_ = -1;
};

Bytes patternBytes(std::size_t length, std::uint8_t seed);

// AAC-ELD packets (raw, 44,100 Hz stereo, 480-sample frames) from an encoder, for decode tests.
std::vector<Bytes> encodeAacEld(int frames);

} // namespace quorix::sim::airplay
