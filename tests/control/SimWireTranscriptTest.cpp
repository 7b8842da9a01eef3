// The receiver simulator's wire transcript: what changes from run to run is masked and nothing else,
// streams are cut into the messages their port carries however the bytes arrive, timer-driven
// messages are listed once, and a server records what it hears and says.
#include "SimMasterControlServer.h"
#include "SimWireTranscript.h"

#include <gtest/gtest.h>

using namespace quorix::sim;

namespace {

// Builds a unit as a 128-byte header followed by the payload. Bytes 0 to 3 hold the payload size
// and bytes 4 and 5 the type, both with the low byte first; the rest stays zero. A payload of 999
// bytes (0x3e7) with type 0x101 starts e7 03 00 00 01 01.
QByteArray unit(quint16 type, const QByteArray& payload)
{
    QByteArray header(128, '\0');
    const quint32 n = quint32(payload.size());
    header[0] = char(n & 0xff);
    header[1] = char(n >> 8 & 0xff);
    header[2] = char(n >> 16 & 0xff);
    header[3] = char(n >> 24);
    header[4] = char(type & 0xff);
    header[5] = char(type >> 8);
    return header + payload;
}

// {'streams': [{'type': 96, 'dataPort': 41234, 'name': b'quorix'}]} as a binary property list.
const QByteArray kSetupPlist = QByteArray::fromHex(
    "62706c6973743030d101025773747265616d73a103d304050607080954747970655864617461506f7274546e616d6510601"
    "1a1124671756f726978080b13151c212a2f31340000000000000101000000000000000a00000000000000000000000000"
    "00003b");

// A connection the test feeds by hand.
class HandConnection final : public SimConnection {
public:
    void write(const QByteArray& bytes) override { written += bytes; }
    // Hands the bytes out once: the exchange leaves the inbox empty, so a second read without new
    // input returns nothing.
    QByteArray readAll() override { return std::exchange(inbox, {}); }
    void abort() override { end(); }
    void disconnectFromHost() override { end(); }
    QHostAddress peerAddress() const override { return QHostAddress::LocalHost; }
    bool isConnected() const override { return connected; }

    // The bytes are stored before the callback runs, because the handler fetches them through
    // readAll(). With no handler set they wait in the inbox.
    void receive(const QByteArray& bytes)
    {
        inbox += bytes;
        if (onReadyRead)
            onReadyRead();
    }
    void end()
    {
        // The exchange comes first, so the flag is cleared even when no handler is set. It is also
        // cleared before the callback: a handler that asks isConnected() gets false, and one that
        // calls abort() comes back here and returns at once, so the end is reported a single time.
        if (!std::exchange(connected, false) || !onDisconnected)
            return;
        onDisconnected();
    }

    QByteArray inbox;
    QByteArray written;
    bool connected = true;
};

} // namespace

// Each row is one complete message, normalised by itself. Header lines are joined with " | " and a
// body follows after " || ".
TEST(SimWireTranscript, MasksWhatChangesFromRunToRunAndKeepsTheRest)
{
    struct Case {
        const char* what;
        WireFraming framing;
        QByteArray message;
        QString text;
        // True for messages that a timer drives. The transcript lists such a message once as
        // repeated, since how many are sent depends on how long a run lasts.
        bool periodic;
    };
    // Masking goes by meaning, not by digits: the number of a heartbeat is replaced while castType
    // 2 stays, and 43211 becomes a port mark while 51030, 56000 and 2000 stay. A configuration
    // unit reports its 37 bytes, a picture unit no size at all. In the RTP row the second byte,
    // 0x60, is payload type 96; the sequence number and time stamp are left out. The datagram
    // counts 20 + 14 + 16 = 50 bytes.
    const Case cases[] = {
        {"heartbeat count, tab kept as an escape", WireFraming::Lines, "{\t\"heartbeat\":\t17}\n",
         R"({\t"heartbeat":\t<n>})", true},
        {"reply to a heartbeat", WireFraming::Lines, R"({"castMode":1,"replyHeartbeat":3})" "\n",
         R"({"castMode":1,"replyHeartbeat":<n>})", true},
        {"a moderator message keeps its numbers", WireFraming::Lines, R"({"inviteCast":1,"castType":2})" "\n",
         R"({"inviteCast":1,"castType":2})", false},
        {"sequence number", WireFraming::Blocks, "SETUP rtsp://10.80.0.2 RTSP/1.0\r\nCSeq: 12\r\n\r\n",
         "SETUP rtsp://10.80.0.2 RTSP/1.0 | CSeq: <n>", false},
        {"keep-alive request", WireFraming::Blocks, "OPTIONS * RTSP/1.0\r\nCSeq: 40\r\n\r\n",
         "OPTIONS * RTSP/1.0 | CSeq: <n>", true},
        {"bodiless answer, its session id masked", WireFraming::Blocks,
         "RTSP/1.0 200 OK\r\nCSeq: 40\r\nSession: AFEAEBAE\r\n\r\n", "RTSP/1.0 200 OK | CSeq: <n> | Session: <session>", true},
        {"date, time, random id, ephemeral port; fixed ports kept", WireFraming::Blocks,
         "GET /f/0123456789abcdef01/x HTTP/1.1\r\nDate: Fri, 18 Dec 2026 09:00:00 GMT\r\n"
         "X-Time: 1797584400123\r\nX-Id: 123e4567-e89b-12d3-a456-426614174000\r\nX-Ports: 51030 56000 43211 2000\r\n\r\n",
         "GET /f/<hex>/x HTTP/1.1 | Date: <date> | X-Time: <time> | X-Id: <uuid> | X-Ports: 51030 56000 <port> 2000",
         false},
        {"binary plist body, its port masked and its data as text", WireFraming::Blocks,
         "RTSP/1.0 200 OK\r\nContent-Length: 101\r\n\r\n" + kSetupPlist,
         "RTSP/1.0 200 OK | Content-Length: 101 || plist {'streams': [{'type': 96, 'dataPort': <port>, 'name': "
         "data'quorix'}]}",
         false},
        {"text answer without a header", WireFraming::Whole, R"({"name":"Sim"})", R"({"name":"Sim"})", false},
        {"configuration unit keeps its size", WireFraming::Units, unit(0x100, QByteArray(37, 'c')),
         "unit 0x100 configuration, 37 bytes", true},
        {"picture unit says nothing of its bytes", WireFraming::Units, unit(0x101, QByteArray(999, 'p')),
         "unit 0x101 picture", true},
        {"RTP packet: its payload type only", WireFraming::Rtp, QByteArray::fromHex("8060ffff0000abcd00000000") + "aac",
         "RTP version 2, payload type 96", true},
        {"binary datagram: its size and the text in its head", WireFraming::Datagrams,
         QByteArray(20, '\0') + "FindVelkarion:" + QByteArray(16, '\0'), R"(binary 50 bytes "FindVelkarion:")", true},
    };
    for (const Case& c : cases) {
        const WireLine line = normaliseWireMessage(c.framing, c.message);
        // Compared as std::string, which gtest prints as readable text when a row fails.
        EXPECT_EQ(line.text.toStdString(), c.text.toStdString()) << c.what;
        EXPECT_EQ(line.periodic, c.periodic) << c.what;
    }
}

// The result is the length of the first complete message at the front of the bytes, terminators
// included, and 0 means wait for more. The block with a body shows the sum: 9 for the request
// line, 19 for the length header, 2 for the blank line and 3 for the body give 33, and the OPTIONS
// behind it is left for the next call.
TEST(SimWireTranscript, CutsStreamsIntoTheMessagesOfTheirPort)
{
    struct Case {
        const char* what;
        WireFraming framing;
        QByteArray bytes;
        // Tells that no more bytes will come. What was incomplete until then counts as the last
        // message: the unended line goes from 0 to 6, the HTTP answer without a length from 0 to
        // 23.
        bool atEnd;
        qsizetype length;
    };
    // 128 header bytes and 3 of payload, 131 in all. The row that cuts it to 130 is one byte short
    // and must give 0.
    const QByteArray pictureUnit = unit(0x101, "abc");
    const Case cases[] = {
        {"line", WireFraming::Lines, "{\"a\":1}\n{\"b\"", false, 8},
        {"line not yet ended", WireFraming::Lines, "{\"a\":1", false, 0},
        {"last line without its line feed", WireFraming::Lines, "{\"a\":1", true, 6},
        {"block with a body", WireFraming::Blocks, "SETUP x\r\ncontent-length: 3\r\n\r\nabcOPTIONS", false, 33},
        {"block whose body is still coming", WireFraming::Blocks, "SETUP x\r\nContent-Length: 3\r\n\r\nab", false, 0},
        {"block without a body", WireFraming::Blocks, "OPTIONS x\r\nCSeq: 1\r\n\r\nmore", false, 22},
        {"HTTP answer without a length runs to the end", WireFraming::Blocks, "HTTP/1.1 200 OK\r\n\r\nfile", false, 0},
        {"... and ends there", WireFraming::Blocks, "HTTP/1.1 200 OK\r\n\r\nfile", true, 23},
        {"JSON between blocks", WireFraming::Blocks, "{\"command\":1}RTSP/1.0 200 OK\r\n\r\n", false, 13},
        {"whole unit", WireFraming::Units, pictureUnit + "x", false, 131},
        {"unit with its payload still coming", WireFraming::Units, pictureUnit.left(130), false, 0},
        {"a whole stream only at its end", WireFraming::Whole, "ok", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextWireMessage(c.framing, c.bytes, c.atEnd), c.length) << c.what;
}

TEST(SimWireTranscript, ListsLinksInOrderAndTimerMessagesOnce)
{
    SimWireTranscript t;
    // Opened in the other order, and cut differently: the text is the same.
    const int master = t.open("57395 master control", WireFraming::Lines, WireFraming::Lines);
    // The two directions of a link have framings of their own: the request here is a block, while
    // the answer has no header and is complete only when the stream ends.
    const int command = t.open("8121 command socket", WireFraming::Blocks, WireFraming::Whole);
    // The cut falls inside a key, so the transcript has to keep the unfinished line until the next
    // call supplies its rest. The first heartbeat is complete already.
    t.fromSender(master, "{\"heartbeat\":1}\n{\"report");
    t.fromSender(master, "ClientInfo\":\"N\"}\n{\"heartbeat\":2}\n{\"disconnect\":\"N\"}\n{\"heartbeat\":3}\n");
    t.fromSender(command, "getServerInfo\r\n1\r\n\r\n");
    t.toSender(command, "{\"name\":");
    t.toSender(command, "\"Sim\"}");
    // This ends the answer that came in two pieces, so it can be listed as one message. The master
    // link is deliberately not closed, which gives its "open at the end".
    t.closed(command);
    // Ordinary messages stand in the order they came. The heartbeats 1, 2 and 3 become the same
    // text once masked and share one line after them, although the first arrived before everything
    // else.
    const QString expected = "== 57395 master control #1\n"
                             "  from the sender:\n"
                             "    {\"reportClientInfo\":\"N\"}\n"
                             "    {\"disconnect\":\"N\"}\n"
                             "    (repeated) {\"heartbeat\":<n>}\n"
                             "  to the sender: nothing\n"
                             "  open at the end\n"
                             "== 8121 command socket #1\n"
                             "  from the sender:\n"
                             "    getServerInfo | 1\n"
                             "  to the sender:\n"
                             "    {\"name\":\"Sim\"}\n"
                             "  closed\n";
    EXPECT_EQ(t.text().toStdString(), expected.toStdString());
}

TEST(SimWireTranscript, AServerRecordsWhatItHearsAndSays)
{
    // Declared before the server, which is given its address: locals are destroyed in reverse
    // order, so the transcript outlives the server.
    SimWireTranscript t;
    SimMasterControlServer server;
    // Set before the connection is adopted, so that the recording covers the link from its first
    // byte.
    server.recordWire(&t, "57395 master control", WireFraming::Lines, WireFraming::Lines);
    server.setHeartbeatState({{"castState", 0}});
    // Not deleted by the test, which still reads what was written after end(); the object
    // therefore has to survive its own disconnect callback.
    auto* connection = new HandConnection;
    server.adopt(connection);
    // No event loop runs here. The call goes straight into the server's handler, so the answer to
    // the heartbeat is written before the invitation below.
    connection->receive("{\"heartbeat\":7}\n");
    server.inviteCast();
    connection->end();
    // The wire itself carries the real number 7 and the true order, answer first. The transcript
    // below masks the number and moves the timer-driven answer behind the invitation.
    EXPECT_EQ(connection->written, "{\"castState\":0,\"replyHeartbeat\":7}\n{\"inviteCast\":1}\n");
    EXPECT_EQ(t.text().toStdString(), "== 57395 master control #1\n"
                        "  from the sender:\n"
                        "    (repeated) {\"heartbeat\":<n>}\n"
                        "  to the sender:\n"
                        "    {\"inviteCast\":1}\n"
                        "    (repeated) {\"castState\":0,\"replyHeartbeat\":<n>}\n"
                        "  closed\n");
}
