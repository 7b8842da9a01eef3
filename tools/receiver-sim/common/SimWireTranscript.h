#pragma once
// What the simulated receiver heard from the sender and said to it, port by port, written so that
// two runs of the same scenario give the same text: two builds of the sender can then be compared
// on the wire with `diff`.
//
// Each link (a TCP connection, or a UDP socket's datagrams) is recorded as two streams, from the
// sender and to the sender. A stream is cut into messages as its bytes arrive (how depends on the
// port: lines, header blocks, media units, datagrams), and each message becomes one line through
// normaliseWireMessage(): sequence numbers, heartbeat counts, times, ephemeral ports and random ids
// masked, media payloads summarised. Messages that recur on a timer (heartbeats, keep-alives,
// media units, probes) are listed once each, after the others, as their number and their place
// among the others depend on timing. Links come out sorted by port and name, each with its number
// in the order the port saw them.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace quorix::sim {

// How the bytes of one stream are cut into messages.
enum class WireFraming {
    Lines,     // one message per line feed (JSON lines)
    Blocks,    // RTSP or HTTP: a header block up to an empty line, then Content-Length bytes
    Units,     // media units: a 128-byte header whose first four bytes give the payload length
    Whole,     // everything the stream carried, as one message
    Datagrams, // each datagram one message
    Rtp,       // each datagram one RTP packet
};

struct WireLine {
    QString text;
    bool periodic = false; // recurs on a timer: listed once, not in order
};

// The length of the first whole message at the start of `bytes`, or 0 while it is incomplete
// (`atEnd`: the stream carries nothing more, so what is left is the last message).
qsizetype nextWireMessage(WireFraming framing, const QByteArray& bytes, bool atEnd);

// One message as a line that does not change from run to run.
WireLine normaliseWireMessage(WireFraming framing, const QByteArray& message);

class SimWireTranscript {
public:
    // A new link on `channel` (its port and what it is, "57395 master control"); returns its id.
    int open(const QString& channel, WireFraming fromSender, WireFraming toSender);
    void fromSender(int link, const QByteArray& bytes);
    void toSender(int link, const QByteArray& bytes);
    // The link ended before the transcript was written.
    void closed(int link);

    // The transcript as it stands.
    QString text();
    bool writeTo(const QString& path);

    // Bounds on what one stream keeps.
    static constexpr int kMaxLines = 2000;
    static constexpr qsizetype kMaxPending = 16 * 1024 * 1024;

private:
    struct Stream {
        WireFraming framing = WireFraming::Whole;
        QByteArray pending;
        QStringList lines;
        QStringList periodic;
        qint64 droppedLines = 0;
    };
    struct Link {
        QString channel;
        int number = 0; // 1 for the channel's first link ...
        Stream in;      // from the sender
        Stream out;     // to the sender
        bool closed = false;
    };

    void add(Stream& stream, const QByteArray& bytes);
    void take(Stream& stream, bool atEnd);
    static void append(Stream& stream, const WireLine& line);

    std::vector<Link> links_;
    std::map<QString, int> perChannel_;
};

} // namespace quorix::sim
