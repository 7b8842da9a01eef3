/*
 * Turns raw HTTP/1.x header bytes into checked values, or into nothing when a rule is broken. The
 * request parser splits the head into lines, checks each against the character rules of the
 * helpers at the top and collects the header pairs, which header() and keepAlive() then search.
 * The two range parsers share parseDecimal() for their numbers but differ in strictness: a
 * malformed "Range" falls back to the whole file, while a malformed "Content-Range" gives no
 * result.
 */
#include "fileshare/HttpMessage.h"

#include <QList>

namespace quorix::fileshare {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Visible ASCII only: no spaces, controls or bytes above 0x7e in a request target.
bool isTargetText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// A header value may hold tabs and visible bytes (UTF-8 included), never CR, LF or other controls.
bool isValueText(const QByteArray& text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

QByteArray trimmedOws(const QByteArray& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// With duplicates the first in arrival order wins, and later ones are not merged into it.
std::optional<QByteArray> HttpRequestHead::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// Options are compared in lower case, and "close" wins over "keep-alive" when both are given.
// Without either, HTTP/1.1 stays open and HTTP/1.0 closes.
bool HttpRequestHead::keepAlive() const
{
    const QByteArray connection = header("Connection").value_or(QByteArray()).toLower();
    bool close = false, keep = false;
    for (const QByteArray& option : connection.split(',')) {
        const QByteArray o = trimmedOws(option);
        close = close || o == "close";
        keep = keep || o == "keep-alive";
    }
    if (close)
        return false;
    return minorVersion >= 1 || keep;
}

std::optional<HttpRequestHead> parseRequestHead(const QByteArray& bytes)
{
    if (bytes.size() > kMaxRequestHeadBytes || !bytes.endsWith("\r\n\r\n"))
        return std::nullopt;
    // Cutting all four end bytes leaves the last line without its CR LF, so splitting yields no
    // empty line at the end. An empty line further up has no colon and fails the whole head.
    const QByteArray body = bytes.left(bytes.size() - 4);
    const QList<QByteArray> lines = body.split('\n');
    // The request line is not counted as a header line, hence the minus one.
    if (lines.isEmpty() || lines.size() - 1 > kMaxHeaderLines)
        return std::nullopt;
    // Every line but the last (whose CR LF was cut with the empty line) ends in CR.
    auto lineAt = [&](qsizetype i) -> std::optional<QByteArray> {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return std::nullopt;
            line.chop(1);
        }
        // A CR anywhere but directly before the line feed is refused, so no bare CR gets into a
        // stored value.
        if (line.contains('\r'))
            return std::nullopt;
        return line;
    };

    const auto requestLine = lineAt(0);
    if (!requestLine)
        return std::nullopt;
    const QList<QByteArray> parts = requestLine->split(' ');
    // Exactly one space between the parts: a doubled space makes an empty fourth part and the
    // request line is refused.
    if (parts.size() != 3 || !isToken(parts[0]) || !isTargetText(parts[1]))
        return std::nullopt;
    HttpRequestHead head;
    head.method = parts[0];
    head.target = parts[1];
    if (parts[2] == "HTTP/1.1")
        head.minorVersion = 1;
    else if (parts[2] == "HTTP/1.0")
        head.minorVersion = 0;
    else
        return std::nullopt;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto line = lineAt(i);
        if (!line)
            return std::nullopt;
        const qsizetype colon = line->indexOf(':');
        // No folded lines, no space before the colon.
        if (colon <= 0 || !isToken(line->left(colon)))
            return std::nullopt;
        const QByteArray value = trimmedOws(line->mid(colon + 1));
        if (!isValueText(value))
            return std::nullopt;
        head.headers.emplace_back(line->left(colon), value);
    }
    return head;
}

std::optional<uint64_t> parseDecimal(const QByteArray& text)
{
    // Nineteen nines are still below 2^64, so the multiplication below cannot overflow. Leading
    // zeros count towards the 19 digits.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// For a size of 1000, "bytes=200-" gives 200 to 999, "bytes=200-5000" is cut to 200 to 999,
// "bytes=-300" gives 700 to 999 and "bytes=1000-" is Unsatisfiable.
RangeRequest parseRangeHeader(const std::optional<QByteArray>& value, uint64_t size)
{
    RangeRequest whole;
    // An empty file leaves here, as size - 1 below would wrap around.
    if (!value || size == 0)
        return whole;
    const QByteArray v = trimmedOws(*value);
    const qsizetype eq = v.indexOf('=');
    if (eq < 0 || trimmedOws(v.left(eq)).toLower() != "bytes")
        return whole;
    const QByteArray range = trimmedOws(v.mid(eq + 1));
    if (range.contains(','))
        return whole;
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray firstText = range.left(dash), lastText = range.mid(dash + 1);

    RangeRequest result;
    if (firstText.isEmpty()) { // "-<suffix length>"
        const auto suffix = parseDecimal(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0) {
            result.kind = RangeRequest::Unsatisfiable;
            return result;
        }
        result.kind = RangeRequest::Partial;
        // A suffix longer than the file means all of it: 5000 of 1000 bytes starts at 0 instead of
        // wrapping below zero.
        result.range = {size - std::min(*suffix, size), size - 1};
        return result;
    }
    const auto first = parseDecimal(firstText);
    if (!first)
        return whole;
    uint64_t last = size - 1;
    if (!lastText.isEmpty()) {
        const auto asked = parseDecimal(lastText);
        // Reversed ends are tested before the file's size, so "bytes=2000-1500" of 1000 bytes
        // counts as malformed and gives Whole, not Unsatisfiable.
        if (!asked || *asked < *first)
            return whole;
        last = std::min(*asked, size - 1);
    }
    if (*first >= size) {
        result.kind = RangeRequest::Unsatisfiable;
        return result;
    }
    result.kind = RangeRequest::Partial;
    result.range = {*first, last};
    return result;
}

// "bytes 200-999/1000" gives first 200, last 999 and length 1000. The unit must be lower case with
// one space after it, since a second space would reach parseDecimal() and be refused.
std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray v = trimmedOws(value);
    if (!v.startsWith("bytes "))
        return std::nullopt;
    const QByteArray rest = v.mid(6);
    const qsizetype dash = rest.indexOf('-'), slash = rest.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return std::nullopt;
    const auto first = parseDecimal(rest.left(dash));
    const auto last = parseDecimal(rest.mid(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range;
    range.range = {*first, *last};
    const QByteArray complete = rest.mid(slash + 1);
    if (complete != "*") {
        const auto length = parseDecimal(complete);
        // Positions count from 0, so the length must be greater than the last position: 999 needs
        // at least 1000.
        if (!length || *length <= *last)
            return std::nullopt;
        range.completeLength = length;
    }
    return range;
}

} // namespace quorix::fileshare
