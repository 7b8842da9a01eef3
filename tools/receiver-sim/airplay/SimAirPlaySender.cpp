/*
 * Acts as the sending side of an AirPlay session. The builder functions return complete requests,
 * property lists and packets without sending them; TcpClient and UdpSender carry them. TcpClient
 * collects received bytes in pending_, from which readReply() cuts one reply at a time, and
 * readStreamsPlist() can then read port numbers out of a reply's body. patternBytes() and
 * encodeAacEld() make repeatable payloads to put into the packets.
 */
#include "SimAirPlaySender.h"

#include <arpa/inet.h>
#include <fdk-aac/aacenc_lib.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace quorix::sim::airplay {

// Compares names without regard to case and returns the first match. A missing header gives
// nullopt, which differs from one with an empty value.
std::optional<std::string> RtspReply::header(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return std::nullopt;
}

TcpClient::~TcpClient()
{
    close();
}

TcpClient::TcpClient(TcpClient&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_))
{
    // Without this both objects would own the descriptor, and the moved-from one would close it
    // under the other.
    other.fd_ = -1;
}

// Drops any earlier connection first. After a failure the new socket stays in fd_ until close(),
// the next connect() or the destructor.
bool TcpClient::connect(const std::string& host, std::uint16_t port, const std::string& fromAddress)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Two seconds. On Linux this limits connect() as well as send(), so a silent peer cannot hold
    // the caller for long.
    const timeval sendLimit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    // Fixes the source address the peer will see; the port stays 0, so the system picks one.
    if (!fromAddress.empty()) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) < 0)
            return false;
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// send() may accept only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the process. After false,
// some of the data may already have gone out.
bool TcpClient::sendAll(const void* data, std::size_t length)
{
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

// Waits for data and appends one read to pending_. A time-out, an error and a peer that closed all
// give false alike.
bool TcpClient::fill(int timeoutMs)
{
    pollfd pfd { fd_, POLLIN, 0 };
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    pending_.append(buf, std::size_t(n));
    return true;
}

// The time-out applies to each wait, not to the whole reply. When it runs out, the bytes so far
// stay in pending_ and a later call goes on from them.
std::optional<RtspReply> TcpClient::readReply(int timeoutMs)
{
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(timeoutMs))
            return std::nullopt;
    RtspReply reply;
    const std::string head = pending_.substr(0, end);
    std::size_t pos = head.find("\r\n");
    reply.statusLine = head.substr(0, pos);
    // pos stands on the line break before the next header. In "RTSP/1.0 200 OK\r\nCSeq: 1" it
    // starts at 15, the line is read from 17, its colon is at 4 and the value "1" begins at 6,
    // past the colon and the space.
    while (pos != std::string::npos && pos < head.size()) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string lineText = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const auto colon = lineText.find(':');
        if (colon != std::string::npos)
            reply.headers.emplace_back(lineText.substr(0, colon), lineText.substr(colon + 2));
        pos = next;
    }
    // A reply without Content-Length is taken to have no body.
    std::size_t length = 0;
    if (auto cl = reply.header("Content-Length"))
        length = std::stoul(*cl);
    while (pending_.size() < end + 4 + length)
        if (!fill(timeoutMs))
            return std::nullopt;
    reply.body = pending_.substr(end + 4, length);
    reply.raw = pending_.substr(0, end + 4 + length);
    // Removes this reply only. With the blank line at 40 and a body of 10 the reply takes 54
    // bytes; if 60 had arrived, 6 stay for the next call.
    pending_.erase(0, end + 4 + length);
    return reply;
}

// Data that still arrives is read and thrown away, and each piece starts the time-out again. A
// reset connection counts as closed. pending_ is left as it was.
bool TcpClient::waitClosed(int timeoutMs)
{
    pollfd pfd { fd_, POLLIN, 0 };
    while (::poll(&pfd, 1, timeoutMs) > 0) {
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// True only if nothing is left over in pending_ and nothing arrives for the whole time. A peer
// that closes makes the socket readable and so gives false.
bool TcpClient::quietFor(int ms)
{
    if (!pending_.empty())
        return false;
    pollfd pfd { fd_, POLLIN, 0 };
    return ::poll(&pfd, 1, ms) == 0;
}

void TcpClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Left-over bytes would otherwise be read as the start of the next connection's reply.
    pending_.clear();
}

// Each item passes to the container it is put in, so freeing root frees them all. The result is
// binary and may hold zero bytes, so it is copied by length.
std::string streamsPlist(std::uint64_t type, std::optional<std::uint64_t> audioFormat)
{
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    if (audioFormat)
        plist_dict_set_item(stream, "audioFormat", plist_new_uint(*audioFormat));
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::string out(bin, len);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

// Looks at the first stream only. Keys that are missing or not unsigned integers are left out, and
// a body that is no binary plist gives an empty map. The items still belong to root, so only root
// is freed.
std::map<std::string, std::uint64_t> readStreamsPlist(const std::string& body)
{
    std::map<std::string, std::uint64_t> out;
    plist_t root = nullptr;
    plist_from_bin(body.data(), std::uint32_t(body.size()), &root);
    if (root == nullptr)
        return out;
    plist_t streams = plist_dict_get_item(root, "streams");
    plist_t first = streams ? plist_array_get_item(streams, 0) : nullptr;
    for (const char* key : { "type", "dataPort", "controlPort" }) {
        plist_t item = first ? plist_dict_get_item(first, key) : nullptr;
        if (item != nullptr && plist_get_node_type(item) == PLIST_UINT) {
            std::uint64_t v = 0;
            plist_get_uint_val(item, &v);
            out[key] = v;
        }
    }
    plist_free(root);
    return out;
}

// A negative cseq leaves the CSeq line out. Content-Length is added only for a body that is not
// empty, so callers need not pass it.
std::string rtspRequest(const std::string& method, const std::string& url, int cseq,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
{
    std::string out = method + " " + url + " RTSP/1.0\r\n";
    if (cseq >= 0)
        out += "CSeq: " + std::to_string(cseq) + "\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    if (!body.empty())
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    return out + body;
}

Bytes mirrorHeader(std::uint32_t length, std::uint16_t type)
{
    // The receiving side reads the payload length (bytes 0..3) and the unit type (4..5), both
    // little-endian; the rest of the header stays zero.
    Bytes out(128, 0);
    // Lowest byte first: a length of 1000, 0x3E8, is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = std::uint8_t(length >> (8 * i));
    out[4] = std::uint8_t(type);
    out[5] = std::uint8_t(type >> 8);
    return out;
}

// An empty payload gives just the 128 header bytes, with length 0.
Bytes mirrorUnit(std::uint16_t type, const Bytes& payload)
{
    Bytes out = mirrorHeader(std::uint32_t(payload.size()), type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A 12-byte RTP header with its numbers in network order, unlike mirrorHeader(): sequence number
// 258 is stored as 01 02. 0x80 is version 2 without padding, extension or extra sources; 0x60 is
// payload type 96 with the marker bit clear. Bytes 8 to 11 hold the source identifier, 1.
Bytes rtpPacket(std::uint16_t seq, const Bytes& payload, std::uint32_t timestamp)
{
    Bytes out(12);
    out[0] = 0x80;
    out[1] = 0x60;
    out[2] = std::uint8_t(seq >> 8);
    out[3] = std::uint8_t(seq);
    for (int i = 0; i < 4; ++i)
        out[std::size_t(4 + i)] = std::uint8_t(timestamp >> (24 - 8 * i));
    out[11] = 1;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

UdpSender::UdpSender(const std::string& fromAddress)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
}

UdpSender::~UdpSender()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// True means that the system took the whole datagram, not that it arrived.
bool UdpSender::send(std::uint16_t port, const Bytes& datagram, const std::string& to)
{
    sockaddr_in dest {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(port);
    ::inet_pton(AF_INET, to.c_str(), &dest.sin_addr);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest)
        == ssize_t(datagram.size());
}

// A xorshift generator: the same seed gives the same bytes, and a shorter result is the beginning
// of a longer one. The seed alters only the low 8 bits of the start value, so the state never
// begins at 0, where xorshift would stay for good.
Bytes patternBytes(std::size_t length, std::uint8_t seed)
{
    Bytes out(length);
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return out;
}

// Encodes a stereo test tone into at most the given number of packets. It returns fewer if the
// encoder fails on the way, and none if it cannot be set up.
std::vector<Bytes> encodeAacEld(int frames)
{
    std::vector<Bytes> packets;
    HANDLE_AACENCODER enc = nullptr;
    if (aacEncOpen(&enc, 0, 2) != AACENC_OK)
        return packets;
    aacEncoder_SetParam(enc, AACENC_AOT, AOT_ER_AAC_ELD);
    aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 44100);
    aacEncoder_SetParam(enc, AACENC_CHANNELMODE, MODE_2);
    aacEncoder_SetParam(enc, AACENC_GRANULE_LENGTH, 480);
    // Raw output has no framing around it, so each packet is exactly one coded frame and its
    // length has to be kept outside it.
    aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_RAW);
    aacEncoder_SetParam(enc, AACENC_BITRATE, 128000);
    // With fdk-aac a call with null arguments encodes nothing; it applies the parameters set above
    // and reports whether they fit together.
    if (aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        aacEncClose(&enc);
        return packets;
    }
    std::vector<INT_PCM> pcm(480 * 2);
    std::vector<UCHAR> out(4096);
    int produced = 0;
    // The encoder may take in input before it gives its first packet, so more rounds than packets
    // are allowed. For 10 frames the limit is 48, which also ends the loop if nothing ever comes
    // out.
    for (int frame = 0; produced < frames && frame < frames * 4 + 8; ++frame) {
        for (int i = 0; i < 480; ++i) {
            // Time counts on across frames, so the sine has no jump where they meet: frame 1
            // starts at 480/44100, about 10.9 ms. The left channel is 440 Hz and the right 660 Hz.
            const double t = double(frame * 480 + i) / 44100.0;
            pcm[std::size_t(2 * i)] = INT_PCM(8000 * std::sin(2 * M_PI * 440 * t));
            pcm[std::size_t(2 * i + 1)] = INT_PCM(8000 * std::sin(2 * M_PI * 660 * t));
        }
        // The descriptors hold pointers to these locals, so they must stay in scope until the call
        // returns. Sizes are in bytes, 1920 for 960 16-bit samples, while inArgs counts samples
        // over both channels, 960.
        void* inPtr = pcm.data();
        INT inId = IN_AUDIO_DATA, inSize = INT(pcm.size() * sizeof(INT_PCM)), inElSize = sizeof(INT_PCM);
        AACENC_BufDesc inBuf { 1, &inPtr, &inId, &inSize, &inElSize };
        void* outPtr = out.data();
        INT outId = OUT_BITSTREAM_DATA, outSize = INT(out.size()), outElSize = 1;
        AACENC_BufDesc outBuf { 1, &outPtr, &outId, &outSize, &outElSize };
        AACENC_InArgs inArgs { INT(pcm.size()), 0 };
        AACENC_OutArgs outArgs {};
        if (aacEncEncode(enc, &inBuf, &outBuf, &inArgs, &outArgs) != AACENC_OK)
            break;
        // No output for a round is not an error; only real packets count towards the total.
        if (outArgs.numOutBytes > 0) {
            packets.emplace_back(out.begin(), out.begin() + outArgs.numOutBytes);
            ++produced;
        }
    }
    aacEncClose(&enc);
    return packets;
}

} // namespace quorix::sim::airplay
