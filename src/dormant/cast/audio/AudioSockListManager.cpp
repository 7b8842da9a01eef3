/*
 * Keeps one socket and device record per receiver address in a map shared by the whole process.
 * Adding and modifying are the same store-or-replace step, and lookup and removal use the address
 * the record has at that moment.
 */
#include "dormant/cast/audio/AudioSockListManager.h"

#include "base/Log.h"
#include "model/Device.h"

namespace quorix {

AudioSockListManager& AudioSockListManager::getInstance()
{
    static AudioSockListManager instance;
    return instance;
}

void AudioSockListManager::addAudioSock(std::shared_ptr<net::AsyncUdpSocket> sock, std::shared_ptr<Device> device)
{
    modifyAudioSock(std::move(sock), std::move(device));
}

void AudioSockListManager::modifyAudioSock(std::shared_ptr<net::AsyncUdpSocket> sock, std::shared_ptr<Device> device)
{
    if (!device)
        return;
    const QString key = device->mHostIp();
    // The limit applies to new addresses only: with 64 entries a known receiver can still be
    // replaced, while a 65th is refused.
    if (!audioSockDict_.count(key) && audioSockDict_.size() >= kMaxEntries) {
        QX_LOGW("audio socket table full ({} receivers); {} not added", kMaxEntries, key);
        return;
    }
    audioSockDict_[key] = Entry {std::move(device), std::move(sock)};
}

void AudioSockListManager::removeAudioSock(const std::shared_ptr<Device>& device)
{
    if (device)
        audioSockDict_.erase(device->mHostIp());
}

std::shared_ptr<net::AsyncUdpSocket> AudioSockListManager::findAudioSockByDev(const std::shared_ptr<Device>& device) const
{
    if (!device)
        return nullptr;
    const auto it = audioSockDict_.find(device->mHostIp());
    // Null means either no entry or an entry stored with a null socket.
    return it == audioSockDict_.end() ? nullptr : it->second.sock;
}

std::vector<std::shared_ptr<net::AsyncUdpSocket>> AudioSockListManager::getAudioSockList() const
{
    std::vector<std::shared_ptr<net::AsyncUdpSocket>> out;
    for (const auto& [key, entry] : audioSockDict_)
        out.push_back(entry.sock);
    return out;
}

std::vector<std::shared_ptr<Device>> AudioSockListManager::getDevList() const
{
    std::vector<std::shared_ptr<Device>> out;
    // Same key order as getAudioSockList(), so the two lists match index by index if the table is
    // unchanged between the calls.
    for (const auto& [key, entry] : audioSockDict_)
        out.push_back(entry.device);
    return out;
}

} // namespace quorix
