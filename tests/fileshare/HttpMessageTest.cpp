// The HTTP pieces read from peers: request heads, ranges and the lengths of answers.
#include "fileshare/HttpMessage.h"

#include <gtest/gtest.h>

namespace quorix::fileshare {
namespace {

TEST(HttpMessage, RequestHeadsAreParsedOrRefused)
{
    // The Range value has spaces on both sides, and the target holds an escape and a query. The
    // checks below show that header values are trimmed while the target is kept as received, still
    // encoded.
    const auto head = parseRequestHead("GET /Linux/a%20b.pdf?x HTTP/1.1\r\nHost: 10.0.0.5:56000\r\nRange:  bytes=5- \r\n"
                                       "Connection: Keep-Alive, close\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->target, "/Linux/a%20b.pdf?x");
    EXPECT_EQ(head->minorVersion, 1);
    EXPECT_EQ(head->header("range"), QByteArray("bytes=5-"));
    EXPECT_EQ(head->header("If-Range"), std::nullopt);
    // One close in the Connection list decides, even after Keep-Alive and on HTTP/1.1.
    EXPECT_FALSE(head->keepAlive());

    // Without a Connection header the version decides: 1.1 keeps the connection open, 1.0 closes
    // it unless keep-alive is asked for.
    EXPECT_TRUE(parseRequestHead("HEAD / HTTP/1.1\r\n\r\n")->keepAlive());
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.0\r\n\r\n")->keepAlive());
    EXPECT_TRUE(parseRequestHead("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")->keepAlive());

    QByteArray manyHeaders = "GET / HTTP/1.1\r\n";
    // The <= makes kMaxHeaderLines + 1 lines, one over the limit.
    for (int i = 0; i <= kMaxHeaderLines; ++i)
        manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
    const QByteArray refused[] = {
        "GET / HTTP/1.1\r\n",                       // no empty line
        "GET /  HTTP/1.1\r\n\r\n",                  // two spaces
        "GET / HTTP/2.0\r\n\r\n",
        "GET / http/1.1\r\n\r\n",
        "G\x01T / HTTP/1.1\r\n\r\n",
        "GET /a\x7f HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\nHost: x\r\n\r\n",          // a bare LF
        "GET / HTTP/1.1\r\nHost : x\r\n\r\n",       // a space before the colon
        "GET / HTTP/1.1\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
        "GET / HTTP/1.1\r\nX: a\x00b\r\n\r\n",
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "\r\n\r\n",
        manyHeaders + "\r\n",
        "GET /" + QByteArray(kMaxRequestHeadBytes, 'a') + " HTTP/1.1\r\n\r\n",
    };
    for (const QByteArray& bytes : refused)
        EXPECT_FALSE(parseRequestHead(bytes)) << bytes.left(60).toStdString();
}

TEST(HttpMessage, RangesOfARepresentation)
{
    using K = RangeRequest::Kind;
    // Both ends are inclusive, so the last of 100 bytes is 99. A suffix counts from the end: -10
    // gives 100 - 10 = 90 to 99, and -500 is cut to 0 to 99 but stays Partial. The number in the
    // final row fits in uint64_t and lies past the end, yet the row is expected to be ignored, not
    // Unsatisfiable.
    const struct {
        const char* value; // nullptr: no header
        uint64_t size;
        K kind;
        uint64_t first, last;
    } cases[] = {
        {nullptr, 100, K::Whole, 0, 0},
        {"bytes=5-", 100, K::Partial, 5, 99},
        {"bytes=0-", 100, K::Partial, 0, 99},
        {"bytes=5-9", 100, K::Partial, 5, 9},
        {"bytes=90-500", 100, K::Partial, 90, 99},
        {"bytes=-10", 100, K::Partial, 90, 99},
        {"bytes=-500", 100, K::Partial, 0, 99},
        {"Bytes = 1-1", 100, K::Partial, 1, 1},
        {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, K::Whole, 0, 0},               // an empty file is sent whole
        {"bytes=9-5", 100, K::Whole, 0, 0},            // malformed ones are ignored
        {"bytes=1-2,5-6", 100, K::Whole, 0, 0},
        {"items=1-2", 100, K::Whole, 0, 0},
        {"bytes=+1-2", 100, K::Whole, 0, 0},
        {"bytes=1 -2", 100, K::Whole, 0, 0},
        {"bytes=-", 100, K::Whole, 0, 0},
        {"bytes=99999999999999999999-", 100, K::Whole, 0, 0},
        {"bytes=18446744073709551615-", 100, K::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        const auto value = c.value ? std::optional<QByteArray>(c.value) : std::nullopt;
        const RangeRequest r = parseRangeHeader(value, c.size);
        EXPECT_EQ(r.kind, c.kind) << (c.value ? c.value : "(none)");
        // The other kinds hold 0, 0 only as filler, so their range is not compared. Partial rows
        // all have a header, so c.value is not null when printed here.
        if (r.kind == K::Partial) {
            EXPECT_EQ(r.range.first, c.first) << c.value;
            EXPECT_EQ(r.range.last, c.last) << c.value;
        }
    }
}

TEST(HttpMessage, ContentRangesOfAnswers)
{
    const auto r = parseContentRange("bytes 1000-1999/2000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->range.first, 1000u);
    EXPECT_EQ(r->range.last, 1999u);
    EXPECT_EQ(r->completeLength, 2000u);
    // An unknown total, written as *, still parses; only completeLength stays empty.
    EXPECT_EQ(parseContentRange("bytes 0-9/*")->completeLength, std::nullopt);
    // The last position is inclusive, so 0-9 needs a length of at least 10 and /9 is refused.
    for (const char* bad : {"bytes 5-4/10", "bytes 0-9/9", "bytes */10", "items 0-1/2", "bytes 0-1", "bytes -1-2/3", "bytes 0-x/5"})
        EXPECT_FALSE(parseContentRange(bad)) << bad;
    EXPECT_EQ(parseDecimal("0012"), 12u);
    EXPECT_EQ(parseDecimal("9999999999999999999"), 9999999999999999999ull);
    // One more than the value above has 20 digits and is refused, although uint64_t could hold it.
    EXPECT_FALSE(parseDecimal("10000000000000000000"));
    EXPECT_FALSE(parseDecimal(" 1"));
}

} // namespace
} // namespace quorix::fileshare
