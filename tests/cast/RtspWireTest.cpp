/*
 * Checks the bytes exchanged with the receiver in both directions. Requests are compared as text,
 * and their binary plist bodies are read back through libplist, independently of the code that
 * built them. Replies go through ReplyAssembler, which is fed arbitrary pieces and then drained
 * with next() until it yields nothing; other tests take header values, the data port and encoder
 * changes out of replies. The machine name also depends on a user default, which its test clears
 * before and after use.
 */
#include "protocol/RtspWire.h"

#include "base/UserDefaults.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <pwd.h>
#include <unistd.h>

using namespace quorix;
using namespace quorix::rtsp;

namespace {

// The stream descriptor inside a { "streams": [ d ] } body, as a plist the test owns.
struct Descriptor {
    plist_t root = nullptr;
    // Borrowed from the tree under root, so it is never freed by itself. It stays null unless the
    // body parses and holds exactly one stream, which is why a test can check it before reading
    // keys.
    plist_t d = nullptr;
    explicit Descriptor(const QByteArray& body)
    {
        plist_from_bin(body.constData(), uint32_t(body.size()), &root);
        if (root) {
            plist_t streams = plist_dict_get_item(root, "streams");
            if (streams && plist_array_get_size(streams) == 1)
                d = plist_array_get_item(streams, 0);
        }
    }
    ~Descriptor() { plist_free(root); }
    uint64_t uintOf(const char* key) const
    {
        // Starts at 0 so that the result is defined even when the getter writes nothing.
        uint64_t v = 0;
        plist_get_uint_val(plist_dict_get_item(d, key), &v);
        return v;
    }
    bool has(const char* key) const { return plist_dict_get_item(d, key) != nullptr; }
    // The number of keys lets a test prove that a descriptor holds nothing beyond the keys it
    // names.
    uint32_t size() const { return plist_dict_get_size(d); }
};

// Takes over root and frees it, so the caller must not use the tree afterwards.
QByteArray plistReply(plist_t root)
{
    char* bytes = nullptr;
    uint32_t n = 0;
    plist_to_bin(root, &bytes, &n);
    // The bytes are copied here because libplist's buffer is released on the next line.
    QByteArray out(bytes, n);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

} // namespace

TEST(RtspRequest, HeaderBlockInOrder)
{
    // A body length of 0 leaves out Content-Length, whereas an aspect ratio of 0 is still written.
    EXPECT_EQ(buildRequestHead("OPTIONS", "10.0.0.7", 1, 0, 0),
              QByteArray("OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 1\r\nAspectRatio: 0\r\n"
                         "User-Agent: Quorix (Quorix 1.0)\r\n\r\n"));
    // Extra headers come last. The line break inside the value is dropped, so "a\r\nInjected: 1"
    // stays on one line as "aInjected: 1" and starts no header of its own.
    EXPECT_EQ(buildRequestHead("SETUP", "10.0.0.7", 65535, 1, 163, {{"X-Extra", "a\r\nInjected: 1"}}),
              QByteArray("SETUP rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 65535\r\nAspectRatio: 1\r\n"
                         "Content-Length: 163\r\nUser-Agent: Quorix (Quorix 1.0)\r\nX-Extra: aInjected: 1\r\n\r\n"));
    // A host text cannot add lines.
    EXPECT_FALSE(buildRequestHead("OPTIONS", "1.2.3.4\r\nEvil: 1", 2, 0, 0).contains("\r\nEvil"));
}

TEST(RtspRequest, StreamDescriptors)
{
    {
        Descriptor v(videoSetupBody("Meeting Laptop", std::nullopt));
        ASSERT_NE(v.d, nullptr);
        EXPECT_EQ(v.uintOf("type"), 110u);
        EXPECT_EQ(v.uintOf("macTouchbackVersion"), 1u);
        // The five keys are type, macTouchbackVersion, machine_name, MacOSXStream and
        // showKeyboardMenu.
        EXPECT_EQ(v.size(), 5u); // no "extend_screen" for the main screen
        plist_t name = plist_dict_get_item(v.d, "machine_name");
        // The name travels as raw data and not as a plist string, so it has to be read with its
        // length.
        ASSERT_EQ(plist_get_node_type(name), PLIST_DATA);
        char* bytes = nullptr;
        uint64_t n = 0;
        // libplist hands out a copy that the caller must free.
        plist_get_data_val(name, &bytes, &n);
        EXPECT_EQ(QByteArray(bytes, qsizetype(n)), "Meeting Laptop");
        free(bytes);
        uint8_t flag = 0;
        plist_get_bool_val(plist_dict_get_item(v.d, "MacOSXStream"), &flag);
        EXPECT_EQ(flag, 1);
        plist_get_bool_val(plist_dict_get_item(v.d, "showKeyboardMenu"), &flag);
        EXPECT_EQ(flag, 1);
    }
    {
        Descriptor v(videoSetupBody("x", 1));
        EXPECT_EQ(v.uintOf("extend_screen"), 1u);
    }
    {
        Descriptor a(audioSetupBody());
        EXPECT_EQ(a.uintOf("type"), 96u);
        EXPECT_EQ(a.uintOf("audioFormat"), 16777216u);
        EXPECT_EQ(a.size(), 2u);
    }
    {
        // The teardown body carries the type alone, the same 110 as the video setup.
        Descriptor t(teardownBody());
        EXPECT_EQ(t.uintOf("type"), 110u);
        EXPECT_EQ(t.size(), 1u);
    }
}

TEST(RtspRequest, MachineNameFallsBackToLoginName)
{
    // A stored name would win over the login name, so it is removed first; the last line removes
    // it again for later tests.
    UserDefaults::standard().remove("QuorixMacClientName");
    // The login name comes from the user database by user id, not from the environment. The
    // returned entry is static storage and is not freed.
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(machineName(), QByteArray(pw->pw_name));
    UserDefaults::standard().setValue("QuorixMacClientName", QStringLiteral("Büro 3"));
    // The text has 6 characters but 7 bytes in UTF-8, so a conversion to another encoding would
    // show.
    EXPECT_EQ(machineName(), QStringLiteral("Büro 3").toUtf8());
    UserDefaults::standard().remove("QuorixMacClientName");
}

TEST(RtspReplies, ReassembledWhateverTheReads)
{
    const QByteArray options = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
    const QByteArray json = R"({"casting_win_width":1280})";
    const QByteArray withBody = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: " + QByteArray::number(json.size()) +
                                "\r\n\r\n" + json;
    // A negative length counts as no body. If it took any bytes, the reply behind it would be
    // damaged. The lower-case name also checks that case is ignored.
    const QByteArray negative = "RTSP/1.0 200 OK\r\ncontent-length: -5\r\n\r\n";
    const QByteArray stream = options + withBody + negative + options;

    // All in one read, byte by byte, and in uneven pieces: the same four replies.
    for (int piece : {int(stream.size()), 1, 7, 29}) {
        // The first reply is 28 bytes long, so pieces of 29 end one byte into the second, and
        // single bytes split every line break.
        ReplyAssembler a;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(a.feed(stream.mid(at, piece)));
        // Everything is fed before the first next(), so finished replies must queue up in order.
        std::vector<Reply> got;
        while (auto r = a.next())
            got.push_back(*r);
        ASSERT_EQ(got.size(), 4u) << "piece " << piece;
        // The head is kept with its closing blank line.
        EXPECT_EQ(got[0].head, options);
        EXPECT_TRUE(got[0].body.isEmpty());
        EXPECT_EQ(got[1].body, json);
        EXPECT_TRUE(got[2].body.isEmpty());
        EXPECT_EQ(got[3].head, options);
    }
}

TEST(RtspReplies, OversizedPartsAreBounded)
{
    // A body over 4096 bytes is consumed but not kept, and the next reply still comes out whole.
    ReplyAssembler a;
    const QByteArray big(5000, 'x');
    ASSERT_TRUE(a.feed("RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + big.left(100)));
    // The rest of the body and a whole new reply arrive in one read, so skipping has to stop
    // exactly after 5000 bytes.
    ASSERT_TRUE(a.feed(big.mid(100) + "RTSP/1.0 200 OK\r\n\r\n"));
    auto first = a.next();
    ASSERT_TRUE(first);
    // The flag tells a dropped body from a reply that had none.
    EXPECT_TRUE(first->bodySkipped);
    EXPECT_TRUE(first->body.isEmpty());
    EXPECT_TRUE(a.next());

    // A huge Content-Length never makes the assembler hold the bytes.
    ReplyAssembler huge;
    // This length does not fit in 64 bits. Feeding still succeeds, and the megabyte that follows
    // completes no reply.
    ASSERT_TRUE(huge.feed("RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"));
    ASSERT_TRUE(huge.feed(QByteArray(1 << 20, 'y')));
    EXPECT_FALSE(huge.next());

    // A header block that never ends is refused.
    ReplyAssembler endless;
    // One byte over the limit without a blank line is enough: feed() returns false and failed()
    // reports it afterwards.
    EXPECT_FALSE(endless.feed(QByteArray(kMaxHeaderBlock + 1, 'h')));
    EXPECT_TRUE(endless.failed());
}

TEST(RtspReplies, HeaderValues)
{
    // Each line is a trap of its own: extra spaces, odd case, no colon, an empty name, an empty
    // value, a second colon, a repeated name and a missing line end.
    const QByteArray head = "RTSP/1.0 200 OK\r\nCSeq:  7 \r\ncontent-LENGTH: 12\r\nNo colon here\r\n: nameless\r\n"
                            "Empty:\r\nSession: a:b\r\nCSeq: 8\r\nLast: end";
    const std::vector<std::pair<QByteArray, std::optional<QByteArray>>> cases = {
        {"CSeq", "7"}, // the first of its name, trimmed
        {"Content-Length", "12"},
        {"Empty", ""},
        {"Session", "a:b"}, // up to the first colon only
        {"Last", "end"},    // a last line without a line break
        {"No colon here", std::nullopt},
        {"", std::nullopt},
        {"Absent", std::nullopt},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(headerValue(head, name), value) << name.constData();
    // A missing header gives nullopt, while a header with an empty value gives an empty text, as
    // the "Empty" row shows.
    EXPECT_EQ(headerValue({}, "CSeq"), std::nullopt);
}

TEST(RtspReplies, DataPort)
{
    // The port node, when given, becomes part of the tree and is freed with it in plistReply. A
    // null port leaves the key out.
    auto reply = [](plist_t port) {
        plist_t root = plist_new_dict();
        plist_t streams = plist_new_array();
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "type", plist_new_uint(96));
        if (port)
            plist_dict_set_item(d, "dataPort", port);
        plist_array_append_item(streams, d);
        plist_dict_set_item(root, "streams", streams);
        return plistReply(root);
    };
    EXPECT_EQ(dataPortFromSetupReply(reply(plist_new_uint(7100))), 7100);
    EXPECT_EQ(dataPortFromSetupReply(reply(plist_new_uint(70000))), 70000); // the caller refuses it
    EXPECT_FALSE(dataPortFromSetupReply(reply(nullptr)));
    // The port must be a plist integer; the same digits as a string are refused, unlike the
    // numbers in the JSON request below.
    EXPECT_FALSE(dataPortFromSetupReply(reply(plist_new_string("7100"))));
    EXPECT_FALSE(dataPortFromSetupReply(QByteArray()));
    // The start looks like a binary plist but the rest cannot be parsed.
    EXPECT_FALSE(dataPortFromSetupReply("bplist00 garbage"));
}

TEST(RtspReplies, EncoderAttributeChange)
{
    struct Case {
        const char* json;
        EncoderChangeResult result;
        int w, h, fps;
    };
    // The lowest bit of "feature" decides: 1 and 3 pass, 2 gives FeatureNotSet, and a missing
    // value is a ValueError. A negative frame rate becomes 20, but 1000 is refused. Numbers may
    // also come as text.
    const Case cases[] = {
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1})",
         EncoderChangeResult::Ok, 1280, 720, 30},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,"feature":3})",
         EncoderChangeResult::Ok, 1280, 720, 20},
        {R"({"casting_win_width":"1280","casting_win_height":"720","Framerate":"25","feature":"1"})",
         EncoderChangeResult::Ok, 1280, 720, 25},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})",
         EncoderChangeResult::FeatureNotSet, 0, 0, 0},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30})", EncoderChangeResult::ValueError, 0,
         0, 0},
        {R"({"casting_win_width":-1280,"casting_win_height":720,"Framerate":30,"feature":1})",
         EncoderChangeResult::ValueError, 0, 0, 0},
        {R"({"casting_win_width":100000,"casting_win_height":100000,"Framerate":30,"feature":1})",
         EncoderChangeResult::ValueError, 0, 0, 0},
        {R"({"casting_win_width":1e300,"casting_win_height":720,"Framerate":30,"feature":1})",
         EncoderChangeResult::ValueError, 0, 0, 0},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":1000,"feature":1})",
         EncoderChangeResult::ValueError, 0, 0, 0},
        {"not json", EncoderChangeResult::NotJson, 0, 0, 0},
        {"", EncoderChangeResult::NotJson, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [result, change] = parseEncoderAttributeChange(c.json);
        EXPECT_EQ(result, c.result) << c.json;
        // The numbers in the failing rows are fillers and are not compared.
        if (result == EncoderChangeResult::Ok) {
            EXPECT_EQ(change.width, c.w) << c.json;
            EXPECT_EQ(change.height, c.h) << c.json;
            EXPECT_EQ(change.fps, c.fps) << c.json;
        }
    }
}

TEST(RtspRequest, WithoutAspectRatioOrTouchbackVersion)
{
    // Without a value the AspectRatio line disappears altogether, unlike the 0 in the first
    // request test.
    EXPECT_EQ(buildRequestHead("OPTIONS", "10.0.0.7", 3, std::nullopt, 0),
              QByteArray("OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Quorix (Quorix 1.0)\r\n\r\n"));
    // The third argument drops macTouchbackVersion, which leaves four of the five keys.
    Descriptor v(videoSetupBody("x", std::nullopt, false));
    EXPECT_EQ(plist_dict_get_item(v.d, "macTouchbackVersion"), nullptr);
    EXPECT_EQ(v.size(), 4u);
}

TEST(RtspReply, EncoderAttributeChangeOptionalKeysWithinTheirRange)
{
    struct Case {
        const char* extra;
        qint64 bitrate, iInterval, idrReq;
    };
    // Each extra text brings its own leading comma, so the empty one still leaves valid JSON. An
    // absent key reads as 0, as "idr_req" does in the third row.
    const Case cases[] = {
        {"", 0, 0, 0},
        {R"(,"bitrate":4000000,"i-interval":2000,"idr_req":1)", 4000000, 2000, 1},
        {R"(,"bitrate":"3000000","i-interval":"500")", 3000000, 500, 0},
        // Out of range reads as absent; the request itself still counts.
        {R"(,"bitrate":-1,"i-interval":99999999,"idr_req":1e12)", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QByteArray json = QByteArray(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1)")
            + c.extra + "}";
        const auto [result, change] = parseEncoderAttributeChange(json);
        // The result must be Ok even for the row with bad values, so an optional key cannot make
        // the request fail.
        ASSERT_EQ(result, EncoderChangeResult::Ok) << json.constData();
        EXPECT_EQ(change.bitrate, c.bitrate) << json.constData();
        EXPECT_EQ(change.iInterval, c.iInterval) << json.constData();
        EXPECT_EQ(change.idrReq, c.idrReq) << json.constData();
    }
}
