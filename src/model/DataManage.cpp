/*
 * Keeps the current receiver and the probe address under one mutex, and the stop time in a
 * separate atomic. Getters return copies, so a caller's receiver stays alive after another
 * replaces it.
 */
#include "model/DataManage.h"

#include "base/ResetRegistry.h"

namespace quorix {

DataManage::DataManage()
{
    ResetRegistry::add("DataManage", [this] { resetForTesting(); });
}

DataManage& DataManage::sharedDataManage()
{
    static DataManage instance;
    return instance;
}

std::shared_ptr<Device> DataManage::curConnectDevice() const
{
    std::lock_guard lock(mutex_);
    return curConnectDevice_;
}

void DataManage::setCurConnectDevice(std::shared_ptr<Device> device)
{
    std::lock_guard lock(mutex_);
    curConnectDevice_ = std::move(device);
}

QString DataManage::boardcastIp() const
{
    std::lock_guard lock(mutex_);
    return boardcastIp_;
}

void DataManage::setBoardcastIp(const QString& address)
{
    std::lock_guard lock(mutex_);
    boardcastIp_ = address;
}

void DataManage::resetForTesting()
{
    {
        std::lock_guard lock(mutex_);
        curConnectDevice_.reset();
        boardcastIp_.clear();
    }
    // Cleared outside the lock, so a concurrent reader may still see the old time beside an empty
    // receiver.
    lastSendStopMirTime_.store(0);
}

} // namespace quorix
