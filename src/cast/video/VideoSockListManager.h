#pragma once
// The process's video sockets, one per receiver, keyed by the receiver's address. The socket of
// the current receiver is the main socket; its write-queue count may be read from any thread while
// the main thread edits the list. (The capture streams do not read it: each receiver's
// VideoConnection answers for its own socket as one of the stream's sinks.)
#include "platform/api/AsyncSocket.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quorix {

class VideoSockListManager {
public:
    static VideoSockListManager& getInstance();

    // Who the current receiver is (its address). Until one is set every receiver counts as the
    // current one, which is right for a cast to one receiver.
    void setCurrentHostResolver(std::function<QString()> resolver);

    // Stores the socket under the receiver's address; for the current receiver it also becomes the
    // main socket.
    void addVideoSock(const std::shared_ptr<net::AsyncSocket>& sock, const QString& hostIp);
    void removeVideoSock(const QString& hostIp);
    void modifyVideoSock(const std::shared_ptr<net::AsyncSocket>& sock, const QString& hostIp);
    std::shared_ptr<net::AsyncSocket> findVideoSockByDev(const QString& hostIp) const;
    std::vector<std::shared_ptr<net::AsyncSocket>> getVideoSockList() const;
    void clearVideoSockList();

    // Writes waiting on the main socket; 0 without one. Safe from any thread.
    std::size_t getMainVideoSockQueueCount() const;
    std::size_t mainSocketWriteQueueCount() const { return getMainVideoSockQueueCount(); }

private:
    VideoSockListManager() = default;
    bool isCurrent(const QString& hostIp) const;

    mutable std::mutex mutex_;
    std::map<QString, std::shared_ptr<net::AsyncSocket>> sockets_;
    std::shared_ptr<net::AsyncSocket> mainSocket_;
    QString mainHost_;
    std::function<QString()> currentHost_;
};

} // namespace quorix
