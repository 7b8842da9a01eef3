#pragma once
// The plug-in road of the virtual camera: a local (unix) socket service named
// "com.cast.virtualCam.server" in the user's runtime folder (socket mode 0600). Clients of the same
// user connect and send message 1; every decoded picture then goes to each of them as message 2
// with the picture in a sealed shared-memory file, its 8-byte time stamp and the frame rate; the
// camera turned off sends message 3. A peer of another user is refused at accept (SO_PEERCRED).
//
// The service thread accepts and reads; sends run on the caller's thread, each with a 1.0 s limit:
// a client that does not take a message in time, or has gone, is dropped after the pass. Messages
// are reassembled across reads and bounded; at most kMaxConnections peers are kept.
#include "platform/api/VirtualCamera.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::camera {

class QXDALMachServer {
public:
    static constexpr int kMaxConnections = 16;
    static constexpr int kSendLimitMs = 1000;

    // The service's folder and socket in the user's runtime folder.
    static QString defaultFolder();
    explicit QXDALMachServer(QString folder = defaultFolder());
    ~QXDALMachServer();
    QXDALMachServer(const QXDALMachServer&) = delete;
    QXDALMachServer& operator=(const QXDALMachServer&) = delete;

    // Registers the service and starts its thread; a second run logs that it already runs.
    void run();
    bool isRunning() const { return listenFd_.load() >= 0; }
    QString socketPath() const;

    // Main thread.
    void sendPixelBuffer(const platform::CameraPicture& picture, uint64_t timestamp, uint32_t fpsNumerator,
                         uint32_t fpsDenominator);
    void stop();

    size_t clientCount() const;

private:
    struct Peer;
    void serve();
    void acceptPeer();
    void readPeer(const std::shared_ptr<Peer>& peer);
    void sendMessageToClients(const QByteArray& message, int fd);

    QString folder_;
    std::atomic<int> listenFd_{-1};
    int wake_[2] = {-1, -1};
    std::atomic<bool> ending_{false};
    std::thread thread_;
    mutable std::mutex peersLock_;
    std::vector<std::shared_ptr<Peer>> peers_;
};

} // namespace quorix::camera
