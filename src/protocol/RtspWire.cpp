/*
 * Writes the requests of the control session and reads what comes back. Request bodies are built
 * as property-list trees and serialised by streamsBody, while buildRequestHead produces the text
 * that precedes them. Incoming bytes go through ReplyAssembler: feed() adds them, cut() moves
 * complete replies into a queue and next() hands them out in order. dataPortFromSetupReply and
 * parseEncoderAttributeChange then interpret a reply body. Only the assembler keeps state between
 * calls.
 */
#include "protocol/RtspWire.h"

#include "base/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <plist/plist.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace quorix::rtsp {

namespace {

// The text "a\r\nB: 1" becomes "aB: 1" and so stays within one header line.
QByteArray withoutLineBreaks(QByteArray value)
{
    value.replace('\r', QByteArray());
    value.replace('\n', QByteArray());
    return value;
}

// plist_free releases a node with all its children, so only a root may be held this way.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// { "streams": [ descriptor ] } in binary form; takes ownership of `descriptor`.
QByteArray streamsBody(plist_t descriptor)
{
    PlistPtr root(plist_new_dict());
    plist_t streams = plist_new_array();
    // Ownership moves upward: the array takes the descriptor and the root takes the array, so
    // freeing the root frees all three.
    plist_array_append_item(streams, descriptor);
    plist_dict_set_item(root.get(), "streams", streams);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    // Copies the serialised bytes, because the library's buffer is released on the next line.
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return out;
}

} // namespace

QByteArray buildRequestHead(const QByteArray& method, const QString& host, quint16 cseq,
                            std::optional<qint64> aspectRatio, qsizetype bodyLength, const HeaderList& extraHeaders)
{
    QByteArray head;
    head.reserve(160);
    head += withoutLineBreaks(method) + " rtsp://" + withoutLineBreaks(host.toUtf8()) + " RTSP/1.0\r\n";
    head += "CSeq: " + QByteArray::number(cseq) + "\r\n";
    if (aspectRatio)
        head += "AspectRatio: " + QByteArray::number(*aspectRatio) + "\r\n";
    if (bodyLength > 0)
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    head += QByteArray("User-Agent: ") + kUserAgent + "\r\n";
    for (const auto& [name, value] : extraHeaders)
        head += withoutLineBreaks(name) + ": " + withoutLineBreaks(value) + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray videoSetupBody(const QByteArray& machineName, std::optional<qint64> extendScreen, bool withTouchbackVersion)
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "type", plist_new_uint(kStreamTypeScreen));
    if (withTouchbackVersion)
        plist_dict_set_item(d, "macTouchbackVersion", plist_new_uint(1));
    plist_dict_set_item(d, "MacOSXStream", plist_new_bool(1));
    // Stored as a data node, so the name's bytes go out as they are, with no string conversion.
    plist_dict_set_item(d, "machine_name", plist_new_data(machineName.constData(), uint64_t(machineName.size())));
    plist_dict_set_item(d, "showKeyboardMenu", plist_new_bool(1));
    if (extendScreen)
        plist_dict_set_item(d, "extend_screen", plist_new_uint(uint64_t(*extendScreen)));
    return streamsBody(d);
}

QByteArray audioSetupBody()
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "type", plist_new_uint(kStreamTypeAudio));
    plist_dict_set_item(d, "audioFormat", plist_new_uint(kAudioFormatAacEld));
    return streamsBody(d);
}

QByteArray teardownBody()
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "type", plist_new_uint(kStreamTypeScreen));
    return streamsBody(d);
}

QByteArray machineName()
{
    const QString stored = UserDefaults::standard().string(QStringLiteral("QuorixMacClientName"));
    if (!stored.isEmpty())
        return stored.toUtf8();
    // getpwuid returns null when the user has no entry, and its record may be overwritten by a
    // later call, so the name is copied at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return QByteArray(pw->pw_name);
    return {};
}

// ---- replies ---------------------------------------------------------------------------------

std::optional<QByteArray> headerValue(const QByteArray& head, const QByteArray& name)
{
    // Line by line in place: only the value found is copied.
    const QByteArrayView all(head);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        // Advanced before the checks below, so that a skipped line cannot stall the loop.
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        // Passes over lines without a name, such as the status line "RTSP/1.0 200 OK", which has
        // no colon.
        if (colon <= 0)
            continue;
        // Only the first colon separates, so a value may contain more of them; trimming also
        // removes the CR left at the line's end.
        if (line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toByteArray();
    }
    return std::nullopt;
}

namespace {

// Content-Length as a count of bytes; anything that is not a plain non-negative decimal reads as 0
// (no body). Values beyond what fits are capped: such a body is only ever skipped.
qint64 contentLengthOf(const QByteArray& head)
{
    const auto value = headerValue(head, "Content-Length");
    if (!value || value->isEmpty())
        return 0;
    qint64 n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return 0;
        // Subtracting 9, the largest digit, makes the test hold for whichever digit comes next, so
        // the step below cannot overflow.
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::numeric_limits<qint64>::max();
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

// After a failure, further bytes are dropped unread until reset() is called; replies already
// queued can still be fetched with next().
bool ReplyAssembler::feed(const QByteArray& bytes)
{
    if (failed_)
        return false;
    buffer_ += bytes;
    cut();
    return !failed_;
}

void ReplyAssembler::cut()
{
    // Each pass handles either the body of partial_ or the next header block, and the loop ends
    // when the buffer runs short or the stream fails. One read can therefore yield several
    // replies.
    for (;;) {
        if (partial_) {
            // A skipped body is discarded as it arrives, with bodyRemaining_ counting down across
            // reads. A kept body waits in buffer_ until all of it is there, and bodyRemaining_
            // stays at the full length until then.
            if (partial_->bodySkipped) {
                const qint64 take = std::min<qint64>(bodyRemaining_, buffer_.size());
                buffer_.remove(0, qsizetype(take));
                bodyRemaining_ -= take;
            } else if (buffer_.size() >= bodyRemaining_) {
                partial_->body = buffer_.left(qsizetype(bodyRemaining_));
                buffer_.remove(0, qsizetype(bodyRemaining_));
                bodyRemaining_ = 0;
            }
            // A reply without a body has nothing remaining and is queued in the same pass that
            // follows its header.
            if (bodyRemaining_ > 0)
                return;
            ready_.push_back(std::move(*partial_));
            partial_.reset();
            continue;
        }
        // A header block that arrives in small reads is searched once, not again with every read.
        const qsizetype end = buffer_.indexOf("\r\n\r\n", searchedUpTo_);
        if (end < 0) {
            // The last three bytes are searched again because the end mark may be split between
            // reads: if 100 bytes end in CR LF CR, the next search starts at 97 and finds the mark
            // once the LF arrives.
            searchedUpTo_ = std::max<qsizetype>(0, buffer_.size() - 3);
            if (buffer_.size() > kMaxHeaderBlock)
                failed_ = true;
            return;
        }
        // The buffer is about to lose its front, so the old search position would no longer fit
        // its contents.
        searchedUpTo_ = 0;
        // A block that arrives complete in one large read never meets the size test above, so its
        // length is checked here too.
        if (end + 4 > kMaxHeaderBlock) {
            failed_ = true;
            return;
        }
        Reply reply;
        reply.head = buffer_.left(end + 4);
        buffer_.remove(0, end + 4);
        reply.contentLength = contentLengthOf(reply.head);
        bodyRemaining_ = reply.contentLength;
        // With a length of 5000 the reply is still delivered, with contentLength 5000 and an empty
        // body.
        reply.bodySkipped = reply.contentLength > kMaxParsedBody;
        partial_ = std::move(reply);
    }
}

std::optional<Reply> ReplyAssembler::next()
{
    if (ready_.empty())
        return std::nullopt;
    Reply r = std::move(ready_.front());
    ready_.pop_front();
    return r;
}

// Every member is cleared together; a leftover partial_ would take the first bytes of a new stream
// as the rest of an old body.
void ReplyAssembler::reset()
{
    buffer_.clear();
    searchedUpTo_ = 0;
    partial_.reset();
    bodyRemaining_ = 0;
    ready_.clear();
    failed_ = false;
}

std::optional<qint64> dataPortFromSetupReply(const QByteArray& body)
{
    // The upper bound also keeps the size within the 32-bit length passed to the parser.
    if (body.isEmpty() || body.size() > kMaxParsedBody)
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_bin(body.constData(), uint32_t(body.size()), &raw);
    // raw stays null when parsing fails, which the next test catches. The nodes fetched below
    // belong to this root and must not be freed separately.
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;
    plist_t streams = plist_dict_get_item(root.get(), "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) < 1)
        return std::nullopt;
    plist_t first = plist_array_get_item(streams, 0);
    if (!first || plist_get_node_type(first) != PLIST_DICT)
        return std::nullopt;
    plist_t port = plist_dict_get_item(first, "dataPort");
    if (!port || plist_get_node_type(port) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(port, &value);
    // Property lists store negative integers as their 64-bit two's complement.
    return qint64(value);
}

namespace {

// An integer read the lenient way: numbers (truncated) and numeric strings; 0 otherwise.
// Values outside the 32-bit range come back as nullopt so that they can never wrap.
std::optional<qint64> integerOf(const QJsonValue& v)
{
    // The number 29.97 gives 29 and the string " 30 " gives 30, but the string "30.5" is no whole
    // number and gives 0.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 2147483647.0)
            return std::nullopt;
        return qint64(d);
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return 0;
        if (n > 2147483647LL || n < -2147483648LL)
            return std::nullopt;
        return n;
    }
    return 0;
}

} // namespace

std::pair<EncoderChangeResult, EncoderAttributeChange> parseEncoderAttributeChange(const QByteArray& body)
{
    EncoderAttributeChange change;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {EncoderChangeResult::NotJson, change};
    const QJsonObject o = doc.object();
    const auto w = integerOf(o.value(QStringLiteral("casting_win_width")));
    const auto h = integerOf(o.value(QStringLiteral("casting_win_height")));
    const auto fps = integerOf(o.value(QStringLiteral("Framerate")));
    const auto feature = integerOf(o.value(QStringLiteral("feature")));
    // A missing key reads as 0 through integerOf, so absent, zero and out-of-range values all end
    // here.
    if (!w || !h || !fps || !feature || *w == 0 || *h == 0 || *fps == 0 || *feature == 0)
        return {EncoderChangeResult::ValueError, change};
    if (*w < 0 || *w > kMaxEncoderSide || *h < 0 || *h > kMaxEncoderSide || *fps > kMaxEncoderFps)
        return {EncoderChangeResult::ValueError, change};
    // Only the lowest bit counts: a feature of 3 passes, a feature of 2 does not.
    if ((*feature & 1) == 0)
        return {EncoderChangeResult::FeatureNotSet, change};
    change.width = int(*w);
    change.height = int(*h);
    // Zero was refused above, so only negative rates take the default: -5 becomes 20.
    change.fps = *fps < 1 ? kDefaultEncoderFps : int(*fps);
    // The optional keys count only within their range; anything else reads as absent.
    const auto optional = [&o](const char* key, qint64 low, qint64 high) -> qint64 {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return 0;
        const auto n = integerOf(v);
        return n && *n >= low && *n <= high ? *n : 0;
    };
    // Out-of-range values are dropped, not clamped: a bitrate of 200000001 becomes 0.
    change.bitrate = optional("bitrate", 0, kMaxEncoderBitrate);
    change.iInterval = optional("i-interval", 0, kMaxKeyFrameIntervalMs);
    change.idrReq = optional("idr_req", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    return {EncoderChangeResult::Ok, change};
}

} // namespace quorix::rtsp
