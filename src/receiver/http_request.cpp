/*
 * Parses a request as a state machine whose stage moves from request line to headers to body to
 * complete, with an error stage that ends parsing. Incoming bytes are gathered into a line until a
 * line feed arrives, and each finished line goes to the parser for the current stage; body bytes
 * are appended directly. The state lives in the request object, so a message may be split at any
 * byte between calls. A request serves one message only: after completion or an error the caller
 * needs a new one.
 */
#include "receiver/http_request.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace quorix::airplay {
namespace {

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isMethodChar(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Sets the stage, which stops the feeding loop, together with the name, which
// http_request_has_error tests. Only the pointer is stored, so the name must be a string literal
// or live as long as the request.
void fail(http_request* r, const char* name)
{
    r->stage = http_request::Stage::Error;
    r->error_name = name;
}

void parseRequestLine(http_request* r, std::string_view line)
{
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0 || sp1 > kHttpMaxMethod)
        return fail(r, "HPE_INVALID_METHOD");
    const std::string_view method = line.substr(0, sp1);
    if (!std::all_of(method.begin(), method.end(), isMethodChar))
        return fail(r, "HPE_INVALID_METHOD");
    const auto sp2 = line.rfind(' ');
    if (sp2 == sp1)
        return fail(r, "HPE_INVALID_VERSION");
    const std::string_view url = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (url.empty() || url.find_first_of(" \t\r") != std::string_view::npos)
        return fail(r, "HPE_INVALID_URL");
    if (url.size() > kHttpMaxUrl)
        return fail(r, "HPE_URL_TOO_LONG");
    // The unsigned type keeps bytes from 0x80 up out of the control character range, so they are
    // accepted.
    for (unsigned char c : url)
        if (c < 0x21 || c == 0x7f)
            return fail(r, "HPE_INVALID_URL");
    const std::string_view protocol = line.substr(sp2 + 1);
    if (protocol != "RTSP/1.0" && protocol != "HTTP/1.0" && protocol != "HTTP/1.1")
        return fail(r, "HPE_INVALID_VERSION");
    // The method stays in pending_method until the whole message is in; http_request_add_data
    // publishes it then.
    r->pending_method.assign(method);
    r->url.assign(url);
    r->protocol.assign(protocol);
    r->stage = http_request::Stage::Headers;
}

// Called at the empty line that ends the headers.
void endHeaders(http_request* r)
{
    // Tells a repeated header from a first one, since content_length is 0 both before any header
    // and after "Content-Length: 0". Repeats are accepted only with the same value.
    bool haveLength = false;
    for (std::size_t i = 0; i + 1 < r->headers.size(); i += 2) {
        const std::string& name = r->headers[i];
        const std::string& value = r->headers[i + 1];
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
            return fail(r, "HPE_UNSUPPORTED_TRANSFER_ENCODING");
        if (strcasecmp(name.c_str(), "Content-Length") != 0)
            continue;
        std::size_t n = 0;
        // The number must fill the whole value: from_chars takes no sign or leading space and
        // reports overflow, and the end test refuses text such as "12abc".
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return fail(r, "HPE_INVALID_CONTENT_LENGTH");
        if (haveLength && n != r->content_length)
            return fail(r, "HPE_UNEXPECTED_CONTENT_LENGTH");
        if (n > kHttpMaxBody)
            return fail(r, "HPE_BODY_TOO_LARGE");
        r->content_length = n;
        haveLength = true;
    }
    // Without a body the message ends here. Entering the body stage would leave it incomplete
    // until another byte arrived.
    if (r->content_length == 0) {
        r->stage = http_request::Stage::Complete;
        return;
    }
    r->data.reserve(r->content_length);
    r->stage = http_request::Stage::Body;
}

void parseHeaderLine(http_request* r, std::string_view line)
{
    if (line.empty())
        return endHeaders(r);
    // Counts folded lines too, so continuation lines cannot grow the headers past the total limit.
    r->header_bytes += line.size();
    if (r->header_bytes > kHttpMaxHeaderBytes)
        return fail(r, "HPE_HEADER_OVERFLOW");
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the previous value.
        if (r->headers.empty())
            return fail(r, "HPE_INVALID_HEADER_TOKEN");
        const std::string_view more = trim(line);
        // Names and values are added in pairs, so the last element is a value. "X: a" followed by
        // " b" becomes "a b".
        std::string& value = r->headers.back();
        if (!more.empty()) {
            if (!value.empty())
                value.push_back(' ');
            value.append(more);
        }
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail(r, "HPE_INVALID_HEADER_TOKEN");
    // White space before the colon is refused, because a space is not a token character. Only the
    // first colon splits, so a value may contain more of them.
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isTokenChar))
        return fail(r, "HPE_INVALID_HEADER_TOKEN");
    if (r->headers.size() / 2 >= kHttpMaxHeaders)
        return fail(r, "HPE_TOO_MANY_HEADERS");
    r->headers.emplace_back(name);
    r->headers.emplace_back(trim(line.substr(colon + 1)));
}

void finishLine(http_request* r)
{
    std::string_view line = r->line;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (r->stage == http_request::Stage::RequestLine) {
        if (!line.empty()) // empty lines before a request are skipped
            parseRequestLine(r, line);
    } else {
        parseHeaderLine(r, line);
    }
    // Cleared last, because the view passed to the parsers points into this string.
    r->line.clear();
}

} // namespace

http_request* http_request_init()
{
    return new http_request;
}

void http_request_destroy(http_request* request)
{
    delete request;
}

int http_request_add_data(http_request* r, const char* data, int length)
{
    using Stage = http_request::Stage;
    if (r == nullptr || data == nullptr || length <= 0)
        return 0;
    std::size_t pos = 0;
    const std::size_t n = std::size_t(length);
    while (pos < n && r->stage != Stage::Complete && r->stage != Stage::Error) {
        if (r->stage == Stage::Body) {
            // Takes no more than the body still lacks, so bytes of a following request stay in the
            // input.
            const std::size_t take = std::min(n - pos, r->content_length - r->data.size());
            r->data.append(data + pos, take);
            pos += take;
            if (r->data.size() == r->content_length)
                r->stage = Stage::Complete;
            continue;
        }
        const char* start = data + pos;
        const void* nl = std::memchr(start, '\n', n - pos);
        const std::size_t chunk = nl ? std::size_t(static_cast<const char*>(nl) - start) : n - pos;
        // A request line may take 4096 + 32 + 16 = 4144 bytes, including a carriage return. The
        // test comes before the append, so a peer that sends no line feed cannot make the buffer
        // grow without end.
        const std::size_t limit = r->stage == Stage::RequestLine ? kHttpMaxUrl + kHttpMaxMethod + 16 : kHttpMaxHeaderLine;
        if (r->line.size() + chunk > limit) {
            fail(r, r->stage == Stage::RequestLine ? "HPE_URL_TOO_LONG" : "HPE_HEADER_OVERFLOW");
            break;
        }
        // Without a line feed the piece stays in the buffer and the next call continues it.
        r->line.append(start, chunk);
        pos += chunk;
        if (nl) {
            ++pos; // the line feed
            finishLine(r);
        }
    }
    if (r->stage == Stage::Error)
        return 0;
    if (r->stage == Stage::Complete && !r->complete) {
        r->complete = true;
        r->method = r->pending_method;
    }
    // If 100 bytes were fed and the message ended after 60, this returns 40. Feeding a request
    // that is already complete consumes nothing and returns the whole length.
    return r->complete ? int(n - pos) : 0;
}

int http_request_is_complete(const http_request* r)
{
    return r != nullptr && r->complete;
}

int http_request_has_error(const http_request* r)
{
    return r != nullptr && r->error_name != nullptr;
}

const char* http_request_get_error_name(const http_request* r)
{
    return (r != nullptr && r->error_name != nullptr) ? r->error_name : "HPE_OK";
}

const char* http_request_get_method(const http_request* r)
{
    return (r != nullptr && r->complete) ? r->method.c_str() : nullptr;
}

const char* http_request_get_url(const http_request* r)
{
    // After a failed request line this is an empty string, not null, because the stage has moved
    // on to the error.
    return (r != nullptr && r->stage != http_request::Stage::RequestLine) ? r->url.c_str() : nullptr;
}

const char* http_request_get_protocol(const http_request* r)
{
    return (r != nullptr && r->stage != http_request::Stage::RequestLine) ? r->protocol.c_str() : nullptr;
}

const char* http_request_get_header(const http_request* r, const char* name)
{
    if (r == nullptr || name == nullptr)
        return nullptr;
    for (std::size_t i = 0; i + 1 < r->headers.size(); i += 2)
        if (strcasecmp(r->headers[i].c_str(), name) == 0)
            return r->headers[i + 1].c_str();
    return nullptr;
}

int http_request_get_header_count(const http_request* r)
{
    return r != nullptr ? int(r->headers.size() / 2) : 0;
}

// The bytes belong to the request and may include zeros, so the length is needed. Before
// completion this can be a part of the body.
const char* http_request_get_data(const http_request* r, int* datalen)
{
    if (r == nullptr || r->data.empty()) {
        if (datalen)
            *datalen = 0;
        return nullptr;
    }
    if (datalen)
        *datalen = int(r->data.size());
    return r->data.data();
}

} // namespace quorix::airplay
