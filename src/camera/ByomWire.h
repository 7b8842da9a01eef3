#pragma once
// What crosses the camera-bridge control links, without I/O.
//
// New protocol (TCP 8700): RTSP-like requests with JSON bodies printed by cJSON's formatted
// printer, one reply per request. A reply is complete once its header block (up to the empty line)
// and the number of body bytes its "Content-Length: " gives have arrived; replies are bounded.
//
// Old protocol (TCP 8600): bare texts, and a reply that only says, for the availability check,
// whether a "1" (available) or else a "0" (not available) is in it.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorix::camera {

namespace wire {

constexpr uint16_t kNewControlPort = 8700;
constexpr uint16_t kOldControlPort = 8600;
constexpr int kVersion = 20240315;
constexpr int kRequestBytes = 2048;        // a request is cut to 2047 characters
constexpr qsizetype kMaxReplyBytes = 16384; // a longer reply is a broken link

enum Command : int32_t {
    kCameraStart = 1,
    kCameraStop = 2,
    kMicStart = 4,
    kMicStop = 8,
    kPermission = 16,
    kServerInfo = 32,
    kQuit = 64,
};

struct StartValues {
    int32_t width = 0, height = 0, fps = 0;
    int32_t sampleRate = 0, channels = 0;
};

// The command's text value ("byom_tx_camera_start" ...), empty for an unknown command.
const char* commandName(int32_t command);
// The command's JSON body (formatted, keys in their fixed order), empty for an unknown command.
QByteArray commandBody(int32_t command, const StartValues& values);
QByteArray setupRequest(const QString& address, int32_t cseq, int32_t command, const QByteArray& body);
QByteArray optionsRequest(const QString& address, int32_t cseq);

// Collects the bytes of one reply across reads.
class ReplyReader {
public:
    // Adds bytes; false when the reply would pass kMaxReplyBytes (the link is then broken).
    bool append(QByteArrayView bytes);
    // The header block and the body its length gives have arrived.
    bool isComplete() const;
    const QByteArray& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    QByteArray bytes_;
};

// What a reply says. The reply is taken as text up to its first NUL.
struct ReplyFacts {
    int32_t bodyLength = 0; // the "Content-Length: " value (0 when missing or no header end)
    bool jsonError = false;
    std::optional<QString> rxCommand;    // "byom_rx_command" as a string
    std::optional<int32_t> available;    // "byom_tx_avalible" as a number or decimal string
    bool availableAsString = false;
    bool availableUnknownType = false;   // present with another JSON type
    QString availableText;               // the string value, for the log
    QByteArray text;                     // the reply text (up to its first NUL)
};
ReplyFacts parseReply(QByteArrayView reply);

} // namespace wire

namespace oldwire {

inline constexpr char kAvailabilityCheck[] = "CameraAvailabilityCheck";
inline constexpr char kCameraStart[] = "CameraStart\n1280x720";
inline constexpr char kCameraStop[] = "CameraStop\r\n";
inline constexpr char kMicStart[] = "MicrophoneStart";
inline constexpr char kMicStop[] = "MicrophoneStop";
constexpr qsizetype kReplyBytes = 1024;

// The text of a reply (up to its first NUL).
QByteArray replyText(QByteArrayView reply);
// 1 when a "1" is in the reply, else 0 when a "0" is, else -1 (no information).
int availability(QByteArrayView reply);

} // namespace oldwire

} // namespace quorix::camera
