#pragma once
// This computer's file server (TCP 56000): the receiver fetches the one shared file from it.
//
// HTTP/1.1, GET and HEAD with single byte ranges. A connection from any host but the current
// receiver is closed as soon as it is accepted, before it reads anything or takes a slot, so a
// stranger's connections never stand in the receiver's way. Once a request's head is complete it is
// checked before anything else: it must come from the current receiver's address and ask for the
// shared file (FileRequestCheck.h); otherwise it is answered 400 with "Content-Length: 0" and
// "Connection: close" and the connection closes. A request that passes is answered by method:
// GET and HEAD get the file (404 when it is gone), any other method 405.
//
// The server works on a serial queue of its own. It holds at most kMaxConnections connections (all
// the receiver's), reads at most kMaxRequestHeadBytes of a request head, gives a head
// kHeadTimeoutSeconds to arrive and sends a file in bounded chunks, one at a time, so that a slow
// peer holds no more than a chunk of memory.
#include "platform/api/AsyncSocket.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {
class SerialQueue;
}

namespace quorix::fileshare {

class FileServer : private net::AsyncSocketDelegate {
public:
    static constexpr quint16 kPort = 56000;
    static constexpr int kMaxConnections = 32;
    static constexpr int kMaxRequestsPerConnection = 100;
    static constexpr double kHeadTimeoutSeconds = 15.0;
    static constexpr double kWriteTimeoutSeconds = 30.0;
    static constexpr qsizetype kChunkBytes = 256 * 1024;
    // The hosts whose refused connections are logged (once each) until the server stops.
    static constexpr std::size_t kMaxStrangersLogged = 64;

    // What the server asks, from its own queue, for every request; each must be safe to call from
    // any thread.
    struct Access {
        // The announced path of the shared file; "" while none is shared.
        std::function<QString()> sharedPath;
        // The address of the one host served; "" while none is connected.
        std::function<QString()> receiverAddress;
        // The local path of a decoded volume path ("/<volume>/<path>"); none when no volume has it.
        std::function<std::optional<QString>(const QString& volumePath)> localPath;
    };
    // The session's: the shared-file path of the process-wide state, the current receiver's
    // address and the running system's volume table.
    static Access sessionAccess();

    explicit FileServer(Access access);
    ~FileServer() override;
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Listens on the address ("" every IPv4 address) and port; false, with the reason, when it
    // cannot.
    bool start(quint16 port = kPort, const QString& host = QString(), QString* error = nullptr);
    // Stops listening and closes every connection.
    void stop();
    // Closes every connection, transfers under way included; the server keeps listening.
    void closeConnections();
    bool isListening() const;
    quint16 port() const;

    // Connections open now (read on the caller's thread; for tests and logs).
    int openConnections() const;

private:
    struct Connection;

    void socketDidAcceptNewSocket(net::AsyncSocket& listener, std::shared_ptr<net::AsyncSocket> newSocket) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidWriteData(net::AsyncSocket& sock, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void handleHead(Connection& c, const QByteArray& bytes);
    void serve(Connection& c, bool headOnly, const std::optional<QByteArray>& range, const QString& volumePath);
    void sendNextChunk(Connection& c);
    void finishResponse(Connection& c);
    void refuse(Connection& c, const char* why);
    void answerAndClose(Connection& c, const QByteArray& response);
    void readNextHead(Connection& c);

    Access access_;
    std::shared_ptr<SerialQueue> queue_;
    struct State;
    std::unique_ptr<State> state_; // touched on the queue only, except where FileServer.cpp says
};

} // namespace quorix::fileshare
