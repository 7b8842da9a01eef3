// The incremental request parser: one message at a time, bytes left over reported, limits kept.
#include "receiver/http_request.h"
#include "receiver/http_response.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using namespace quorix::airplay;

namespace {

// Lets the unique_ptr release a request through the library's own destroy call, so a test that
// leaves early on a failed ASSERT still frees its parser.
struct RequestDeleter {
    void operator()(http_request* r) const { http_request_destroy(r); }
};
using Request = std::unique_ptr<http_request, RequestDeleter>;

// Hands the whole text to a fresh parser in one call. The return value of http_request_add_data is
// the count of bytes at the end of the input that the message did not use; leftOver receives it
// when the caller passes a pointer.
Request feed(const std::string& text, int* leftOver = nullptr)
{
    Request r(http_request_init());
    const int over = http_request_add_data(r.get(), text.data(), int(text.size()));
    if (leftOver)
        *leftOver = over;
    return r;
}

} // namespace

TEST(HttpRequest, ParsesRequestLineHeadersAndBody)
{
    // Starts at -1 so that the 0 expected below has to come from the parser and not from the
    // initial value.
    int over = -1;
    // The header name appears twice in different case with the values 3 and 9, which is what makes
    // the lookup below a test of both rules. Content-Length is 4 and exactly four body bytes
    // follow, so nothing is left over.
    auto r = feed("SETUP rtsp://10.0.0.2/1 RTSP/1.0\r\nCSeq: 3\r\ncseq: 9\r\nContent-Length: 4\r\n\r\nabcd", &over);
    ASSERT_TRUE(http_request_is_complete(r.get()));
    EXPECT_EQ(over, 0);
    EXPECT_STREQ(http_request_get_method(r.get()), "SETUP");
    EXPECT_STREQ(http_request_get_url(r.get()), "rtsp://10.0.0.2/1");
    EXPECT_STREQ(http_request_get_header(r.get(), "cseq"), "3") << "first header of a name wins, case-insensitively";
    EXPECT_EQ(http_request_get_header(r.get(), "Session"), nullptr);
    int len = 0;
    const char* body = http_request_get_data(r.get(), &len);
    // The string is built from the returned length, so the check does not depend on the body being
    // null-terminated.
    EXPECT_EQ(std::string(body, std::size_t(len)), "abcd");
}

TEST(HttpRequest, StopsAfterOneMessageAndReportsTheRest)
{
    const std::string one = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string two = "GET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    int over = 0;
    auto r = feed(one + two, &over);
    ASSERT_TRUE(http_request_is_complete(r.get()));
    // The parser stops at the blank line of the first message and leaves the second one whole. A
    // caller therefore continues at the input's size minus this count, which here is the first
    // byte of the second message.
    EXPECT_EQ(over, int(two.size()));
    // One request object holds one message, so the remaining bytes go to a new object.
    auto second = feed(two, &over);
    EXPECT_STREQ(http_request_get_header(second.get(), "CSeq"), "2");
}

TEST(HttpRequest, EverySplitOfAMessageGivesTheSameRequest)
{
    const std::string text = "POST /auth-setup RTSP/1.0\r\nCSeq: 12\r\nX-Long-Header-Name: value with spaces\r\n"
                             "Content-Length: 5\r\n\r\nhello";
    // Cuts the message at two places. Equal cuts give two pieces and different cuts give three, so
    // the breaks fall inside the request line, header names, values, line ends and the body.
    for (std::size_t cut1 = 1; cut1 < text.size(); cut1 += 3) {
        for (std::size_t cut2 = cut1; cut2 < text.size(); cut2 += 7) {
            Request r(http_request_init());
            EXPECT_EQ(http_request_add_data(r.get(), text.data(), int(cut1)), 0);
            if (cut2 > cut1) {
                EXPECT_EQ(http_request_add_data(r.get(), text.data() + cut1, int(cut2 - cut1)), 0);
            }
            // Both cuts lie below text.size(), so at least the last body byte is still missing
            // here and the request cannot be complete yet.
            EXPECT_FALSE(http_request_is_complete(r.get()));
            EXPECT_EQ(http_request_add_data(r.get(), text.data() + cut2, int(text.size() - cut2)), 0);
            ASSERT_TRUE(http_request_is_complete(r.get())) << cut1 << "/" << cut2;
            EXPECT_STREQ(http_request_get_header(r.get(), "x-long-header-name"), "value with spaces");
            int len = 0;
            EXPECT_EQ(std::string(http_request_get_data(r.get(), &len), 5), "hello");
        }
    }
}

TEST(HttpRequest, MalformedAndOversizedInputIsAnError)
{
    // One character over the URL limit by itself; the slash put before it in the table adds
    // another.
    const std::string bigUrl(kHttpMaxUrl + 1, 'a');
    std::string manyHeaders = "OPTIONS * RTSP/1.0\r\n";
    // The loop includes its upper bound, so it writes kHttpMaxHeaders + 1 headers, one more than
    // the parser may accept.
    for (std::size_t i = 0; i <= kHttpMaxHeaders; ++i)
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    // Each row breaks one rule and names it for the failure message. The length 4294967296 is 2 to
    // the power 32, which would turn into 0 if it were cut to 32 bits and would then pass as an
    // empty body. The long header row exceeds its limit by the three characters of its name, colon
    // and space.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        { "lower-case method", "options * RTSP/1.0\r\n\r\n" },
        { "no version", "OPTIONS *\r\n\r\n" },
        { "unknown version", "OPTIONS * SIP/2.0\r\n\r\n" },
        { "url too long", "OPTIONS /" + bigUrl + " RTSP/1.0\r\n\r\n" },
        { "header without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n" },
        { "too many headers", manyHeaders + "\r\n" },
        { "header line too long", "OPTIONS * RTSP/1.0\r\nX: " + std::string(kHttpMaxHeaderLine, 'v') + "\r\n\r\n" },
        { "content length not a number", "SETUP * RTSP/1.0\r\nContent-Length: 12x\r\n\r\n" },
        { "negative content length", "SETUP * RTSP/1.0\r\nContent-Length: -1\r\n\r\n" },
        { "body beyond the cap", "SETUP * RTSP/1.0\r\nContent-Length: 4294967296\r\n\r\n" },
        { "conflicting lengths", "SETUP * RTSP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n" },
        { "chunked body", "SETUP * RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" },
    };
    for (const auto& c : cases) {
        auto r = feed(c.text);
        EXPECT_TRUE(http_request_has_error(r.get())) << c.name;
        // Error and completion exclude each other, so a refused message must not look finished to
        // a caller that tests completion first.
        EXPECT_FALSE(http_request_is_complete(r.get())) << c.name;
        EXPECT_STRNE(http_request_get_error_name(r.get()), "HPE_OK") << c.name;
    }
}

TEST(HttpRequest, BareLineFeedsFoldedHeadersAndLeadingBlankLines)
{
    // The two leading blank lines are skipped, and bare line feeds end lines as CR LF does. The
    // line that starts with spaces continues the header before it: its indent shrinks to one
    // space, giving "one two".
    auto r = feed("\r\n\r\nRECORD rtsp://h/1 RTSP/1.0\nCSeq: 4\nX-Folded: one\n  two\n\n");
    ASSERT_TRUE(http_request_is_complete(r.get()));
    EXPECT_STREQ(http_request_get_method(r.get()), "RECORD");
    EXPECT_STREQ(http_request_get_header(r.get(), "X-Folded"), "one two");
}

// Bounded random input: no crash, no overrun, and a result that is exactly one of complete,
// error or waiting; the left-over count never exceeds the input.
TEST(HttpRequest, FuzzedInputNeverBreaksTheParser)
{
    // The fixed seed makes mt19937 produce the same inputs on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(1234);
    const std::string seeds[] = { "SETUP rtsp://a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\nabc",
                                  "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n" };
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[round % 2];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size. That is a valid place to insert, which then
            // appends, but there is no character there to erase or overwrite, hence the checks in
            // the other two cases.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0: text.insert(at, 1, char(rng() % 256)); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = char(rng() % 256); break;
            }
        }
        Request r(http_request_init());
        std::size_t pos = 0;
        while (pos < text.size() && !http_request_is_complete(r.get()) && !http_request_has_error(r.get())) {
            // Feeds one to nine bytes at a time, capped at what remains, so the damage also meets
            // piece boundaries.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 9, text.size() - pos);
            const int over = http_request_add_data(r.get(), text.data() + pos, int(n));
            ASSERT_GE(over, 0);
            ASSERT_LE(std::size_t(over), n);
            // Moves on by the bytes the parser used; those it reported as left over are not
            // counted as read.
            pos += n - std::size_t(over);
        }
        // Neither state being set is a valid end too: the edited text may stop before its message
        // does, for example after an edit has raised Content-Length.
        EXPECT_FALSE(http_request_is_complete(r.get()) && http_request_has_error(r.get()));
    }
}

TEST(HttpResponse, BuildsStatusHeadersAndBody)
{
    http_response* res = http_response_init("RTSP/1.0", 200, "OK");
    // The value carries a line break followed by what looks like another header. The expected text
    // below shows the CR and LF removed, so everything stays in the one CSeq line.
    http_response_add_header(res, "CSeq", "7\r\nInjected: yes");
    http_response_finish(res, "Volume 1.000000", 15);
    int len = 0;
    const char* data = http_response_get_data(res, &len);
    EXPECT_EQ(std::string(data, std::size_t(len)),
              "RTSP/1.0 200 OK\r\nCSeq: 7Injected: yes\r\nContent-Length: 15\r\n\r\nVolume 1.000000");
    http_response_destroy(res);

    res = http_response_init("RTSP/1.0", 200, "OK");
    // Without a body the response gets no Content-Length header and ends at the blank line.
    http_response_finish(res, nullptr, 0);
    data = http_response_get_data(res, &len);
    EXPECT_EQ(std::string(data, std::size_t(len)), "RTSP/1.0 200 OK\r\n\r\n");
    http_response_destroy(res);
    // A status code of 99 has fewer than three digits and yields null, so there is no response to
    // destroy.
    EXPECT_EQ(http_response_init("RTSP/1.0", 99, "No"), nullptr);
}
