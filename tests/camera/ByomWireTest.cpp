/*
 * Checks the exact bytes of both camera-bridge protocols and how their replies are read, with no
 * socket or thread. For the new protocol, a body is built first and then wrapped in a request,
 * whose Content-Length comes from that body. In the other direction, ReplyReader gathers bytes
 * until a reply is whole and parseReply takes the facts from it. The old protocol has plain texts,
 * so only its answer digits and text lengths are checked.
 */
#include "camera/ByomWire.h"

#include <gtest/gtest.h>

using namespace quorix::camera;

namespace {

TEST(ByomWire, ServerInformationRequestIsByteForByte)
{
    const QByteArray body = wire::commandBody(wire::kServerInfo, {});
    EXPECT_EQ(body, QByteArray("{\n\t\"byom_tx_command\":\t\"byom_tx_get_serverinfo\"\n}"));
    EXPECT_EQ(wire::setupRequest("10.77.0.10", 0, wire::kServerInfo, body),
              QByteArray("SETUP rtsp://10.77.0.10 RTSP/1.0\r\nCSeq: 0\r\nVersion: 20240315\r\nCommand: 32\r\n"
                         "Content-Length: 48\r\n\r\n{\n\t\"byom_tx_command\":\t\"byom_tx_get_serverinfo\"\n}"));
    EXPECT_EQ(wire::optionsRequest("10.77.0.10", 1),
              QByteArray("OPTIONS rtsp://10.77.0.10 RTSP/1.0\r\nCSeq: 1\r\nVersion: 20240315\r\nContent-Length: 0\r\n\r\n"));
}

TEST(ByomWire, StartBodiesCarryTheirKeysInOrder)
{
    // One set of values serves both starts: the camera body takes width, height and rate, the
    // microphone body sample rate and channels.
    wire::StartValues v{1280, 720, 30, 44100, 1};
    EXPECT_EQ(wire::commandBody(wire::kCameraStart, v),
              QByteArray("{\n\t\"byom_tx_command\":\t\"byom_tx_camera_start\",\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_h264\",\n"
                         "\t\"byom_tx_width\":\t1280,\n\t\"byom_tx_height\":\t720,\n\t\"byom_tx_fps\":\t30\n}"));
    EXPECT_EQ(wire::commandBody(wire::kMicStart, v),
              QByteArray("{\n\t\"byom_tx_command\":\t\"byom_tx_mic_start\",\n\t\"byom_tx_sample\":\t44100,\n"
                         "\t\"byom_tx_channel\":\t1,\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_pcm\"\n}"));
    // Command 3 has no body, yet it still makes a valid request with a Content-Length of 0.
    EXPECT_TRUE(wire::commandBody(3, v).isEmpty());
    EXPECT_EQ(wire::setupRequest("h", 2, 3, {}), QByteArray("SETUP rtsp://h RTSP/1.0\r\nCSeq: 2\r\nVersion: 20240315\r\n"
                                                            "Command: 3\r\nContent-Length: 0\r\n\r\n"));
}

QByteArray withBody(const QByteArray& body)
{
    return "RTSP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST(ByomWire, RepliesAreReadByTheirKeys)
{
    struct Case {
        QByteArray reply;
        std::optional<QString> command;
        std::optional<int> available;
        bool jsonError = false;
        bool unknownType = false;
    };
    // Numbers and number texts are both read: "2" gives 2, while "x7" and 0.5 give 0 and -3 gives
    // 1. A value of another type, such as true, gives nothing and sets the unknown-type flag. The
    // last reply needs its length of 41 spelled out, or the array would end at the NUL.
    const Case cases[] = {
        {withBody(R"({"byom_rx_command":"byom_rx_allow","byom_tx_avalible":1})"), "byom_rx_allow", 1},
        {withBody(R"({"byom_rx_command":"byom_rx_deny"})"), "byom_rx_deny", {}},
        {withBody(R"({"byom_tx_avalible":"2"})"), {}, 2},
        {withBody(R"({"byom_tx_avalible":"x7"})"), {}, 0},
        {withBody(R"({"byom_tx_avalible":0.5})"), {}, 0},
        {withBody(R"({"byom_tx_avalible":-3})"), {}, 1},
        {withBody(R"({"byom_tx_avalible":true,"byom_rx_command":5})"), {}, {}, false, true},
        {withBody(R"({"byom_rx_command":)"), {}, {}, true},
        {"RTSP/1.0 200 OK\r\n\r\n{\"byom_tx_avalible\":1}", {}, {}}, // no length: no body
        {"RTSP/1.0 200 OK\r\nContent-Length: 20\r\n{\"byom_tx_avalible\":1}", {}, {}}, // no header end
        {QByteArray("RTSP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n\0{}", 41), {}, {}, true}, // text ends at the NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        const wire::ReplyFacts facts = wire::parseReply(c.reply);
        EXPECT_EQ(facts.rxCommand, c.command);
        EXPECT_EQ(facts.available, c.available);
        EXPECT_EQ(facts.jsonError, c.jsonError);
        EXPECT_EQ(facts.availableUnknownType, c.unknownType);
    }
}

TEST(ByomWire, AReplyIsCompleteOnlyWithItsWholeBodyAndIsBounded)
{
    wire::ReplyReader reader;
    const QByteArray reply = withBody(R"({"byom_rx_command":"byom_rx_allow"})");
    // Feeding single bytes tries every possible split, including inside the header and its line
    // ends. The reply must stay incomplete until the very last byte.
    for (qsizetype i = 0; i < reply.size(); ++i) {
        EXPECT_FALSE(reader.isComplete());
        ASSERT_TRUE(reader.append(QByteArrayView(reply).sliced(i, 1)));
    }
    EXPECT_TRUE(reader.isComplete());
    wire::ReplyReader huge;
    EXPECT_TRUE(huge.append("RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n"));
    EXPECT_FALSE(huge.isComplete());
    // The large announced length alone is accepted; the refusal comes when the bytes held would
    // pass the limit. The header is already stored, so another kMaxReplyBytes is too much.
    EXPECT_FALSE(huge.append(QByteArray(wire::kMaxReplyBytes, 'x')));
}

TEST(ByomWire, OldRepliesSayAvailabilityByTheirFirstDigitFound)
{
    EXPECT_EQ(oldwire::availability("1"), 1);
    EXPECT_EQ(oldwire::availability("10"), 1);
    EXPECT_EQ(oldwire::availability("0"), 0);
    EXPECT_EQ(oldwire::availability("ok"), -1);
    // The literal is split because "\01" would be read as one octal escape. As written it is three
    // bytes, and the 1 after the NUL does not change the answer.
    EXPECT_EQ(oldwire::availability(QByteArray("0\0" "1", 3)), 0);
    // The size, 1280x720, is a fixed part of the start text: 11 letters, a line feed and 8
    // characters make 20.
    EXPECT_EQ(QByteArray(oldwire::kCameraStart).size(), 20);
    EXPECT_EQ(QByteArray(oldwire::kCameraStop).size(), 12);
}

} // namespace
