/*
 * Fetches files over plain HTTP and keeps the raw bytes of each exchange for later inspection. An
 * announcement becomes a GET request passed to send(), which adds a fetch record and drives a
 * socket of its own through signals. The status, header and body readers parse the stored response
 * anew on each call, so they also work on a partial one.
 */
#include "SimFileFetcher.h"

#include <QTcpSocket>

#include <memory>

namespace quorix::sim {

int SimFetch::status() const
{
    // "HTTP/1.1 404 Not Found" gives 404; the result is 0 until the first line is complete, or if
    // its second word is not a number.
    const qsizetype end = response.indexOf("\r\n");
    return end < 0 ? 0 : response.left(end).split(' ').value(1).toInt();
}

QByteArray SimFetch::header(const QByteArray& name) const
{
    // Finds nothing until the blank line has arrived, so a half-received header is not reported.
    // Splitting at the line feed leaves a carriage return, which trimmed() removes.
    const qsizetype end = response.indexOf("\r\n\r\n");
    for (const QByteArray& line : response.left(end < 0 ? 0 : end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray SimFetch::body() const
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

QByteArray SimFileFetcher::requestFor(const QByteArray& method, const QByteArray& target, const QByteArray& extraHeaders)
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: sender\r\nUser-Agent: quorix-receiver-sim\r\n" + extraHeaders
        + "Connection: close\r\n\r\n";
}

void SimFileFetcher::fileAnnounced(const QHostAddress& sender, const QString& argumentLine)
{
    // "Open /a.png image/png" gives the three words needed; any other count or first word is
    // dropped unrecorded.
    const QStringList words = argumentLine.split(QLatin1Char(' '));
    if (words.size() != 3 || words[0] != QLatin1String("Open"))
        return;
    announcements_.emplace_back(words[1].toUtf8(), words[2].toUtf8());
    if (autoFetch_)
        send(sender, requestFor("GET", words[1].toUtf8()));
}

size_t SimFileFetcher::send(const QHostAddress& sender, const QByteArray& request, const QHostAddress& from, quint16 port)
{
    // The handlers keep this index, not a reference, because a later send() can grow the vector
    // and move its elements.
    const size_t index = fetches_.size();
    fetches_.push_back({request, {}, false, false});
    auto* socket = new QTcpSocket(this);
    const QHostAddress source = from.isNull() ? local_ : from;
    if (!source.isNull())
        socket->bind(source);
    // The fetch is a link of the sender's file server, in the transcript, once it is made.
    auto link = std::make_shared<int>(-1);
    // The link number is shared by the handlers and stays -1 if the connection fails or no
    // transcript is set, which keeps the later steps from recording on a link never opened.
    connect(socket, &QTcpSocket::connected, this, [this, socket, index, port, link] {
        fetches_[index].connected = true;
        if (wire_) {
            *link = wire_->open(QStringLiteral("%1 sender's file server").arg(port), WireFraming::Blocks,
                                WireFraming::Blocks);
            wire_->toSender(*link, fetches_[index].request);
        }
        socket->write(fetches_[index].request);
    });
    auto read = [this, socket, index, link] {
        const QByteArray bytes = socket->readAll();
        if (wire_ && *link >= 0)
            wire_->fromSender(*link, bytes);
        fetches_[index].response += bytes;
    };
    connect(socket, &QTcpSocket::readyRead, this, read);
    // Can run twice for one fetch, since a close by the server raises an error and then a
    // disconnect; the flag lets the first call alone finish it. A refused connection also ends
    // here, with finished true and connected false.
    auto done = [this, socket, index, read, link] {
        if (fetches_[index].finished)
            return;
        read();
        fetches_[index].finished = true;
        if (wire_ && *link >= 0)
            wire_->closed(*link);
        // Deletion is deferred because this runs inside one of the socket's own signals.
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::disconnected, this, done);
    connect(socket, &QTcpSocket::errorOccurred, this, [done](QAbstractSocket::SocketError) { done(); });
    socket->connectToHost(sender, port);
    return index;
}

} // namespace quorix::sim
