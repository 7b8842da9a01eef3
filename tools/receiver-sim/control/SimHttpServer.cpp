/*
 * Answers HTTP requests from two scripted tables: files, looked up by path without query, and
 * fixed answers, looked up by the whole target. readFrom() collects bytes until the headers are
 * complete, records the request, and tries serveFile() before the fixed answers. Replies announce
 * a close and normally end with one; a silent answer or a held file leaves the connection open.
 */
#include "SimHttpServer.h"

namespace quorix::sim {

void SimHttpServer::serveDefaultServiceAnswers()
{
    // A log archive is a zip of more than 512 bytes: the local-file signature, then filler.
    QByteArray zip("PK\x03\x04", 4);
    // Four signature bytes and 2048 of filler make 2052, well over the 512 needed.
    zip += QByteArray(2048, 'L');
    setAnswer("/remote/logcat?operation=11", {200, "application/zip", zip, false});
    // A 1 x 1 PNG picture.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
        0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
        0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the picture contains zero bytes, at which a plain C
    // string would end.
    setAnswer("/remote/screencapture", {200, "image/png", QByteArray(reinterpret_cast<const char*>(png), sizeof png), false});
}

void SimHttpServer::serveDefaultSetupAnswers()
{
    setAnswer("/open_tv_ap", {200, "application/json", R"({"result":1})", false});
    setAnswer("/get_wifi_list", {200, "application/json", R"([{"ssid":"Room 1"},{"ssid":"Room 2"}])", false});
    setAnswer("/restart_tv/?test=true", {200, "application/json", "true", false});
}

QByteArray SimHttpRequest::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// True means the request has been dealt with, even if the body was held or cut; false sends the
// caller on to the fixed answers.
bool SimHttpServer::serveFile(SimConnection* socket, const SimHttpRequest& request)
{
    const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    if (!files_.contains(path))
        return false;
    // A redirect wins over a scripted status, and both win over the content; either leaves the
    // body empty, so the hold and cut settings have no effect on them.
    const SimHttpFile file = files_.value(path);
    QByteArray reply;
    QByteArray body;
    if (!file.location.isEmpty()) {
        reply = "HTTP/1.1 302 Found\r\nLocation: " + file.location + "\r\nContent-Length: 0\r\n";
    } else if (file.status != 0) {
        reply = "HTTP/1.1 " + QByteArray::number(file.status) + " Scripted\r\nContent-Length: 0\r\n";
    } else {
        const QByteArray range = request.header("Range");
        qsizetype first = 0;
        // Takes the digits between "bytes=" and the final dash: "bytes=100-" has 10 characters, so
        // mid(6, 3) gives 100. With ranges ignored, first stays 0 and the whole file follows as a
        // 200.
        if (file.honourRange && range.startsWith("bytes=") && range.endsWith('-'))
            first = range.mid(6, range.size() - 7).toLongLong();
        const qsizetype size = file.content.size();
        // For a file of 1000 bytes, a start of 1000 gives 416, while 999 gives the last byte as
        // "bytes 999-999/1000".
        if (first > 0 && first >= size) {
            reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size)
                + "\r\nContent-Length: 0\r\n";
        } else if (file.honourRange && !range.isEmpty()) {
            body = file.content.mid(first);
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) + '-'
                + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
        } else {
            body = file.content;
            reply = "HTTP/1.1 200 OK\r\n";
            // Without a stated length the peer can tell the end of the body only by the close.
            if (file.statedLength)
                reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
    }
    reply += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    // Content-Length still counts the whole body, so the peer keeps waiting for the rest. This is
    // tested before cutAfter and wins if both apply; 0 sends the headers alone, and a value not
    // below the body size does nothing.
    if (file.holdAfter >= 0 && file.holdAfter < body.size()) {
        socket->write(reply + body.left(file.holdAfter));
        return true;
    }
    if (file.cutAfter >= 0 && file.cutAfter < body.size()) {
        // A close after part of the promised body: the peer reads the bytes, then the end.
        socket->write(reply + body.left(file.cutAfter));
        socket->disconnectFromHost();
        return true;
    }
    // HEAD gets the headers a GET would get, including the length of the body it leaves out.
    socket->write(request.method == "HEAD" ? reply : reply + body);
    socket->disconnectFromHost();
    return true;
}

// Called as bytes arrive; an incomplete head stays in the client's buffer for the next call. Bytes
// after the blank line are discarded with the buffer, so a request body is not kept.
void SimHttpServer::readFrom(Client& client)
{
    SimConnection* socket = client.socket;
    client.buffer += socket->readAll();
    const qsizetype end = client.buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = client.buffer.left(client.buffer.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    // Recorded before an answer is chosen, so requests that end in 404 or silence are listed too.
    // value() gives empty parts for a malformed request line.
    requests_.push_back(requestLine.value(0) + ' ' + target);
    heads_.push_back({requestLine.value(0), target, client.buffer.left(end)});
    client.buffer.clear();
    if (serveFile(socket, heads_.back()))
        return;

    // The lookup includes the query: "/remote/logcat" without "?operation=11" stays a 404 under
    // the default answers.
    SimHttpAnswer answer{404, "text/plain", "not found", false};
    if (answers_.contains(target))
        answer = answers_.value(target);
    if (answer.silent)
        return;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Error") + "\r\n";
    reply += "Content-Type: " + answer.contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += answer.body;
    socket->write(reply);
    socket->disconnectFromHost();
}

} // namespace quorix::sim
