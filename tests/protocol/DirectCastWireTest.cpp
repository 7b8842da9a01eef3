// The direct-cast link's wire: the heartbeat text, and the receiver's commands found in its byte
// stream however the reads cut it.
#include "protocol/DirectCastWire.h"

#include <gtest/gtest.h>

using namespace quorix;
using namespace std::chrono_literals;

namespace {
const Clock::TimePoint kNow{std::chrono::hours(1)};
}

TEST(DirectCastWire, HeartbeatText)
{
    EXPECT_EQ(direct_cast::heartbeat(QStringLiteral("10.0.0.5"), 42, QStringLiteral("My Mac"), true),
              QByteArray("OPTIONS rtsp://10.0.0.5 RTSP/1.0\r\nCSeq: 42\r\nName: My Mac\r\nStatus: 1\r\nSystem: 1\r\n"
                         "Content-Length: 0\r\n\r\n"));
    EXPECT_TRUE(direct_cast::heartbeat(QStringLiteral("h"), 0, QString(), false).contains("\r\nStatus: 0\r\n"));
}

TEST(DirectCastWire, ANameHoldingPlaceholdersIsSentAsItIs)
{
    // "%1" and "%2" in the client name are the name's own text, not places for the next values.
    const QByteArray text = direct_cast::heartbeat(QStringLiteral("10.0.0.5"), 7, QStringLiteral("Mac %1 %2 %3"), true);
    EXPECT_TRUE(text.contains("\r\nName: Mac %1 %2 %3\r\nStatus: 1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nCSeq: 7\r\n"));
    // A name can never end its line early.
    EXPECT_TRUE(direct_cast::heartbeat(QStringLiteral("h"), 1, QStringLiteral("A\r\nStatus: 1"), false)
                    .contains("\r\nName: AStatus: 1\r\nStatus: 0\r\n"));
}

TEST(DirectCastWire, CommandOfAnObject)
{
    const struct { const char* object; std::optional<int64_t> command; } cases[] = {
        {"{\"command\":768}", 768},
        {"{\"command\": 769, \"x\": 1}", 769},
        {"{\"command\":\"769\"}", 769},
        {"{\"command\":5}", 5},
        {"{\"x\":768}", std::nullopt},
        {"{\"command\":768", std::nullopt},
        {"{\"command\":\"abc\"}", std::nullopt},
        {"[768]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(direct_cast::commandOf(QByteArray(c.object)), c.command) << c.object;
}

TEST(DirectCastReader, CommandsAreFoundBetweenAnswersHoweverTheReadsCutThem)
{
    const QByteArray answer = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    // An answer, two commands back to back, an answer, a command whose text holds braces, an
    // answer right behind it.
    const QByteArray stream = answer + "{\"command\":768}{\"command\":769}" + answer
        + "{\"note\":\"}{\\\"\",\"command\":768}" + answer;
    const std::vector<int64_t> expected = {768, 769, 768};
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        DirectCastReader reader;
        std::vector<int64_t> got = reader.take(stream.left(cut), kNow);
        for (const int64_t c : reader.take(stream.mid(cut), kNow))
            got.push_back(c);
        EXPECT_EQ(got, expected) << "cut at " << cut;
        EXPECT_EQ(reader.buffered(), 0) << "cut at " << cut;
    }
    DirectCastReader bytewise;
    std::vector<int64_t> got;
    for (const char c : stream)
        for (const int64_t command : bytewise.take(QByteArray(1, c), kNow))
            got.push_back(command);
    EXPECT_EQ(got, expected);
}

TEST(DirectCastReader, WhatIsNotACommandIsPassedOver)
{
    DirectCastReader reader;
    EXPECT_TRUE(reader.take("command without json { \"command\":768}\r\n", kNow).empty()); // no "{\"" opens it
    EXPECT_TRUE(reader.take("{\"command\":\"abc\"}{\"other\":1}", kNow).empty());
    EXPECT_EQ(reader.take("{\"command\":769}", kNow), std::vector<int64_t>{769});
}

TEST(DirectCastReader, AnObjectThatNeverEndsIsDroppedAndReadingGoesOn)
{
    DirectCastReader reader;
    EXPECT_TRUE(reader.take("{\"command\":\"" + QByteArray(DirectCastReader::kMaxObject, 'x'), kNow).empty());
    EXPECT_LE(reader.buffered(), DirectCastReader::kMaxObject + 1);
    EXPECT_EQ(reader.take(QByteArray(100, 'x') + "\"}{\"command\":768}", kNow), std::vector<int64_t>{768});
    EXPECT_EQ(reader.buffered(), 0);

    reader.take("{\"command\":7", kNow);
    reader.clear(); // a new connection
    EXPECT_TRUE(reader.take("68}", kNow).empty());
}

// The bad pieces the receiver's side of the link may write, each followed by ten commands with
// their line feeds (half of them behind an answer): the piece costs itself and at most the command
// that shares its line. Nothing here waits: the line feeds alone end the bad pieces.
TEST(DirectCastReader, ABadPieceCostsThatPieceOnly)
{
    const struct { const char* name; QByteArray bad; } rows[] = {
        {"cut text", R"({"command":"76)"},
        {"cut text and its line feed", "{\"note\":\"half\n"},
        {"open object", R"({"command":768)"},
        {"open object and its line feed", "{\"command\":768\r\n"},
        {"stray text line", "[warn 2026-12-18 03:00:01] link slow\r\n"},
        {"stray text line with an opening", "{\"warn\" link slow {\"\n"},
        {"invalid UTF-8 in an object", "{\"command\":768,\"n\":\"\xff\xc3\x28\"}\n"},
        {"invalid UTF-8 alone", "\xff\xfe\xc3\x28\x80\n"},
        {"300 KiB of text without a line feed", "{\"x\":\"" + QByteArray(300 * 1024, 'x')},
        {"300 KiB of openings without a line feed", QByteArray(300 * 1024 / 2, '{').replace("{", "{\"")},
    };
    const QByteArray answer = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    for (const auto& row : rows) {
        DirectCastReader reader;
        std::vector<int64_t> got = reader.take(row.bad, kNow);
        for (int i = 0; i < 10; ++i) {
            const QByteArray command = "{\"command\":" + QByteArray::number(768 + i % 2) + "}\n";
            for (const int64_t c : reader.take(i % 2 ? answer + command : command, kNow))
                got.push_back(c);
        }
        EXPECT_GE(got.size(), 9u) << row.name;
        EXPECT_LE(got.size(), 10u) << row.name;
        EXPECT_TRUE(!got.empty() && got.back() == 769) << row.name;
        EXPECT_EQ(reader.buffered(), 0) << row.name;
    }
    // What is not JSON is dropped, not acted on.
    DirectCastReader reader;
    EXPECT_TRUE(reader.take("{\"command\":768,\"n\":\"\xff\"}", kNow).empty());
    EXPECT_EQ(reader.dropped(), 1);
}

TEST(DirectCastReader, AnObjectLeftOpenIsGivenUpAfterThreeSecondsAndWhatItSwallowedIsFound)
{
    // An open object, then commands without line feeds or answers between them, one a second.
    DirectCastReader reader;
    Clock::TimePoint now = kNow;
    EXPECT_TRUE(reader.take(R"({"command":768)", now).empty());
    std::vector<std::pair<int, int64_t>> got; // (second, command)
    for (int i = 1; i <= 10; ++i) {
        now += 1s;
        for (const int64_t c : reader.take("{\"command\":" + QByteArray::number(768 + i % 2) + "}", now))
            got.emplace_back(i, c);
    }
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front().first, 3); // not before the bound
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(got[i].second, 768 + (i + 1) % 2);
    EXPECT_EQ(reader.buffered(), 0);
}
