/*
 * Turns the bytes of TCP connections into camera-bridge requests, answers each one and passes it
 * on through a callback. The newer control collects bytes per client until a header block and its
 * body are complete, and may take several requests from one read. The older control has no framing
 * and treats each read as one text. Both store the message first, write the reply next and call
 * the callback last, so the reply is queued before any media the callback starts.
 */
#include "SimByomServers.h"

namespace quorix::sim {
namespace {

// Limits the unfinished headers and the announced body separately, in bytes.
constexpr qsizetype kMaxRequest = 16384;

// Gives -1 both for a missing header and for a value that is not a number. The name includes its
// colon and must match in case: "CSeq:" finds 7 in "CSeq: 7".
int headerNumber(const QByteArray& head, const QByteArray& name)
{
    const qsizetype at = head.indexOf(name);
    if (at < 0)
        return -1;
    const qsizetype end = head.indexOf("\r\n", at);
    bool ok = false;
    const int value = head.mid(at + name.size(), end - at - name.size()).trimmed().toInt(&ok);
    return ok ? value : -1;
}

QByteArray reply(int cseq, const QByteArray& body)
{
    return "RTSP/1.0 200 OK\r\nCSeq: " + QByteArray::number(cseq) + "\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

SimByomServer::SimByomServer(QObject* parent) : SimTcpServer(parent) {}

void SimByomServer::readFrom(Client& client)
{
    const QByteArray bytes = client.socket->readAll();
    // Keeps the first 4096 bytes across all connections, not per client.
    if (firstBytes_.size() < 4096)
        firstBytes_ += bytes.left(4096 - firstBytes_.size());
    client.buffer += bytes;
    for (;;) {
        const qsizetype end = client.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (client.buffer.size() > kMaxRequest)
                client.socket->abort();
            return;
        }
        const QByteArray head = client.buffer.left(end + 4);
        // A missing or negative length counts as no body.
        const int length = std::max(0, headerNumber(head, "Content-Length:"));
        // Tested before waiting for the body, so an announced 20000 bytes ends the connection at
        // once instead of filling the buffer.
        if (length > kMaxRequest) {
            client.socket->abort();
            return;
        }
        // The buffer stays untouched until the rest arrives: an 80-byte head with a 40-byte body
        // waits until 120 bytes are there.
        if (client.buffer.size() < head.size() + length)
            return;
        Request request;
        request.bytes = client.buffer.left(head.size() + length);
        request.method = head.left(head.indexOf(' '));
        request.command = headerNumber(head, "Command:");
        request.cseq = headerNumber(head, "CSeq:");
        request.body = client.buffer.mid(head.size(), length);
        request.atMs = timer_.elapsed();
        // Removes this request alone; bytes of a following one stay for the next pass of the loop.
        client.buffer.remove(0, head.size() + length);
        requests_ << request;

        QByteArray body;
        if (request.method == "SETUP") {
            // The command number picks the answer, and only for SETUP; other methods leave the
            // body empty, which reply() states as length 0.
            if (request.command == 32)
                body = R"({"byom_tx_avalible":1})";
            else if (request.command == 16)
                body = deny_ ? R"({"byom_rx_command":"byom_rx_deny"})" : R"({"byom_rx_command":"byom_rx_allow"})";
            else
                body = "{}";
        }
        client.socket->write(reply(request.cseq, body));
        if (onRequest)
            onRequest(request, client.socket->peerAddress());
    }
}

SimByomOldServer::SimByomOldServer(QObject* parent) : SimTcpServer(parent) {}

// Two texts that arrive in one read are kept as one entry and get one reply.
void SimByomOldServer::readFrom(Client& client)
{
    const QByteArray bytes = client.socket->readAll();
    texts_ << Text{bytes, timer_.elapsed()};
    client.socket->write(bytes.contains("CameraAvailabilityCheck") ? "1" : "ok");
    if (onText)
        onText(bytes, client.socket->peerAddress());
}

} // namespace quorix::sim
