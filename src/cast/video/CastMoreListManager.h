#pragma once
// The extra receivers of a cast to several receivers: copies of their records, unique by address,
// in the order they were added. No road of the cast adds one, so in practice the list is empty;
// the capture streams apply a receiver's encoder request only while it is.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quorix {

// The fields of a receiver's record that the list keeps.
struct CastMoreDevice {
    QString mHostIp {};
    QString mDevicename {};
    std::int64_t mFps = 0;
    std::int64_t mPort = 0;
    std::int64_t mAudioPort = 0;
    std::int64_t mServer_features = 0;

    bool operator==(const CastMoreDevice&) const = default;
};

class CastMoreListManager {
public:
    static CastMoreListManager& getInstance();

    // Adds a copy, or updates the record with the same address.
    void addDevice(const CastMoreDevice& device);
    void modifyDevice(const CastMoreDevice& device);
    void removeDevice(const QString& hostIp);
    std::optional<CastMoreDevice> findDeviceByIp(const QString& hostIp) const;
    std::optional<CastMoreDevice> findDeviceByDev(const CastMoreDevice& device) const { return findDeviceByIp(device.mHostIp); }
    static bool isDeviceEqual(const CastMoreDevice& a, const CastMoreDevice& b) { return a == b; }
    void clearDevsList();
    QStringList getCastMoreIpList() const;

private:
    CastMoreListManager() = default;
    mutable std::mutex mutex_;
    std::vector<CastMoreDevice> devices_;
};

} // namespace quorix
