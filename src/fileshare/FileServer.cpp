/*
 * Serves one shared file over HTTP to one host, driven by socket callbacks on a serial queue. An
 * accepted socket gets a Connection and waits for a request head; handleHead checks it and serve
 * opens the file and writes the response head. From there sendNextChunk and socketDidWriteData
 * take turns until no bytes remain, and finishResponse either waits for the next head or closes.
 * The shared path and the receiver's address are asked for anew with each request, so a change
 * takes effect on connections already open.
 */
#include "fileshare/FileServer.h"

#include "fileshare/FileRequestCheck.h"
#include "fileshare/HttpMessage.h"
#include "fileshare/VolumeTable.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/ShareFileTypes.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "platform/api/SocketFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <atomic>
#include <map>
#include <set>

namespace quorix::fileshare {

namespace {

// Only kTagHead and kTagChunk lead to a next step in the callbacks. The other two mark writes
// whose follow-up was already arranged by the code that issued them.
enum Tag : long { kTagHead = 1, kTagHeadWrite = 2, kTagChunk = 3, kTagLast = 4 };

const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const QByteArray kMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

bool sameHost(const QString& a, const QString& b)
{
    const QHostAddress x(a), y(b);
    return !x.isNull() && !y.isNull() && x.isEqual(y, QHostAddress::ConvertV4MappedToIPv4);
}

QByteArray connectionHeader(bool keepAlive) { return keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n"; }

// A regular file for a path: the file itself, or the index page of a folder; none otherwise.
std::optional<QString> servedFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        for (const char* index : {"index.html", "index.htm"}) {
            const QFileInfo page(QDir(path).filePath(QString::fromLatin1(index)));
            if (page.isFile())
                return page.filePath();
        }
        return std::nullopt;
    }
    if (info.isFile())
        return path;
    return std::nullopt;
}

QByteArray contentType(const QString& path)
{
    const QString mime = ShareFileTypes::mimeTypeForFileName(QFileInfo(path).fileName());
    // A wildcard names no concrete type, so it is sent as plain bytes, like an unknown one.
    if (mime.isEmpty() || mime == QLatin1String("*/*"))
        return "application/octet-stream";
    return mime.toLatin1();
}

} // namespace

// What one accepted socket needs between callbacks. The map in State owns it, so a Connection
// reference is good only until its entry is erased. The file is set only while a body is being
// sent.
struct FileServer::Connection {
    std::shared_ptr<net::AsyncSocket> socket;
    QString peer;
    // Counts every head received, the malformed ones too.
    int requests = 0;
    bool keepAlive = false;
    std::unique_ptr<QFile> file;
    uint64_t remaining = 0; // body bytes still to send
};

// The map is keyed by the raw socket because the callbacks are handed only a reference to it; the
// Connection in the entry holds the shared pointer that keeps the key valid. The atomics are
// written on the queue and let isListening, port and openConnections answer from other threads
// without waiting for it.
struct FileServer::State {
    std::shared_ptr<net::AsyncSocket> listener;
    std::map<net::AsyncSocket*, std::unique_ptr<Connection>> connections;
    std::set<QString> strangers; // the hosts whose connections were closed at accept, logged once each
    std::atomic<bool> listening {false};
    std::atomic<quint16> port {0};
    std::atomic<int> open {0};
};

// Each function looks its value up when called, so nothing here goes stale when the device or the
// shared file changes. No connected device gives an empty address, which sameHost never matches.
FileServer::Access FileServer::sessionAccess()
{
    Access access;
    access.sharedPath = [] { return QuorixGlobal::getSharedFilePath(); };
    access.receiverAddress = [] {
        const auto device = DataManage::sharedDataManage().curConnectDevice();
        return device ? device->mHostIp() : QString();
    };
    access.localPath = [](const QString& volumePath) { return VolumeTable::current().localPath(volumePath); };
    return access;
}

FileServer::FileServer(Access access)
    : access_(std::move(access))
    , queue_(std::make_shared<SerialQueue>(QStringLiteral("com.quorix.QuorixPub.fileServer")))
    , state_(std::make_unique<State>())
{
}

FileServer::~FileServer()
{
    // The sockets hold this object as their delegate, so they are detached before the members go.
    stop();
}

bool FileServer::start(quint16 port, const QString& host, QString* error)
{
    bool ok = false;
    queue_->sync([&] {
        // A server that already listens is left as it is: the result is false and no error text is
        // set.
        if (state_->listener)
            return;
        auto listener = net::SocketFactory::main().createSocket(this, net::DelegateQueue::serial(queue_));
        net::SocketError failure;
        if (!listener->acceptOnInterface(host, port, &failure)) {
            if (error)
                *error = failure.description();
            return;
        }
        state_->listener = listener;
        // Taken from the listener and not from the argument, so that port() tells what is really
        // in use.
        state_->port.store(listener->localPort());
        state_->listening.store(true);
        ok = true;
    });
    return ok;
}

void FileServer::stop()
{
    queue_->sync([this] {
        if (state_->listener) {
            // The delegate is cleared before the disconnect, so that closing on purpose does not
            // report back here.
            state_->listener->setDelegate(nullptr);
            state_->listener->disconnect();
            state_->listener.reset();
        }
        state_->listening.store(false);
        state_->port.store(0);
        // A later start logs each stranger afresh.
        state_->strangers.clear();
    });
    closeConnections();
}

void FileServer::closeConnections()
{
    queue_->sync([this] {
        for (auto& [raw, c] : state_->connections) {
            // Detaching first also keeps socketDidDisconnect from erasing entries of the map while
            // this loop walks it.
            c->socket->setDelegate(nullptr);
            c->socket->disconnect();
        }
        state_->connections.clear();
        state_->open.store(0);
    });
}

bool FileServer::isListening() const { return state_->listening.load(); }
quint16 FileServer::port() const { return state_->port.load(); }
int FileServer::openConnections() const { return state_->open.load(); }

// ---- on the server's queue ---------------------------------------------------------------------------

void FileServer::socketDidAcceptNewSocket(net::AsyncSocket&, std::shared_ptr<net::AsyncSocket> newSocket)
{
    // Only the current receiver may hold a connection: any other host is closed before it takes
    // one of the receiver's slots, so that idle connections of a stranger cannot lock it out.
    const QString peer = newSocket->connectedHost();
    // An Access without this function counts as having no receiver, and every connection is then
    // closed.
    const QString receiver = access_.receiverAddress ? access_.receiverAddress() : QString();
    if (!sameHost(peer, receiver)) {
        // The size is tested first, so the set stops growing at its limit; insert reports true
        // only for a new host. Hosts beyond the limit are closed without a log line.
        if (state_->strangers.size() < kMaxStrangersLogged && state_->strangers.insert(peer).second)
            QX_LOGI("file server: a connection from {}, which is not the receiver, closed (and its next ones, silently)",
                    peer.toStdString());
        newSocket->setDelegate(nullptr);
        newSocket->disconnect();
        return;
    }
    if (int(state_->connections.size()) >= kMaxConnections) {
        QX_LOGW("file server: {} connections open, one from {} closed", kMaxConnections, newSocket->connectedHost().toStdString());
        newSocket->setDelegate(nullptr);
        newSocket->disconnect();
        return;
    }
    auto c = std::make_unique<Connection>();
    c->socket = newSocket;
    c->peer = peer;
    // Taken before the pointer is moved into the map. The move changes the owner, not the object,
    // so the reference stays valid.
    Connection& kept = *c;
    state_->connections.emplace(newSocket.get(), std::move(c));
    state_->open.store(int(state_->connections.size()));
    readNextHead(kept);
}

void FileServer::readNextHead(Connection& c)
{
    // Reads up to the blank line that ends a head. This also runs after each kept-alive answer, so
    // the same timeout limits how long a connection may idle between requests.
    c.socket->readDataToData(QByteArrayLiteral("\r\n\r\n"), kHeadTimeoutSeconds, kTagHead, kMaxRequestHeadBytes);
}

void FileServer::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag)
{
    // A callback for a socket no longer in the map is dropped.
    const auto it = state_->connections.find(&sock);
    if (it == state_->connections.end() || tag != kTagHead)
        return;
    handleHead(*it->second, data);
}

void FileServer::socketDidWriteData(net::AsyncSocket& sock, long tag)
{
    const auto it = state_->connections.find(&sock);
    if (it == state_->connections.end())
        return;
    Connection& c = *it->second;
    // A finished chunk is what asks for the next one, and the last chunk is what ends the
    // response.
    if (tag == kTagChunk) {
        if (c.remaining > 0)
            sendNextChunk(c);
        else
            finishResponse(c);
    }
}

void FileServer::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    const auto it = state_->connections.find(&sock);
    if (it == state_->connections.end())
        return;
    if (error && !error.isClosedByPeer())
        QX_LOGD("file server: connection from {} ended: {}", it->second->peer.toStdString(), error.description().toStdString());
    it->second->socket->setDelegate(nullptr);
    // Erasing destroys the Connection, its open file and its hold on the socket, so the log line
    // above has to come first.
    state_->connections.erase(it);
    state_->open.store(int(state_->connections.size()));
}

void FileServer::handleHead(Connection& c, const QByteArray& bytes)
{
    ++c.requests;
    const auto head = parseRequestHead(bytes);
    if (!head)
        return refuse(c, "a malformed request");
    // Checked again although accept did so: the receiver may have changed while this connection
    // stayed open.
    const QString receiver = access_.receiverAddress ? access_.receiverAddress() : QString();
    if (!sameHost(c.peer, receiver))
        return refuse(c, "a request from a host that is not the receiver");
    // Read once, so that the check and the mapping further down work on the same path even if
    // another file is shared meanwhile.
    const QString shared = access_.sharedPath ? access_.sharedPath() : QString();
    if (!requestAsksForSharedFile(head->target, shared)) {
        QX_LOGD("file server: request for \"{}\" while \"{}\" is shared", QString::fromLatin1(head->target).toStdString(),
                shared.toStdString());
        return refuse(c, "a request for a file that is not shared");
    }
    if (head->method != "GET" && head->method != "HEAD") {
        QX_LOGI("file server: method {} from {} refused", QString::fromLatin1(head->method).toStdString(), c.peer.toStdString());
        return answerAndClose(c, kMethodNotAllowed);
    }
    // A body is not read: the connection ends with this answer rather than misread it.
    const bool hasBody = head->header("Transfer-Encoding") || head->header("Content-Length").value_or("0") != "0";
    // The count already includes this request, so the 100th answer is the one that closes the
    // connection.
    c.keepAlive = head->keepAlive() && !hasBody && c.requests < kMaxRequestsPerConnection;
    // The mapping has a value here, since the check above succeeds only when it does. Cutting the
    // root turns "/Volumes/Disk/a.txt" into "/Disk/a.txt", the form localPath expects.
    const QString volumePath = mapSharedPath(shared)->mid(qsizetype(qstrlen(kDocumentRoot)));
    serve(c, head->method == "HEAD", head->header("Range"), volumePath);
}

void FileServer::serve(Connection& c, bool headOnly, const std::optional<QByteArray>& rangeValue, const QString& volumePath)
{
    const auto local = access_.localPath ? access_.localPath(volumePath) : std::nullopt;
    const auto path = local ? servedFile(*local) : std::nullopt;
    auto file = path ? std::make_unique<QFile>(*path) : nullptr;
    if (!file || !file->open(QIODevice::ReadOnly)) {
        QX_LOGI("file server: the shared file \"{}\" is not there", volumePath.toStdString());
        c.socket->writeData("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + connectionHeader(c.keepAlive) + "\r\n",
                            kWriteTimeoutSeconds, kTagLast);
        // Unlike a refusal, a missing file leaves a kept-alive connection open for the next
        // request.
        return finishResponse(c);
    }
    // The size is read once; the range, the headers and the number of bytes sent all follow from
    // this value.
    const auto size = uint64_t(std::max<qint64>(0, file->size()));
    const RangeRequest range = parseRangeHeader(rangeValue, size);
    QByteArray response;
    uint64_t first = 0, length = size;
    switch (range.kind) {
    case RangeRequest::Unsatisfiable:
        c.socket->writeData("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size)
                                + "\r\nContent-Length: 0\r\n" + connectionHeader(c.keepAlive) + "\r\n",
                            kWriteTimeoutSeconds, kTagLast);
        return finishResponse(c);
    case RangeRequest::Partial:
        // For a file of 1000 bytes, a range of 200-499 gives first 200, length 300 and "bytes
        // 200-499/1000".
        first = range.range.first;
        length = range.range.length();
        response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) + '-'
            + QByteArray::number(range.range.last) + '/' + QByteArray::number(size) + "\r\n";
        break;
    case RangeRequest::Whole:
        response = "HTTP/1.1 200 OK\r\n";
        break;
    }
    response += "Accept-Ranges: bytes\r\nContent-Type: " + contentType(*path) + "\r\nContent-Length: "
        + QByteArray::number(length) + "\r\n" + connectionHeader(c.keepAlive) + "\r\n";
    c.socket->writeData(response, kWriteTimeoutSeconds, kTagHeadWrite);
    QX_LOGI("file server: {} {} bytes from {} of \"{}\" to {}", headOnly ? "HEAD" : "GET", length, first,
            path->toStdString(), c.peer.toStdString());
    // No chunk will be written in these cases, so no write callback would end the response. A HEAD
    // answer still states the length that GET would send.
    if (headOnly || length == 0)
        return finishResponse(c);
    // The response head has already promised a body, so an error status can no longer be sent; the
    // connection is dropped instead.
    if (!file->seek(qint64(first))) {
        c.socket->disconnect();
        return;
    }
    // The file moves into the Connection because it must outlive this call: later chunks are read
    // from callbacks.
    c.file = std::move(file);
    c.remaining = length;
    sendNextChunk(c);
}

void FileServer::sendNextChunk(Connection& c)
{
    // A body of 600 KiB goes out as 256, 256 and 88 KiB.
    const qint64 want = qint64(std::min<uint64_t>(c.remaining, uint64_t(kChunkBytes)));
    const QByteArray chunk = c.file->read(want);
    if (chunk.size() != want) {
        // The file shrank or failed under the transfer: the promised length cannot be kept.
        QX_LOGW("file server: reading \"{}\" failed with {} bytes still to send", c.file->fileName().toStdString(), c.remaining);
        // The file is released before the disconnect, and the Connection is not touched after it,
        // since the disconnect callback erases it.
        c.file.reset();
        c.socket->disconnect();
        return;
    }
    // Counts bytes handed to the socket, not yet written. It reaches 0 with the last chunk, and
    // that chunk's callback then finishes the response.
    c.remaining -= uint64_t(want);
    c.socket->writeData(chunk, kWriteTimeoutSeconds, kTagChunk);
}

void FileServer::finishResponse(Connection& c)
{
    c.file.reset();
    c.remaining = 0;
    if (c.keepAlive)
        readNextHead(c);
    else
        c.socket->disconnectAfterWriting();
}

// The reason goes to the log only; the peer gets the same 400 in each case.
void FileServer::refuse(Connection& c, const char* why)
{
    QX_LOGI("file server: 400 to {} for {}", c.peer.toStdString(), why);
    answerAndClose(c, kBadRequest);
}

void FileServer::answerAndClose(Connection& c, const QByteArray& response)
{
    c.file.reset();
    // Matches the "Connection: close" that both fixed answers carry.
    c.keepAlive = false;
    c.socket->writeData(response, kWriteTimeoutSeconds, kTagLast);
    c.socket->disconnectAfterWriting();
}

} // namespace quorix::fileshare
