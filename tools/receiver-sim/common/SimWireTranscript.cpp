/*
 * Turns the raw bytes of each recorded link into text that can be compared between runs. Bytes
 * enter through fromSender() or toSender() and collect in a stream's pending buffer; take() cuts
 * whole messages off its front with nextWireMessage(), normaliseWireMessage() makes each a line,
 * and append() files it as ordinary or periodic. Datagram streams skip the buffer, as each call is
 * already one message. text() also cuts what is left over, so it belongs after the recording has
 * ended.
 */
#include "SimWireTranscript.h"

#include <QFile>
#include <QRegularExpression>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quorix::sim {

namespace {

constexpr qsizetype kUnitHeader = 128;
constexpr quint32 kMaxUnitPayload = 64u * 1024 * 1024;

// The system's own fixed ports: never masked as ephemeral.
constexpr int kFixedPorts[] = {8000, 8121, 8600, 8700, 18283, 48689, 51030, 51035, 51040, 51060, 52020, 56000, 57395};

// Reads four bytes, lowest first: 10 01 00 00 (hex) gives 0x110, or 272. The uchar casts keep a
// byte of 0x80 or more from being sign-extended into the higher bits.
quint32 le32(const char* p)
{
    return quint32(uchar(p[0])) | quint32(uchar(p[1])) << 8 | quint32(uchar(p[2])) << 16 | quint32(uchar(p[3])) << 24;
}

// Bytes from 0x80 up pass, so UTF-8 text counts as printable. An empty array does too, which makes
// an empty body come out as empty text.
bool printable(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const uchar u = uchar(c);
        return u >= 0x20 ? u != 0x7f : (c == '\t' || c == '\r' || c == '\n');
    });
}

// A binary message: its size and the text runs of its first bytes (a probe's name, a command).
QString binarySummary(const QByteArray& bytes)
{
    QString out = QStringLiteral("binary %1 bytes").arg(bytes.size());
    QByteArray run;
    int runs = 0;
    // Ends the current run of ASCII characters. Runs shorter than four are dropped, and at most
    // four are quoted, each cut to 40 characters: 01 02 "PING" 00 "ok" gives: binary 9 bytes
    // "PING".
    auto endRun = [&] {
        if (run.size() >= 4 && runs < 4) {
            out += QStringLiteral(" \"%1\"").arg(QString::fromLatin1(run.left(40)));
            ++runs;
        }
        run.clear();
    };
    for (char c : bytes.left(64)) {
        if (uchar(c) >= 0x20 && uchar(c) < 0x7f)
            run += c;
        else
            endRun();
    }
    endRun();
    return out;
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};

// Appends one node to `out`, calling itself for the children of dictionaries and arrays. The nodes
// stay owned by the tree; only the strings, data and iterators that libplist allocates for the
// caller are freed here.
void plistText(plist_t node, QString& out, int depth)
{
    // The root has depth 0, so nodes down to depth 16 are written and deeper ones become "...",
    // which bounds the recursion.
    if (depth > 16) {
        out += QStringLiteral("...");
        return;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        out += '{';
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool first = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // libplist signals the end of the dictionary by leaving the key null. A returned key
            // is the caller's copy and must be freed; the value must not.
            if (!key)
                break;
            out += QStringLiteral("%1'%2': ").arg(first ? QString() : QStringLiteral(", "), QString::fromUtf8(key));
            std::free(key);
            first = false;
            plistText(value, out, depth + 1);
        }
        std::free(it);
        out += '}';
        return;
    }
    case PLIST_ARRAY: {
        out += '[';
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            if (i)
                out += QStringLiteral(", ");
            plistText(plist_array_get_item(node, i), out, depth + 1);
        }
        out += ']';
        return;
    }
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out += v ? QStringLiteral("True") : QStringLiteral("False");
        return;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        out += QString::number(v);
        return;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out += QString::number(v);
        return;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        out += QStringLiteral("'%1'").arg(QString::fromUtf8(s));
        std::free(s);
        return;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &bytes, &n);
        const QByteArray data(bytes, qsizetype(n));
        std::free(bytes);
        // Short printable data (a machine name) as text; keys and the like by their size only.
        out += printable(data) && n <= 64 ? QStringLiteral("data'%1'").arg(QString::fromUtf8(data))
                                          : QStringLiteral("data[%1]").arg(n);
        return;
    }
    default:
        out += QStringLiteral("?");
        return;
    }
}

// Picks the form by content: a binary property list by its magic, then printable text as it
// stands, then the binary summary. A list that libplist cannot parse leaves the root null and
// falls back to the summary, so the message still gets a line.
QString bodyText(const QByteArray& body)
{
    if (body.startsWith("bplist00")) {
        plist_t root = nullptr;
        plist_from_bin(body.constData(), uint32_t(body.size()), &root);
        if (!root)
            return QStringLiteral("bad plist, ") + binarySummary(body);
        std::unique_ptr<void, PlistFree> owned(root);
        QString out = QStringLiteral("plist ");
        plistText(root, out, 0);
        return out;
    }
    if (!printable(body))
        return binarySummary(body);
    return QString::fromUtf8(body);
}

QString maskEphemeralPorts(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("\\b\\d{5}\\b"));
    QString out;
    qsizetype at = 0;
    for (auto it = number.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int value = m.captured().toInt();
        const bool fixed = std::find(std::begin(kFixedPorts), std::end(kFixedPorts), value) != std::end(kFixedPorts);
        // Only numbers from 32768 to 60999, Linux's default range for ephemeral ports, are masked:
        // in "49152 57395 7000" just the first one is. A skipped number leaves `at` where it was,
        // so it is copied with the text before the next mask or at the end.
        if (value < 32768 || value > 60999 || fixed)
            continue;
        out += text.mid(at, m.capturedStart() - at) + QStringLiteral("<port>");
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

// What changes from run to run in a text message: sequence numbers, heartbeat counts, dates and
// times, random ids, ephemeral ports. Control characters are written as escapes.
QString maskText(QString text)
{
    // Compiled once and applied in this order. The UUID pattern runs before the digit pattern,
    // which would otherwise take a last group of twelve decimal digits for a time. The Session and
    // Date patterns stop at "|", which joins header lines by then, so the next header survives.
    static const struct {
        QRegularExpression pattern;
        QString with;
    } masks[] = {
        {QRegularExpression(QStringLiteral("(CSeq:\\s*)\\d+"), QRegularExpression::CaseInsensitiveOption), "\\1<n>"},
        {QRegularExpression(QStringLiteral("(\"(?:heartbeat|replyHeartbeat)\"\\s*:\\s*)\\d+"),
                            QRegularExpression::CaseInsensitiveOption),
         "\\1<n>"},
        {QRegularExpression(QStringLiteral("(Session:\\s*)[^\\s|;]+"), QRegularExpression::CaseInsensitiveOption),
         "\\1<session>"},
        {QRegularExpression(QStringLiteral("(Date:\\s*)[^\\r\\n|]*[^\\r\\n|\\s]"), QRegularExpression::CaseInsensitiveOption),
         "\\1<date>"},
        {QRegularExpression(QStringLiteral("\\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\b")),
         "<uuid>"},
        {QRegularExpression(QStringLiteral("\\b\\d{10,}\\b")), "<time>"},
        {QRegularExpression(QStringLiteral("\\b[0-9a-fA-F]{16,}\\b")), "<hex>"},
    };
    for (const auto& mask : masks)
        text.replace(mask.pattern, mask.with);
    text = maskEphemeralPorts(text);
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Expects the text as normaliseWireMessage() built it, with " || " before a body: "RTSP/1.0 200 OK
// | CSeq: 5" is periodic, while the same answer with a body is not, unless it mentions a
// heartbeat.
bool isPeriodic(const QString& text)
{
    // Heartbeats of the master control; RTSP keep-alives and the direct cast's heartbeats, which
    // are OPTIONS requests; the bodiless answers every such request gets.
    return text.contains(QLatin1String("heartbeat"), Qt::CaseInsensitive) || text.startsWith(QLatin1String("OPTIONS "))
        || (text.startsWith(QLatin1String("RTSP/1.0 200 OK")) && !text.contains(QLatin1String(" || ")));
}

} // namespace

qsizetype nextWireMessage(WireFraming framing, const QByteArray& bytes, bool atEnd)
{
    if (bytes.isEmpty())
        return 0;
    // The result for an incomplete message: 0 while more bytes may come, which stops take(), and
    // all the bytes at the end, so a truncated tail is still recorded.
    const qsizetype rest = atEnd ? bytes.size() : 0;
    switch (framing) {
    case WireFraming::Datagrams:
    case WireFraming::Rtp:
    case WireFraming::Whole:
        return rest;
    case WireFraming::Lines: {
        const qsizetype lf = bytes.indexOf('\n');
        return lf >= 0 ? lf + 1 : rest;
    }
    case WireFraming::Units: {
        if (bytes.size() < kUnitHeader)
            return rest;
        const quint32 length = le32(bytes.constData());
        if (length > kMaxUnitPayload)
            return bytes.size(); // not a unit stream: the rest as one message
        return bytes.size() >= kUnitHeader + qsizetype(length) ? kUnitHeader + qsizetype(length) : rest;
    }
    case WireFraming::Blocks: {
        // A JSON object written between blocks without a header of its own.
        if (bytes.startsWith('{')) {
            // The object ends where the brace depth returns to 0: {"a":{}} goes 1, 2, 1, 0 and
            // gives 8 bytes, and the block after it starts a message of its own.
            int depth = 0;
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                depth += bytes[i] == '{' ? 1 : bytes[i] == '}' ? -1 : 0;
                if (depth == 0)
                    return i + 1;
            }
            return rest;
        }
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return rest;
        static const QRegularExpression lengthHeader(QStringLiteral("(?:^|\\r\\n)Content-Length:\\s*(\\d+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
        const QString head = QString::fromLatin1(bytes.left(end));
        const auto m = lengthHeader.match(head);
        if (!m.hasMatch()) {
            // An HTTP answer without a length runs to the end of the stream.
            static const QRegularExpression bodyless(QStringLiteral("^HTTP/1\\.[01] (1\\d\\d|204|304)"));
            // Answers 1xx, 204 and 304 have no body, so they end at the empty line, as do requests
            // and RTSP messages without a length.
            if (head.startsWith(QLatin1String("HTTP/")) && !bodyless.match(head).hasMatch())
                return rest;
            return end + 4;
        }
        const qint64 length = m.captured(1).toLongLong();
        if (length > kMaxUnitPayload)
            return bytes.size();
        // With the empty line found at 40 and a length of 10, the message is 54 bytes: 40 of
        // headers, 4 for the separator and 10 of body.
        return bytes.size() >= end + 4 + length ? end + 4 + qsizetype(length) : rest;
    }
    }
    return rest;
}

WireLine normaliseWireMessage(WireFraming framing, const QByteArray& message)
{
    switch (framing) {
    case WireFraming::Units: {
        if (message.size() < kUnitHeader)
            return {QStringLiteral("incomplete unit header, %1 bytes").arg(message.size()), false};
        // Bytes 4 and 5 hold the unit type, low byte first: 00 01 gives 0x100.
        const uint type = uchar(message[4]) | uint(uchar(message[5])) << 8;
        const qsizetype payload = message.size() - kUnitHeader;
        // The stream's configuration says the picture's size and profile: its size is kept. The
        // pictures' sizes depend on what the screen showed, and are left out.
        const QString name = QStringLiteral("unit 0x%1").arg(type, 3, 16, QLatin1Char('0'));
        if (type == 0x100 || type == 0x200) // screen, camera
            return {QStringLiteral("%1 configuration, %2 bytes").arg(name).arg(payload), true};
        if (type == 0x101 || type == 0x201)
            return {name + QStringLiteral(" picture"), true};
        if (type == 0x103)
            return {name + QStringLiteral(" scrambled picture"), true};
        return {name, true};
    }
    case WireFraming::Rtp:
        // Twelve bytes is RTP's fixed header. The version is the top two bits of the first byte
        // and the payload type the low seven of the second: 80 60 (hex) gives version 2, payload
        // type 96. Sequence number and timestamp are left out, so a steady stream becomes one
        // line.
        if (message.size() < 12)
            return {QStringLiteral("short RTP datagram, %1 bytes").arg(message.size()), true};
        return {QStringLiteral("RTP version %1, payload type %2").arg(uchar(message[0]) >> 6).arg(uchar(message[1]) & 0x7f),
                true};
    case WireFraming::Datagrams:
        return {maskText(printable(message) ? QString::fromUtf8(message) : binarySummary(message)), true};
    case WireFraming::Lines: {
        QByteArray line = message;
        if (line.endsWith('\n'))
            line.chop(1);
        const QString text = maskText(bodyText(line));
        return {text, isPeriodic(text)};
    }
    case WireFraming::Blocks:
    case WireFraming::Whole: {
        const qsizetype end = message.indexOf("\r\n\r\n");
        QString text;
        // A printable header block goes on one line, with " | " between its headers and " || "
        // before the body, which isPeriodic() relies on. Anything else is described as a whole.
        if (end >= 0 && printable(message.left(end))) {
            text = QString::fromUtf8(message.left(end)).replace(QLatin1String("\r\n"), QLatin1String(" | "));
            const QByteArray body = message.mid(end + 4);
            if (!body.isEmpty())
                text += QStringLiteral(" || ") + bodyText(body);
        } else {
            text = bodyText(message);
        }
        // Masking comes before the periodic check and append(), so two heartbeats that differ only
        // in their counts become equal texts and are listed once.
        text = maskText(text);
        return {text, isPeriodic(text)};
    }
    }
    return {};
}

int SimWireTranscript::open(const QString& channel, WireFraming fromSender, WireFraming toSender)
{
    Link link;
    link.channel = channel;
    link.number = ++perChannel_[channel];
    link.in.framing = fromSender;
    link.out.framing = toSender;
    // The id is the index into links_, from which nothing is removed, so it stays valid for the
    // transcript's life. The number counts per channel: the second link on a channel gets 2,
    // whatever was opened on others in between.
    links_.push_back(std::move(link));
    return int(links_.size()) - 1;
}

void SimWireTranscript::fromSender(int link, const QByteArray& bytes)
{
    if (link >= 0 && size_t(link) < links_.size())
        add(links_[size_t(link)].in, bytes);
}

void SimWireTranscript::toSender(int link, const QByteArray& bytes)
{
    if (link >= 0 && size_t(link) < links_.size())
        add(links_[size_t(link)].out, bytes);
}

void SimWireTranscript::closed(int link)
{
    if (link >= 0 && size_t(link) < links_.size())
        links_[size_t(link)].closed = true;
}

void SimWireTranscript::add(Stream& stream, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (stream.framing == WireFraming::Datagrams || stream.framing == WireFraming::Rtp) {
        append(stream, normaliseWireMessage(stream.framing, bytes));
        return;
    }
    // A stream that never completes a message keeps no more than its bound: the rest is counted.
    if (stream.pending.size() + bytes.size() > kMaxPending) {
        append(stream, {QStringLiteral("more than %1 bytes without the end of a message").arg(kMaxPending), false});
        stream.pending.clear();
        return;
    }
    stream.pending += bytes;
    take(stream, false);
}

void SimWireTranscript::take(Stream& stream, bool atEnd)
{
    qsizetype at = 0;
    for (;;) {
        // A view into `pending` without a copy, so `pending` must not change until the loop is
        // done; the used bytes are removed once, after it.
        const QByteArray rest = QByteArray::fromRawData(stream.pending.constData() + at, stream.pending.size() - at);
        const qsizetype n = nextWireMessage(stream.framing, rest, atEnd);
        if (n <= 0)
            break;
        append(stream, normaliseWireMessage(stream.framing, rest.left(n)));
        at += n;
    }
    stream.pending.remove(0, at);
}

void SimWireTranscript::append(Stream& stream, const WireLine& line)
{
    QStringList& list = line.periodic ? stream.periodic : stream.lines;
    // A periodic line already listed returns before the bound is checked, so repeats do not count
    // as dropped. Ordinary lines are kept even when equal.
    if (line.periodic && list.contains(line.text))
        return;
    if (list.size() >= kMaxLines) {
        ++stream.droppedLines;
        return;
    }
    list.append(line.text);
}

QString SimWireTranscript::text()
{
    std::vector<Link*> order;
    for (Link& link : links_) {
        // Cutting with atEnd turns an unfinished tail into a last message and empties the buffer,
        // so bytes recorded after this call start a new message.
        take(link.in, true);
        take(link.out, true);
        order.push_back(&link);
    }
    // Channels sort as text and links within one by number, so the order in which different ports
    // were connected does not show.
    std::stable_sort(order.begin(), order.end(), [](const Link* a, const Link* b) {
        return a->channel != b->channel ? a->channel < b->channel : a->number < b->number;
    });
    QString out;
    auto stream = [&out](const char* direction, const Stream& s) {
        out += QStringLiteral("  %1:%2\n").arg(QLatin1String(direction),
                                              s.lines.isEmpty() && s.periodic.isEmpty() ? QStringLiteral(" nothing") : QString());
        for (const QString& line : s.lines)
            out += QStringLiteral("    ") + line + '\n';
        for (const QString& line : s.periodic)
            out += QStringLiteral("    (repeated) ") + line + '\n';
        if (s.droppedLines)
            out += QStringLiteral("    ... and more\n");
    };
    for (const Link* link : order) {
        out += QStringLiteral("== %1 #%2\n").arg(link->channel).arg(link->number);
        stream("from the sender", link->in);
        stream("to the sender", link->out);
        out += link->closed ? QStringLiteral("  closed\n") : QStringLiteral("  open at the end\n");
    }
    return out;
}

bool SimWireTranscript::writeTo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text().toUtf8();
    // QFile buffers writes, so the flush lets a failure such as a full disk show in the result.
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace quorix::sim
