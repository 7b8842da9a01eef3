#include "cast/video/CastMoreListManager.h"

#include <algorithm>

namespace quorix {

CastMoreListManager& CastMoreListManager::getInstance()
{
    static CastMoreListManager instance;
    return instance;
}

void CastMoreListManager::addDevice(const CastMoreDevice& device)
{
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (d.mHostIp == device.mHostIp) {
            d = device;
            return;
        }
    }
    devices_.push_back(device);
}

void CastMoreListManager::modifyDevice(const CastMoreDevice& device)
{
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (d.mHostIp == device.mHostIp)
            d = device;
}

void CastMoreListManager::removeDevice(const QString& hostIp)
{
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const CastMoreDevice& d) { return d.mHostIp == hostIp; });
}

std::optional<CastMoreDevice> CastMoreListManager::findDeviceByIp(const QString& hostIp) const
{
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d.mHostIp == hostIp)
            return d;
    return std::nullopt;
}

void CastMoreListManager::clearDevsList()
{
    std::lock_guard lock(mutex_);
    devices_.clear();
}

QStringList CastMoreListManager::getCastMoreIpList() const
{
    std::lock_guard lock(mutex_);
    QStringList list;
    for (const auto& d : devices_)
        list << d.mHostIp;
    return list;
}

} // namespace quorix
