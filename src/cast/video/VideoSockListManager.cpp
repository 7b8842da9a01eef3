/*
 * Keeps a map from receiver address to video socket, plus a second reference to the main socket
 * with its address. Adding and removing keep the two in step, and one mutex guards them and the
 * resolver.
 */
#include "cast/video/VideoSockListManager.h"

#include "base/Log.h"

namespace quorix {

VideoSockListManager& VideoSockListManager::getInstance()
{
    static VideoSockListManager instance;
    return instance;
}

void VideoSockListManager::setCurrentHostResolver(std::function<QString()> resolver)
{
    std::lock_guard lock(mutex_);
    currentHost_ = std::move(resolver);
}

// Called with mutex_ held, so the resolver runs under the lock and must not call back into this
// class: the mutex is not recursive.
bool VideoSockListManager::isCurrent(const QString& hostIp) const
{
    return !currentHost_ || currentHost_() == hostIp;
}

void VideoSockListManager::addVideoSock(const std::shared_ptr<net::AsyncSocket>& sock, const QString& hostIp)
{
    if (!sock)
        return;
    std::lock_guard lock(mutex_);
    // A socket already stored under this address is replaced, which is why modifyVideoSock can
    // simply call this method.
    sockets_[hostIp] = sock;
    if (isCurrent(hostIp)) {
        mainSocket_ = sock;
        mainHost_ = hostIp;
    }
}

void VideoSockListManager::removeVideoSock(const QString& hostIp)
{
    std::lock_guard lock(mutex_);
    sockets_.erase(hostIp);
    // Compares the address noted when the main socket was stored, not the resolver's present
    // answer, which may have changed since.
    if (mainSocket_ && mainHost_ == hostIp) {
        mainSocket_.reset();
        mainHost_.clear();
    }
}

void VideoSockListManager::modifyVideoSock(const std::shared_ptr<net::AsyncSocket>& sock, const QString& hostIp)
{
    addVideoSock(sock, hostIp);
}

std::shared_ptr<net::AsyncSocket> VideoSockListManager::findVideoSockByDev(const QString& hostIp) const
{
    std::lock_guard lock(mutex_);
    const auto it = sockets_.find(hostIp);
    return it == sockets_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<net::AsyncSocket>> VideoSockListManager::getVideoSockList() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<net::AsyncSocket>> list;
    for (const auto& [host, sock] : sockets_)
        list.push_back(sock);
    return list;
}

void VideoSockListManager::clearVideoSockList()
{
    std::lock_guard lock(mutex_);
    sockets_.clear();
    mainSocket_.reset();
    mainHost_.clear();
}

std::size_t VideoSockListManager::getMainVideoSockQueueCount() const
{
    // The copy keeps the socket alive if the main thread removes it meanwhile, and lets the count
    // be read without holding the lock.
    std::shared_ptr<net::AsyncSocket> main;
    {
        std::lock_guard lock(mutex_);
        main = mainSocket_;
    }
    const std::size_t count = main ? main->writeQueueCount() : 0;
    if (count != 0)
        QX_LOGV("writeQueue count = {}", count);
    return count;
}

} // namespace quorix
