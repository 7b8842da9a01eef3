// The wire forms of the control channel without a network: command blocks, the two answer readers,
// master-control framing and messages, and what each received message does to the current receiver.
#include "control/ConnectManage.h"
#include "LogCapture.h"
#include "model/DataManage.h"
#include "model/QXError.h"
#include "protocol/CommandBlock.h"
#include "protocol/MasterControlJson.h"

#include "base/Notifications.h"
#include "base/TaskRunner.h"
#include "base/UserDefaults.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quorix;
using namespace std::chrono_literals;

namespace {
// The framer is told the time by its caller, so these tests add to this fixed point to let time
// pass and never sleep.
const Clock::TimePoint kNow{std::chrono::hours(1)};
}

// A block is the command name, one line for each argument and a closing empty line, with CR LF
// after each of them.
TEST(CommandBlockTest, BuildsLinesWithCrLfAndAnEmptyLine)
{
    EXPECT_EQ(CommandBlock::build("getServerInfo", {"1"}), QByteArray("getServerInfo\r\n1\r\n\r\n"));
    // An empty argument still takes up its line, so three CR LF follow one another: the name's,
    // the argument's and the one that closes the block.
    EXPECT_EQ(CommandBlock::build("CHECKPASSWORD", {""}), QByteArray("CHECKPASSWORD\r\n\r\n\r\n"));
    EXPECT_EQ(CommandBlock::build("PEN_STYLE", {"-65536", "4"}), QByteArray("PEN_STYLE\r\n-65536\r\n4\r\n\r\n"));
    // Text goes out as UTF-8, so the "ë" is two bytes on the wire.
    EXPECT_EQ(CommandBlock::build(QString::fromUtf8("sayByebye"), {QString::fromUtf8("Zoë's Mac")}),
              QString::fromUtf8("sayByebye\r\nZoë's Mac\r\n\r\n").toUtf8());
}

TEST(CommandBlockTest, ArgumentValuesLoseCrAndLf)
{
    // A value can never end its line early and smuggle in a command of its own.
    EXPECT_EQ(CommandBlock::build("sayByebye", {"Mac\r\n\r\nTVMirrorStart"}),
              QByteArray("sayByebye\r\nMacTVMirrorStart\r\n\r\n"));
    // Single CR and LF characters are taken out too, not only pairs, and what was on either side
    // of them joins up: "12\n34\r" becomes "1234".
    EXPECT_EQ(CommandBlock::build("CHECKPASSWORD", {"12\n34\r"}), QByteArray("CHECKPASSWORD\r\n1234\r\n\r\n"));
}

TEST(CommandBlockTest, PasswordArgumentsNeverReachTheLog)
{
    // logText() works on the finished block: it keeps the name and the line ends and puts *** in
    // place of the argument, whose length does not show either.
    EXPECT_EQ(CommandBlock::logText(CommandBlock::build("CHECKPASSWORD", {"s3cret"})), "CHECKPASSWORD\r\n***\r\n\r\n");
    EXPECT_FALSE(CommandBlock::logText(CommandBlock::build("CHECKPASSWORD", {"s3cret"})).contains("s3cret"));
    // The masking depends on the command name; the arguments of a command like this one stay
    // readable in the log.
    EXPECT_EQ(CommandBlock::logText("KEYEVENT\r\n112\r\n\r\n"), "KEYEVENT\r\n112\r\n\r\n");
}

TEST(ServerInfoReplyTest, GathersAnObjectCutAcrossReads)
{
    // take() adds each read to what it holds and returns true once that makes a whole object. The
    // first cut here falls inside a text, the second between a key and its value.
    ServerInfoReply reply;
    EXPECT_FALSE(reply.take(R"({"name":"Room)"));
    EXPECT_FALSE(reply.take(R"( 1","feature":)"));
    EXPECT_TRUE(reply.take(QByteArray(R"("100041"})") + "\r\n"));
    // The CR LF behind the object is not part of what bytes() gives.
    EXPECT_EQ(reply.bytes(), QByteArray(R"({"name":"Room 1","feature":"100041"})"));

    ServerInfoReply notAnObject;
    // An array is valid JSON, but only an object counts as server information.
    EXPECT_FALSE(notAnObject.take("[1,2]"));
    EXPECT_FALSE(notAnObject.take("garbage"));
}

TEST(ServerInfoReplyTest, OversizedGarbageIsDroppedAndGatheringStartsAgain)
{
    ServerInfoReply reply;
    // One byte over the limit empties the reply rather than trimming it. Had some of the x's
    // stayed, they would stand before the next object and the take() below could not succeed on
    // clean input.
    EXPECT_FALSE(reply.take(QByteArray(ServerInfoReply::kMaxBytes + 1, 'x')));
    EXPECT_TRUE(reply.bytes().isEmpty());
    EXPECT_TRUE(reply.take(R"({"name":"A"})"));
}

TEST(PasswordReplyTest, Verdicts)
{
    using V = PasswordReply::Verdict;
    // Each row gives the reads in the order they arrive and the verdict expected after the last
    // one. Both "failed" and the spelling "falied" are refusals, so neither may be dropped from
    // the reader as a typing error.
    const struct {
        std::vector<QByteArray> reads;
        V verdict;
    } cases[] = {
        {{"success"}, V::Accepted},
        {{"failed"}, V::Refused},
        {{"falied"}, V::Refused},
        {{"success failed"}, V::Refused},  // a refusal wins
        {{"suc", "cess"}, V::Accepted},    // cut by the network
        {{"fa", "lied"}, V::Refused},
        {{"ok"}, V::Undecided},
        {{"\xff\xfe"}, V::Undecided},
    };
    for (const auto& c : cases) {
        // The reader remembers earlier reads, which is how "suc" and "cess" add up to an
        // acceptance. Each row therefore needs a reader of its own, or the text of one row would
        // count in the next.
        PasswordReply reply;
        V verdict = V::Undecided;
        for (const QByteArray& read : c.reads)
            verdict = reply.take(read);
        EXPECT_EQ(verdict, c.verdict) << c.reads.front().toStdString();
    }
}

TEST(MasterControlFramerTest, ReassemblesMessagesAcrossReads)
{
    MasterControlFramer framer;
    // The cut falls inside a key. Nothing is delivered yet, and the first half has to be kept for
    // the next read.
    EXPECT_TRUE(framer.take(R"({"replyCast)", kNow).empty());
    EXPECT_TRUE(framer.take(R"(Request": 1})", kNow).size() == 1); // a whole object without its line feed
    EXPECT_EQ(framer.buffered(), 0);

    // Two whole messages and the start of a third in one read: the two come out at once, without
    // their line feeds, and {"c" waits for its end.
    auto two = framer.take("{\"a\":1}\n{\"b\":2}\n{\"c\"", kNow);
    // A wrong size has to end the test here, because the lines below index into the vector.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], "{\"a\":1}");
    EXPECT_EQ(two[1], "{\"b\":2}");
    // The extra line feeds close nothing and must not turn into empty messages.
    auto rest = framer.take(":3}\n\n\n", kNow);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], "{\"c\":3}");
}

TEST(MasterControlFramerTest, ValuesFollowingEachOtherWithoutALineFeedAreEachDelivered)
{
    MasterControlFramer framer;
    // A message ends where its outermost brace closes, so the second can begin on the very next
    // byte. Waiting for a line feed would hold both back, as none comes here.
    auto two = framer.take(R"({"replyHeartbeat":1}{"replyHeartbeat":2})", kNow);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], R"({"replyHeartbeat":1})");
    EXPECT_EQ(two[1], R"({"replyHeartbeat":2})");
    EXPECT_EQ(framer.buffered(), 0);
    // The link goes on: the next message is not held back by what came before.
    auto next = framer.take(R"({"replyHeartbeat":3})", kNow);
    ASSERT_EQ(next.size(), 1u);
}

TEST(MasterControlFramerTest, AMessageCutAnywhereArrivesWholeAndInOrder)
{
    // Braces, brackets, quotes and escaped line feeds inside texts are part of the text, not of the
    // frame; so are blanks other than a line feed between the tokens.
    const std::vector<QByteArray> messages = {
        R"({"a":1})",
        R"({"name":"}{ \"quoted\" ]","list":[1,{"b":"\\"}]})",
        "{\r  \"pretty\": \"line\\nfeed\",\r\t\"n\": [ ]\r}",
        R"({"tail":"\\\""})",
    };
    // Messages 0 and 2 run straight into the one behind them, while 1 and 3 end with a line feed,
    // so one stream covers both ways of ending a message.
    QByteArray stream;
    for (std::size_t i = 0; i < messages.size(); ++i)
        stream += messages[i] + (i % 2 ? "\n" : ""); // some with their line feed, some without
    // The cut runs from 0 to the full size inclusive, so an empty first piece and an empty last
    // piece are tried as well.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // With the second cut equal to the first, the middle piece is empty and the stream is in
        // effect cut in two. Otherwise the middle piece has 7 bytes, or fewer near the end, where
        // min() keeps the cut inside the stream.
        for (const qsizetype second : {cut, std::min(stream.size(), cut + 7)}) {
            MasterControlFramer framer;
            std::vector<QByteArray> got;
            for (const QByteArray& piece : {stream.left(cut), stream.mid(cut, second - cut), stream.mid(second)})
                for (QByteArray& m : framer.take(piece, kNow))
                    got.push_back(std::move(m));
            // Comparing the whole vectors catches a message that is lost, doubled, changed or out
            // of order.
            EXPECT_EQ(got, messages) << "cut at " << cut << " and " << second;
            EXPECT_EQ(framer.buffered(), 0);
        }
    }
    // One byte a read.
    MasterControlFramer framer;
    // With single bytes, a backslash and the character it escapes always come in different reads,
    // so the framer has to carry its place inside a text from one take() to the next.
    std::vector<QByteArray> got;
    for (const char c : stream)
        for (QByteArray& m : framer.take(QByteArray(1, c), kNow))
            got.push_back(std::move(m));
    EXPECT_EQ(got, messages);
}

TEST(MasterControlFramerTest, TextBetweenValuesIsSkipped)
{
    MasterControlFramer framer;
    // Skipped text may have a line to itself, like "garbage", or share one with a message: " junk
    // " does not cost the object behind it.
    auto got = framer.take("garbage\n{\"a\":1} \r\n junk {\"b\":2}\n\n", kNow);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "{\"a\":1}");
    EXPECT_EQ(got[1], "{\"b\":2}");
}

TEST(MasterControlFramerTest, AnOversizedPieceIsDropped)
{
    MasterControlFramer framer;
    // The six bytes before the x's take this single read over the limit. The open text has to be
    // forgotten together with its bytes, or the quotes of the next message would be read as
    // closing and opening texts of the old one.
    EXPECT_TRUE(framer.take("{\"a\":\"" + QByteArray(MasterControlFramer::kMaxBuffered, 'x'), kNow).empty());
    EXPECT_EQ(framer.buffered(), 0);
    auto next = framer.take("{\"b\":1}\n", kNow);
    ASSERT_EQ(next.size(), 1u);
    // A message right behind an oversized one, in the same read, is still found.
    auto after = framer.take("{{" + QByteArray(MasterControlFramer::kMaxBuffered, 'y') + "{\"c\":2}", kNow);
    // The unclosed braces in front must not count towards the depth of {"c":2}, or it would never
    // be seen to close.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], "{\"c\":2}");
}

// The bad pieces a receiver (or what stands in for one) may write, each followed by ten good
// messages with their line feeds: the piece costs itself and at most the message that shares its
// line. Nothing here waits: the line feeds alone end the bad pieces.
TEST(MasterControlFramerTest, ABadPieceCostsThatPieceOnly)
{
    // The rows differ in whether the bad piece brings its own line feed. A value spread over
    // several lines is among them, because a line feed ends a piece even while a brace is open;
    // only CR, tabs and spaces may be used to lay out a message.
    const struct { const char* name; QByteArray bad; } rows[] = {
        {"cut text", R"({"requestShareFile":"http://10.0.0.5:8000/f/rep)"},
        {"cut text and its line feed", "{\"deviceName\":\"Hall\n"},
        {"open object", R"({"a":1)"},
        {"open object and its line feed", "{\"a\":1\n"},
        {"stray text line", "[warn 2026-12-18 03:00:01] link slow\n"},
        {"stray text line with an opening", "[warn {\"receiver\": restarting\n"},
        {"stray closers", "}}]] not json\n"},
        {"invalid UTF-8 in a message", "{\"deviceName\":\"\xff\xfe\xc3\x28\"}\n"},
        {"invalid UTF-8 alone", "\xff\xfe\xc3\x28\x80\n"},
        {"300 KiB of text without a line feed", "{\"a\":\"" + QByteArray(300 * 1024, 'x')},
        {"300 KiB of openings without a line feed", QByteArray(300 * 1024, '{')},
        {"a message written over several lines", "{\n  \"replyCastRequest\": 1\n}\n"},
    };
    for (const auto& row : rows) {
        MasterControlFramer framer;
        // What the bad piece itself yields counts towards the totals checked below.
        std::vector<QByteArray> got = framer.take(row.bad, kNow);
        for (int i = 0; i < 10; ++i)
            for (QByteArray& m : framer.take(QByteArray(R"({"replyCastRequest":)") + QByteArray::number(i) + "}\n", kNow))
                got.push_back(std::move(m));
        // Nine is enough because a piece without a line feed can swallow message 0: {"a":1 and
        // {"replyCastRequest":0} form one broken line, whose line feed ends it, and messages 1 to
        // 9 then arrive.
        EXPECT_GE(got.size(), 9u) << row.name;
        EXPECT_LE(got.size(), 10u) << row.name;
        // The last good message has to be the last one out, so the framer is back in step by the
        // end and not merely close to the right count.
        EXPECT_TRUE(!got.empty() && got.back() == R"({"replyCastRequest":9})") << row.name;
        EXPECT_EQ(framer.buffered(), 0) << row.name;
    }
}

TEST(MasterControlFramerTest, AMessageLeftOpenIsGivenUpAfterThreeSecondsAndWhatItSwallowedIsFound)
{
    // An open object, then messages without line feeds, one a second.
    MasterControlFramer framer;
    Clock::TimePoint now = kNow;
    // This brace never closes, so each message that follows is nested inside it and none can end
    // at the outermost level.
    EXPECT_TRUE(framer.take(R"({"a":1)", now).empty());
    std::vector<std::pair<int, QByteArray>> got; // (second, message)
    for (int i = 1; i <= 10; ++i) {
        now += 1s;
        for (QByteArray& m : framer.take(QByteArray(R"({"replyCastRequest":)") + QByteArray::number(i) + "}", now))
            got.emplace_back(i, std::move(m));
    }
    // Only the open object is lost. Once it is given up, the bytes behind its opening are searched
    // again, which brings back the messages it had swallowed.
    ASSERT_EQ(got.size(), 10u);
    // Messages 1 and 2 arrive in seconds 1 and 2 but are held back. In second 3 the object is
    // three seconds old and is given up, and delivery begins with message 1.
    EXPECT_EQ(got.front().first, 3); // not before the bound
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(got[i].second, QByteArray(R"({"replyCastRequest":)") + QByteArray::number(i + 1) + "}");
    EXPECT_EQ(framer.buffered(), 0);

    // A message cut by the network whose end comes late is still whole.
    EXPECT_TRUE(framer.take(R"({"replyCast)", now).empty());
    // Ten seconds is well past the three-second bound, yet the message survives: a late end that
    // completes the value still wins over giving it up.
    now += 10s;
    EXPECT_EQ(framer.take(R"(Request":2})", now), std::vector<QByteArray>{R"({"replyCastRequest":2})"});
}

TEST(MasterControlFramerTest, DropsAreLoggedOnceInAWhile)
{
    MasterControlFramer framer;
    test::LogCapture log;
    Clock::TimePoint now = kNow;
    // Each round drops two pieces, the array, which is not an object, and the open object that its
    // line feed ends. The 1000 rounds lie 1 ms apart and so span about one second of the framer's
    // time.
    for (int i = 0; i < 1000; ++i, now += 1ms)
        framer.take("[1]\n{\"a\"\n", now);
    EXPECT_EQ(framer.dropped(), 2000);
    // The first drop is logged at once and the others in the interval are only counted, so a noisy
    // peer cannot flood the log.
    EXPECT_EQ(log->count("ConnectManage dropped"), 1);
    // The interval is measured on the time handed to take(), and it takes a further drop to write
    // the next line. That line reports the 1999 of the 2000 earlier drops that were not logged.
    now += JsonStreamFramer::kLogEvery;
    framer.take("[1]", now);
    EXPECT_EQ(log->count("ConnectManage dropped"), 2);
    EXPECT_EQ(log->count("1999 more pieces dropped"), 1);
}

TEST(MasterControlJsonTest, FramesAreOneLineWithOneLineFeed)
{
    const QByteArray frame = JsonWriter().add("heartbeat", 12).add("x", "y").frame();
    // The line feed marks the end of the message, so there may be none inside it.
    EXPECT_EQ(frame.count('\n'), 1);
    EXPECT_TRUE(frame.endsWith('\n'));
    // The frame is parsed back rather than compared as bytes, so the order of the keys and the
    // spacing stay free to change.
    const QJsonObject o = QJsonDocument::fromJson(frame).object();
    EXPECT_EQ(o.value("heartbeat").toInt(), 12);
    // The three line feeds inside go and a single one is put at the end, even though the input had
    // none there.
    EXPECT_EQ(removeNewline("{\n\"a\":\n1\n}"), "{\"a\":1}\n");
}

TEST(MasterControlJsonTest, ClientInformationCarriesTheClientAndVersion)
{
    // The client name in the message comes from this default, so it has to be set before the
    // message is built.
    UserDefaults::standard().setValue("QuorixMacClientName", "Meeting Mac");
    const QByteArray frame = ConnectManage::clientInformation();
    EXPECT_EQ(frame.count('\n'), 1);
    const QJsonObject o = QJsonDocument::fromJson(frame).object();
    EXPECT_EQ(o.value("reportClientInfo").toString(), "N");
    EXPECT_EQ(o.value("clientName").toString(), "Meeting Mac");
    EXPECT_EQ(o.value("clientType").toInt(), 5);
    EXPECT_EQ(o.value("isTouchable").toInt(), 0);
    EXPECT_EQ(o.value("versionName").toString(), "1.0.0");
    EXPECT_EQ(o.value("versionCode").toInt(), 1);
}

TEST(MasterControlJsonTest, ValuesAsTheReceiverSendsThem)
{
    auto m = JsonMessage::parseObject(R"({"n":7,"s":"12abc","t":true,"f":"0","y":"YES","big":1e300})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->integer("n"), 7);
    // Text is read up to the first character that is not a digit, so "12abc" gives 12.
    EXPECT_EQ(m->integer("s"), 12);
    EXPECT_EQ(m->integer("t"), 1);
    // A missing key and a real 0 look the same through integer(); a caller that must tell them
    // apart has to check for the key some other way.
    EXPECT_EQ(m->integer("missing"), 0);
    // 1e300 fits no integer type. The exact result is left open, but it must not turn negative or
    // 0.
    EXPECT_GT(m->integer("big"), 0);
    EXPECT_TRUE(m->truth("t"));
    // Texts count by their content: "0" is false although it is not empty, and "YES" is true.
    EXPECT_FALSE(m->truth("f"));
    EXPECT_TRUE(m->truth("y"));
    // text() does not convert: a number gives no value rather than "7".
    EXPECT_FALSE(m->text("n"));
    EXPECT_FALSE(JsonMessage::parseObject("[1]"));
    // A valid object followed by anything but blanks is refused as a whole.
    EXPECT_FALSE(JsonMessage::parseObject(R"({"a":1} trailing)"));
    // parseJsonValue() also takes a bare value such as true, whereas parseObject() refuses
    // whatever is not an object.
    EXPECT_EQ(parseJsonValue("true").value_or(QVariant()).toBool(), true);
    EXPECT_FALSE(parseJsonValue("nope"));
}

// What each received message does: the notification it becomes and the fields it writes.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both managers are shared by the whole process, so what an earlier test left in them,
        // such as the time of the last preview stop, would change how messages are handled here.
        ConnectManage::sharedConnectManage().resetForTesting();
        DataManage::sharedDataManage().resetForTesting();
        device = std::make_shared<Device>();
        device->setMHostIp("10.0.0.2");
        DataManage::sharedDataManage().setCurConnectDevice(device);
        // Only these names are recorded. A notification missing from this list goes unseen, and a
        // test that expects nothing to be posted would still pass, so new names belong here too.
        for (const char* name : {"mirrorControlChange", "castModeChange", "MultiScreenModelChange", "castStatusChange",
                                 "TVMirrorModeChange", "inviteCast", "cancelCastInvite", "DeviceOffline",
                                 "replyClientInfo", "replyCastRequest", "reportInfo", "requestShareFile",
                                 "replySafeModeCastRequest"})
            NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification& n) { posted.push_back(n); });
    }
    void TearDown() override
    {
        // The observers hold a pointer to this fixture, which is destroyed after the test; one
        // left behind would be called on a dead object by the next post.
        NotificationCenter::defaultCenter().removeObserver(this);
        DataManage::sharedDataManage().resetForTesting();
    }
    // Names come in the order of posting with repeats kept, so comparing the list checks order and
    // number as well.
    QStringList names() const
    {
        QStringList out;
        for (const auto& n : posted)
            out << n.name;
        return out;
    }
    // Goes straight to the message handler without the framer, so the text stands for one complete
    // message.
    void handle(const char* json) { ConnectManage::sharedConnectManage().analysisData(json); }

    // The same object that DataManage holds as the current receiver, so what a message writes can
    // be read here.
    std::shared_ptr<Device> device;
    std::vector<Notification> posted;
};

TEST_F(MessageTest, EachMessageBecomesItsNotification)
{
    // An empty list means that none of the observed notifications may be posted for that message.
    const struct {
        const char* json;
        QStringList names;
    } cases[] = {
        {R"({"inviteCast":1})", {"inviteCast"}},
        {R"({"cancelCastInvite":"N"})", {"cancelCastInvite"}},
        {R"({"replyCastRequest":2})", {"replyCastRequest"}},
        {R"({"requestShareFile":"http://10.0.0.2/a.pdf","mime":"application/pdf","name":"a.pdf"})", {"requestShareFile"}},
        {R"({"replySafeModeCastRequest":1,"castType":9})", {"replySafeModeCastRequest"}},
        {R"({"requestCastClient":"N"})", {}},
        {R"({"replyExitFullscreen":"N"})", {}},
        {R"({"somethingElse":1})", {}},
        // Names inside values decide nothing: only top-level keys do.
        {R"({"replyCastRequest":1,"note":"inviteCast"})", {"replyCastRequest"}},
        {R"({"requestShareFile":"http://x/disconnectClient","mime":"*/*","name":"inviteCast.txt"})", {"requestShareFile"}},
    };
    for (const auto& c : cases) {
        // Only the recorded notifications are cleared between rows; the receiver and the managers
        // keep what earlier rows did to them.
        posted.clear();
        handle(c.json);
        EXPECT_EQ(names(), c.names) << c.json;
    }
}

TEST_F(MessageTest, NotificationObjects)
{
    handle(R"({"replyCastRequest":1})");
    handle(R"({"inviteCast":"7"})");
    handle(R"({"requestShareFile":"http://10.0.0.2/a.pdf","mime":"application/pdf","name":"a.pdf"})");
    handle(R"({"disconnectClient":"N"})");
    ASSERT_EQ(posted.size(), 4u);
    // The object follows the type in the message: the number 1 arrives as a number and "7" stays
    // text. A file request becomes a map under the message's own keys, and a disconnect becomes a
    // QXError.
    EXPECT_EQ(posted[0].object.toInt(), 1);
    EXPECT_EQ(posted[1].object.toString(), "7");
    EXPECT_EQ(posted[2].object.toMap().value("name").toString(), "a.pdf");
    const auto error = posted[3].object.value<QXError>();
    EXPECT_EQ(error.domain, "disconnect by reciver");
    EXPECT_EQ(error.code, 1);
    // Being disconnected by the receiver also leaves this flag set, in addition to the
    // notification.
    EXPECT_TRUE(ConnectManage::sharedConnectManage().removeReConnect());
}

TEST_F(MessageTest, HeartbeatReplyStoresChangesAndPostsThem)
{
    handle(R"({"replyHeartbeat":1,"castMode":2,"castState":1,"mirrorMode":3,"multiScreen":1,"hardCodeState":0,"mirrorControl":1})");
    // The order is the handler's own and not that of the keys: mirrorControl comes last in the
    // message, yet its notification is the first.
    EXPECT_EQ(names(), (QStringList{"mirrorControlChange", "castModeChange", "MultiScreenModelChange", "castStatusChange",
                                    "TVMirrorModeChange"}));
    EXPECT_EQ(posted[1].object.toInt(), 2);
    EXPECT_EQ(device->hardCodeState(), 0);
    EXPECT_EQ(device->mirrorControl(), 1);
    EXPECT_EQ(device->sendfileModel(), 0); // the session view stores the cast mode
    EXPECT_EQ(device->castStatus(), 1);
    EXPECT_EQ(device->mirrorModel(), 3);
    EXPECT_EQ(device->multiScreenModel(), 1);

    // Unchanged values post nothing, except the cast mode until the session view stored it.
    posted.clear();
    // The receiver still holds 0 as its cast mode, since the handler only announces the 2 and does
    // not store it. The mode therefore counts as changed again, while the stored fields are now
    // equal and stay silent.
    handle(R"({"replyHeartbeat":2,"castMode":2,"castState":1,"mirrorMode":3,"multiScreen":1,"mirrorControl":1})");
    EXPECT_EQ(names(), QStringList{"castModeChange"});
    // Does what the session view would do on castModeChange; from here on the stored mode equals
    // the reported one.
    device->setSendfileModel(2);
    posted.clear();
    handle(R"({"replyHeartbeat":3,"castMode":2,"castState":1,"mirrorMode":3,"multiScreen":1,"mirrorControl":1})");
    EXPECT_TRUE(posted.empty());
}

TEST_F(MessageTest, HeartbeatReplyRightAfterAPreviewStopIsNotActedOn)
{
    // The stop time is kept in milliseconds since 1970 while the clock gives seconds, hence the
    // factor of 1000. Taken from the same main clock, it makes the stop appear to have happened
    // just now.
    DataManage::sharedDataManage().setLastSendStopMirTime(qint64(Timing::main().clock().secondsSince1970() * 1000.0));
    handle(R"({"replyHeartbeat":1,"castState":1,"hardCodeState":0,"mirrorControl":1})");
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(device->hardCodeState(), 0); // stored before the guard
    EXPECT_EQ(device->castStatus(), 0);
    // Without "mirrorControl" the same reply is handled in full.
    handle(R"({"replyHeartbeat":1,"castState":1})");
    // The stop is as recent as before, so it is the presence of "mirrorControl" that holds a reply
    // back, not the time alone.
    EXPECT_EQ(names(), QStringList{"castStatusChange"});
}

TEST_F(MessageTest, HeartbeatReplyWithoutCurrentReceiverChangesNothing)
{
    // A reply may still arrive after the current receiver is gone, and the handler has to cope
    // with having none.
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    handle(R"({"replyHeartbeat":1,"castState":1,"mirrorControl":1})");
    EXPECT_TRUE(posted.empty());
}

TEST_F(MessageTest, ClientInformationReplyFillsTheReceiver)
{
    // Both fields are set beforehand to values the reply does not carry, so that a field that is
    // kept can be told from one that is cleared.
    device->setServerRotation(90);
    device->setComplexNetworkSupport(true);
    handle(R"({"replyClientInfo":"N","supportMirror":0,"deviceName":"Room 7","platform":"windows","safeMode":true})");
    EXPECT_EQ(names(), QStringList{"replyClientInfo"});
    EXPECT_EQ(device->serverRotation(), 90); // absent: kept
    EXPECT_TRUE(device->reciveSevInfo());
    // The field has the opposite sense of the key: supportMirror 0 sets it and 1 clears it.
    EXPECT_TRUE(device->unnSupportMirror());
    EXPECT_EQ(device->mDevicename(), "Room 7");
    EXPECT_EQ(device->serverPlatform(), "windows");
    EXPECT_TRUE(device->varsenSafetyVer());
    EXPECT_FALSE(device->complexNetworkSupport()); // absent: NO
    EXPECT_TRUE(ConnectManage::sharedConnectManage().replyClientInfoSuc());

    // Switches are accepted as 1 as well as true: complexNetworkSupport is a number here, as
    // safeMode was a boolean above.
    handle(R"({"replyClientInfo":"N","rotation":270,"supportMirror":1,"complexNetworkSupport":1,"deviceName":5})");
    EXPECT_EQ(device->serverRotation(), 270);
    EXPECT_FALSE(device->unnSupportMirror());
    EXPECT_TRUE(device->complexNetworkSupport());
    EXPECT_EQ(device->mDevicename(), "Room 7"); // a name that is not text is not taken
}

TEST_F(MessageTest, ReportInfoUpdatesNameRotationAndFeatures)
{
    device->setMServer_features(0x41);
    handle(R"({"reportInfo":"N","rotation":180,"deviceName":"Hall","features":"100000"})");
    EXPECT_EQ(names(), QStringList{"reportInfo"});
    EXPECT_EQ(device->serverRotation(), 180);
    EXPECT_EQ(device->mDevicename(), "Hall");
    // The text is hexadecimal without a prefix: "100000" is 0x100000, which is bit 20. It replaces
    // the old set rather than adding to it, so the bits of 0x41 are gone.
    EXPECT_EQ(device->mServer_features(), 1 << 20);
}

TEST_F(MessageTest, GarbageIsDroppedQuietly)
{
    // Besides broken input, this covers valid JSON that is not an object. The last entry is a bare
    // text equal to a known key, which must not be taken for that message.
    for (const char* junk : {"", "not json", "[1,2,3]", "{\"a\":", "42", "\"replyHeartbeat\""})
        handle(junk);
    EXPECT_TRUE(posted.empty());
}
