#pragma once
// The process-wide holder of the current receiver (the one the client is connected to) and of two
// small values of the control channel: the destination of the discovery probe and the time the
// preview last stopped the receiver's screen stream.
//
// Written on the main thread; read from any thread. The current receiver is one shared record for
// the whole session: the control channel's handlers change it in place and every holder of the
// pointer sees the changes.
#include "model/Device.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix {

class DataManage {
public:
    // The one instance, made on first use.
    static DataManage& sharedDataManage();

    DataManage(const DataManage&) = delete;
    DataManage& operator=(const DataManage&) = delete;

    // The receiver the client is connected to, or null.
    std::shared_ptr<Device> curConnectDevice() const;
    void setCurConnectDevice(std::shared_ptr<Device> device);

    // Where discovery probes go; empty until the interface helpers compute it.
    QString boardcastIp() const;
    void setBoardcastIp(const QString& address);

    // Milliseconds since 1970 when the preview last sent "TVMirrorStop"; 0 at start.
    int64_t lastSendStopMirTime() const { return lastSendStopMirTime_.load(); }
    void setLastSendStopMirTime(int64_t ms) { lastSendStopMirTime_.store(ms); }

    // Puts every value back to its start value (tests only).
    void resetForTesting();

private:
    DataManage();

    mutable std::mutex mutex_;
    std::shared_ptr<Device> curConnectDevice_;
    QString boardcastIp_;
    std::atomic<int64_t> lastSendStopMirTime_{0};
};

} // namespace quorix
