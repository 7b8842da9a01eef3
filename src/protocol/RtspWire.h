#pragma once
// The bytes of the cast control session on the receiver's TCP 51040: how a request is written,
// the binary property-list bodies it carries, and how the receiver's replies are cut apart and read.
// Pure functions and one small reassembler; the session (RTSP2) owns the socket.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace quorix::rtsp {

// The tag of each request; the reply to it is handed back with the same tag.
enum RequestTag : long {
    kTagSetupVideo = 1,
    kTagSetupAudio = 2,
    kTagOptions = 3,
    kTagTeardown = 4,
    kTagSetParameter = 5,
};

inline constexpr quint16 kControlPort = 51040;
inline constexpr char kUserAgent[] = "Quorix (Quorix 1.0)";
// Stream descriptor types and the audio format the sender offers.
inline constexpr int kStreamTypeScreen = 110;
inline constexpr int kStreamTypeAudio = 96;
inline constexpr int kAudioFormatAacEld = 16777216; // 0x1000000
// A reply body longer than this is skipped, never parsed.
inline constexpr qint64 kMaxParsedBody = 4096;
// A reply header block longer than this is not a reply of this protocol.
inline constexpr int kMaxHeaderBlock = 16384;

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// The header block of one request: request line, CSeq, AspectRatio (when given), Content-Length
// (only when `bodyLength` > 0), User-Agent, then the caller's extra headers, then the empty line.
// CR and LF are removed from every value so that nothing can add a line.
QByteArray buildRequestHead(const QByteArray& method, const QString& host, quint16 cseq,
                            std::optional<qint64> aspectRatio, qsizetype bodyLength,
                            const HeaderList& extraHeaders = {});

// Binary property-list bodies ({ "streams": [ descriptor ] }).
// `withTouchbackVersion` adds "macTouchbackVersion" 1 (the live session sends it, the
// single-receiver session does not).
QByteArray videoSetupBody(const QByteArray& machineName, std::optional<qint64> extendScreen,
                          bool withTouchbackVersion = true);
QByteArray audioSetupBody();
QByteArray teardownBody();

// The client name sent as "machine_name": the "QuorixMacClientName" setting, else the login name.
QByteArray machineName();

// One reply as framed on the wire.
struct Reply {
    QByteArray head;        // status line and headers, up to and including the blank line
    QByteArray body;        // exactly Content-Length bytes; empty when none or when skipped
    qint64 contentLength = 0;
    bool bodySkipped = false; // the body was longer than kMaxParsedBody and was not kept
};

// Cuts the receiver's byte stream into replies: a header block ended by CR LF CR LF, then as many
// body bytes as its Content-Length names (none without one, or when it is zero or less). Bytes of
// several replies in one read, and replies split over several reads, come out the same. Bodies over
// kMaxParsedBody are consumed without being kept, so memory stays bounded whatever the peer says.
class ReplyAssembler {
public:
    // Adds received bytes. Returns false once the stream is unusable (a header block over
    // kMaxHeaderBlock); the caller should then close the connection.
    bool feed(const QByteArray& bytes);
    // The next complete reply, if any.
    std::optional<Reply> next();
    bool failed() const { return failed_; }
    void reset();

private:
    void cut();

    QByteArray buffer_;
    qsizetype searchedUpTo_ = 0;   // no header end starts before this in buffer_
    std::optional<Reply> partial_; // header read, body still coming
    qint64 bodyRemaining_ = 0;
    std::deque<Reply> ready_;
    bool failed_ = false;
};

// The value of the first header of that name (case-insensitive), if present.
std::optional<QByteArray> headerValue(const QByteArray& head, const QByteArray& name);

// "dataPort" of item 0 of "streams" in an audio SETUP reply body. Empty when the body is not such
// a property list or has no "dataPort"; otherwise the raw number (the caller checks its range).
std::optional<qint64> dataPortFromSetupReply(const QByteArray& body);

// A receiver's request for another encoder size and rate, carried in an OPTIONS reply as JSON.
struct EncoderAttributeChange {
    int width = 0;
    int height = 0;
    int fps = 0; // already mapped: below 1 becomes 20
    // Optional keys, 0 when absent or out of their range.
    qint64 bitrate = 0;   // "bitrate", bit/s
    qint64 iInterval = 0; // "i-interval", ms between forced key frames
    qint64 idrReq = 0;    // "idr_req", non-zero: every frame a key frame
};

enum class EncoderChangeResult { Ok, NotJson, ValueError, FeatureNotSet };

// Bounds of what a receiver may ask for; anything outside is a value error.
inline constexpr int kMaxEncoderSide = 16384;
inline constexpr int kMaxEncoderFps = 120;
inline constexpr int kDefaultEncoderFps = 20;
inline constexpr qint64 kMaxEncoderBitrate = 200'000'000;
inline constexpr qint64 kMaxKeyFrameIntervalMs = 3'600'000;

std::pair<EncoderChangeResult, EncoderAttributeChange> parseEncoderAttributeChange(const QByteArray& body);

} // namespace quorix::rtsp
