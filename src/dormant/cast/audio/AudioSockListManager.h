#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The process's table of audio sockets by receiver. A receiver is told apart by its address, so
// any record of the same receiver reaches the same entry; the table keeps the record last stored
// with each socket. At most kMaxEntries receivers: a further one is refused with a log line.
// Main thread only.
#include "platform/api/AsyncUdpSocket.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace quorix {

class Device;

class AudioSockListManager {
public:
    static constexpr std::size_t kMaxEntries = 64;

    static AudioSockListManager& getInstance();
    // Empties the table (what initialising the one instance again does).
    void init() { audioSockDict_.clear(); }

    void addAudioSock(std::shared_ptr<net::AsyncUdpSocket> sock, std::shared_ptr<Device> device);
    void modifyAudioSock(std::shared_ptr<net::AsyncUdpSocket> sock, std::shared_ptr<Device> device);
    void removeAudioSock(const std::shared_ptr<Device>& device);
    std::shared_ptr<net::AsyncUdpSocket> findAudioSockByDev(const std::shared_ptr<Device>& device) const;
    std::vector<std::shared_ptr<net::AsyncUdpSocket>> getAudioSockList() const;
    std::vector<std::shared_ptr<Device>> getDevList() const;
    void clearAudioSockList() { audioSockDict_.clear(); }

private:
    AudioSockListManager() = default;
    struct Entry {
        std::shared_ptr<Device> device;
        std::shared_ptr<net::AsyncUdpSocket> sock;
    };
    std::map<QString, Entry> audioSockDict_;
};

} // namespace quorix
