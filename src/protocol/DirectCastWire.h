#pragma once
// The direct-cast link's wire (TCP 51060 on the receiver).
//
// The client writes an RTSP-style OPTIONS heartbeat each second: its name and whether it casts.
// The receiver writes answers to those (which the client does not read) and, in between, JSON
// objects with an integer "command": 768 start casting, 769 stop casting. DirectCastReader finds
// those objects in the byte stream however the reads cut it: an object starts at "{" followed by
// a double quote and ends at its closing brace (JsonStreamFramer); everything else is passed over.
// A raw line feed ends an object still open (the receiver's answers are lines), and so do
// kMaxObject bytes or kMaxOpen; an object that is not JSON in UTF-8 is dropped with a log line.
#include "protocol/JsonStream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorix {

namespace direct_cast {

inline constexpr int64_t kStartCommand = 768;
inline constexpr int64_t kStopCommand = 769;

// The heartbeat text. CR and LF are taken out of the host and the name, so each stays one line.
QByteArray heartbeat(const QString& host, int64_t cseq, const QString& name, bool casting);

// The "command" of one JSON object's text: an integer, or a text holding one. None when the text
// is not an object or has no such member.
std::optional<int64_t> commandOf(const QByteArray& object);

} // namespace direct_cast

class DirectCastReader {
public:
    // Commands are a few bytes; an object still open after this many is dropped.
    static constexpr qsizetype kMaxObject = 16 * 1024;
    // Well within the seven silent heartbeats after which the link gets a new socket.
    static constexpr std::chrono::milliseconds kMaxOpen{3000};

    // The commands completed by `chunk` (received at `now`), in order.
    std::vector<int64_t> take(const QByteArray& chunk, Clock::TimePoint now);
    qsizetype buffered() const { return framer_.buffered(); }
    qint64 dropped() const { return framer_.dropped(); }
    // Forgets a partly received object (a new connection starts afresh).
    void clear() { framer_.clear(); }

private:
    JsonStreamFramer framer_ {kMaxObject, kMaxOpen, JsonStreamFramer::Start::ObjectWithKey, "direct cast"};
};

} // namespace quorix
