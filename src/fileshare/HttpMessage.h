#pragma once
// The HTTP/1.x pieces that the file server and the downloader read from their peers: a request's
// head, the "Range" of a request, and the lengths a response states ("Content-Length",
// "Content-Range"). Each parser takes untrusted bytes and either returns a checked value or
// nothing; none of them allocates more than its input.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorix::fileshare {

// The most a request head may hold (request line, header lines and the empty line).
inline constexpr qsizetype kMaxRequestHeadBytes = 8192;
inline constexpr int kMaxHeaderLines = 64;

struct HttpRequestHead {
    QByteArray method;  // as sent, e.g. "GET"
    QByteArray target;  // the request target, e.g. "/Linux/a.pdf?x=1"
    int minorVersion = 1; // HTTP/1.<minorVersion>
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names as sent, values trimmed

    // The value of the first header of that name (compared without case); none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The connection may carry another request after this one.
    bool keepAlive() const;
};

// Parses a complete request head: the bytes up to and including the empty line that ends it.
// None for anything that is not a well-formed HTTP/1.0 or 1.1 request head within the limits above.
std::optional<HttpRequestHead> parseRequestHead(const QByteArray& bytes);

// An inclusive byte range of a representation.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
    enum Kind {
        Whole,         // no usable "Range": the whole representation (200)
        Partial,       // one satisfiable range (206)
        Unsatisfiable, // a well-formed range that lies past the end (416)
    };
    Kind kind = Whole;
    ByteRange range;
};

// The "Range" header value of a request for a representation of `size` bytes. A single
// "bytes=" range is honoured; several ranges, another unit or a malformed value are ignored (the
// whole representation is sent), as is any range of an empty representation.
RangeRequest parseRangeHeader(const std::optional<QByteArray>& value, uint64_t size);

// A decimal number of at most 19 digits; none for anything else (signs, spaces, overflow).
std::optional<uint64_t> parseDecimal(const QByteArray& text);

// "Content-Range: bytes <first>-<last>/<complete length or *>" of a 206 answer.
struct ContentRange {
    ByteRange range;
    std::optional<uint64_t> completeLength; // none for "*"
};
std::optional<ContentRange> parseContentRange(const QByteArray& value);

} // namespace quorix::fileshare
