/*
 * Cuts the bytes of a control link into RTSP requests, records each one and builds its reply from
 * the scripted settings. readFrom() adds new bytes to the client's buffer, takes out every
 * complete request, and calls onRequest before replyTo(), so a callback can still change the
 * script for that very request. Replies gather in one string that is written once at the end. The
 * property list helpers read the SETUP body and build the body of its reply.
 */
#include "SimControlServer.h"

#include <plist/plist.h>

#include <memory>
#include <utility>

namespace quorix::sim {

namespace {
constexpr int kMaxHeaderBlock = 16384;
constexpr qint64 kMaxBody = 1 << 20;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The returned node belongs to the root and must not be freed or used after it. Null covers a
// missing root, a wrong node type and an empty array, so callers need a single test.
plist_t firstStream(const Plist& root)
{
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return nullptr;
    plist_t streams = plist_dict_get_item(root.get(), "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) < 1)
        return nullptr;
    plist_t d = plist_array_get_item(streams, 0);
    return d && plist_get_node_type(d) == PLIST_DICT ? d : nullptr;
}

// An empty or unreadable body gives a null Plist, which firstStream() accepts.
Plist parse(const QByteArray& body)
{
    plist_t root = nullptr;
    if (!body.isEmpty())
        plist_from_bin(body.constData(), uint32_t(body.size()), &root);
    return Plist(root);
}

// The first stream's `key`, if it is of `type`.
plist_t streamItem(const Plist& root, const char* key, plist_type type)
{
    plist_t d = firstStream(root);
    plist_t item = d ? plist_dict_get_item(d, key) : nullptr;
    return item && plist_get_node_type(item) == type ? item : nullptr;
}

// Setting or appending a node hands it to its parent, so freeing the root frees the whole tree.
// Only the root sits in a Plist; a second owner for the inner nodes would free them twice.
QByteArray setupReplyBody(int type, std::optional<qint64> dataPort)
{
    Plist root(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "type", plist_new_uint(uint64_t(type)));
    if (dataPort)
        plist_dict_set_item(d, "dataPort", plist_new_uint(uint64_t(*dataPort)));
    plist_array_append_item(streams, d);
    plist_dict_set_item(root.get(), "streams", streams);
    char* bytes = nullptr;
    uint32_t n = 0;
    plist_to_bin(root.get(), &bytes, &n);
    QByteArray out(bytes, qsizetype(n));
    plist_to_bin_free(bytes);
    return out;
}
} // namespace

std::optional<qint64> streamInteger(const QByteArray& body, const char* key)
{
    Plist root = parse(body);
    plist_t item = streamItem(root, key, PLIST_UINT);
    if (!item)
        return std::nullopt;
    uint64_t v = 0;
    plist_get_uint_val(item, &v);
    return qint64(v);
}

std::optional<QByteArray> streamData(const QByteArray& body, const char* key)
{
    Plist root = parse(body);
    plist_t item = streamItem(root, key, PLIST_DATA);
    if (!item)
        return std::nullopt;
    char* bytes = nullptr;
    uint64_t n = 0;
    plist_get_data_val(item, &bytes, &n);
    QByteArray out(bytes, qsizetype(n));
    // The library hands out its own allocated copy of the data, which is released here once the
    // QByteArray has copied it.
    free(bytes);
    return out;
}

void SimControlServer::readFrom(Client& client)
{
    SimConnection* socket = client.socket;
    client.buffer += socket->readAll();
    QByteArray replies;
    for (;;) {
        QByteArray& buf = client.buffer;
        const qsizetype end = buf.indexOf("\r\n\r\n");
        // Without the blank line the header block is still incomplete, so the bytes wait for the
        // next read. Past 16384 bytes the link is dropped, which keeps the buffer from growing
        // without end.
        if (end < 0) {
            if (buf.size() > kMaxHeaderBlock)
                socket->abort();
            break;
        }
        RtspRequest r;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.uri = first.value(1);
        r.version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.emplace_back(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
        }
        // A request without Content-Length gives 0 here and so has an empty body.
        const qint64 length = r.header("Content-Length").toLongLong();
        if (length < 0 || length > kMaxBody) {
            socket->abort();
            return;
        }
        // The request stays in the buffer until its body is complete, and its header is parsed
        // again on the next read. With the blank line at 100 and a length of 50, 154 bytes are
        // needed.
        if (buf.size() < end + 4 + length)
            break;
        r.body = buf.mid(end + 4, length);
        buf.remove(0, end + 4 + length);
        r.receivedMs = elapsedMs();
        requests_.push_back(r);
        if (onRequest)
            onRequest(r);
        const QByteArray reply = replyTo(r);
        // Only requests that get a reply use up the count. With a count of 2, the first reply goes
        // into held_ and the second brings the count to 0, which releases both into this read's
        // write.
        if (holdCount_ > 0 && !reply.isEmpty()) {
            held_ += reply;
            if (--holdCount_ == 0)
                replies += std::exchange(held_, {});
            continue;
        }
        replies += reply;
    }
    if (!replies.isEmpty())
        socket->write(replies);
}

QByteArray SimControlServer::replyTo(const RtspRequest& r)
{
    QByteArray body;
    QByteArray contentType;
    // An empty return means that no reply is sent at all. Each OPTIONS reply takes at most one
    // queued encoder request, oldest first.
    if (r.method == "OPTIONS") {
        if (!answerOptions_)
            return {};
        if (!encoderRequests_.empty()) {
            body = encoderRequests_.front();
            encoderRequests_.erase(encoderRequests_.begin());
            contentType = "application/json";
        }
    } else if (r.method == "SETUP") {
        // Type 96 is the audio stream and gets the audio port. Any other type is echoed with the
        // video port, and a body without a readable type is answered as 110.
        const auto type = streamInteger(r.body, "type");
        if (type == 96 && !answerAudioSetup_)
            return {};
        if (type == 96)
            body = setupReplyBody(96, audioDataPort_);
        else
            body = setupReplyBody(int(type.value_or(110)), videoDataPort_);
        contentType = "application/x-apple-binary-plist";
    }
    // Methods without a branch above also get this 200 reply, with no body. CSeq is copied from
    // the request so that the sender can match the two.
    QByteArray out = "RTSP/1.0 200 OK\r\nCSeq: " + r.header("CSeq") + "\r\nServer: QuorixReceiverSim/1.0\r\n";
    if (!body.isEmpty())
        out += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

} // namespace quorix::sim
