/*
 * Bytes from each connection collect in a buffer of its own, out of which whole requests are cut,
 * recorded and answered in order of arrival. Answers are looked up by path when a request is
 * complete, so a test must set them before the client asks and may replace them later. A path
 * without an answer gets a 404. Connections are left open after an answer, and the client may send
 * its next request on the same one.
 */
#pragma once
// A small HTTP/1.1 server on loopback for the update tests: each path has a canned answer, and
// every request that arrived is kept (method, path, headers, body). It runs on the test's event
// loop: wait with waitUntil (TestSupport.h).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorix::test {

class FakeUpdateServer : public QObject {
public:
    struct Answer {
        int status = 200; // 0: the request is never answered
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    explicit FakeUpdateServer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // port() and base() tell which it was.
        server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop
            // until none is left.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString base(const QString& host = QStringLiteral("127.0.0.1")) const { return QStringLiteral("http://%1:%2").arg(host).arg(port()); }

    void answer(const QByteArray& path, Answer answer) { answers_[path] = std::move(answer); }
    const QList<Request>& requests() const { return requests_; }
    // The path is compared whole, including any query: a request for "/a?x=1" does not count for
    // "/a".
    int count(const QByteArray& path) const
    {
        int n = 0;
        for (const Request& r : requests_)
            n += r.path == path;
        return n;
    }

private:
    void onRead(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        for (;;) {
            // Without the blank line the headers are incomplete; the bytes stay in the buffer
            // until the next readyRead.
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // value() gives an empty string for a missing part, so a malformed request line yields
            // an empty path instead of an index out of range.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            const int length = request.headers.value("content-length", "0").toInt();
            // With 100 bytes of headers and a length of 20, 124 bytes must be there. Until then
            // nothing is removed, and the headers are parsed afresh on the next read.
            if (buffer.size() < end + 4 + length)
                return;
            request.body = buffer.mid(end + 4, length);
            // Just this request is cut off; the start of a following one stays for the next turn
            // of the loop.
            buffer.remove(0, end + 4 + length);
            requests_.append(request);
            const Answer a = answers_.value(request.path, Answer{404, "text/plain", "not found", {}});
            if (a.status == 0)
                continue; // never answered
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Type: " + a.contentType
                + "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\n";
            for (const auto& [name, value] : a.headers)
                out += name + ": " + value + "\r\n";
            out += "\r\n" + a.body;
            socket->write(out);
        }
    }

    QTcpServer server_;
    QHash<QByteArray, Answer> answers_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<Request> requests_;
};

} // namespace quorix::test
