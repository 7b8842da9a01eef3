#pragma once
// The past-receiver store operations over the persistent store (QXStore): receivers a session was
// held with (HistoryDeviceList, no limit) and receivers last reached by a typed address or PIN
// (ConnectByIpDeviceList, at most five). One record per address and type: writing an address
// that exists replaces its name and time. Every operation opens the store on the calling thread;
// writes belong on the store queue ("com.QuorixPub.HistoryQueue"), reads and the typed-address
// eviction on the main thread.
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace quorix {

class QXStore;

struct HistoryDeviceList {
    QString deviceIp; // primary key
    QString deviceName;
    double timeInterval = 0; // seconds since 1970
};

struct ConnectByIpDeviceList {
    QString deviceIp; // primary key
    QString deviceName;
    double timeInterval = 0;
};

class HistoryStore {
public:
    static constexpr int kMaxConnectByIp = 5;

    // Over the application's default store.
    HistoryStore();
    explicit HistoryStore(QXStore& store);

    bool history_insertOrUpdate(const HistoryDeviceList& record);
    std::vector<HistoryDeviceList> history_selectAll();
    std::optional<HistoryDeviceList> history_selectByIp(const QString& ip);
    bool history_deleteByIp(const QString& ip);
    // Deletes every record of both types.
    bool history_deleteAll();

    bool history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& record);
    std::vector<ConnectByIpDeviceList> history_selectAll_connectByIp();
    std::optional<ConnectByIpDeviceList> history_selectByIp_connectByIp(const QString& ip);
    bool history_deleteByIp_connectByIp(const QString& ip);
    // Deletes the typed-address records only; past receivers stay.
    bool history_deleteAll_connectByIp();

    // Makes room for `ip` in the typed-address list: when it is not stored yet and five addresses
    // are, the one with the smallest time is deleted. Main thread, before the write.
    void evictOldestConnectByIpFor(const QString& ip);
    // Evicts as above, then writes the record (name, address, now) on the store queue (at once
    // when there is no queue).
    void rememberConnectByIp(const QString& ip, const QString& name);
    // Writes a past-receiver record (name, address, now) on the store queue.
    void rememberHistory(const QString& ip, const QString& name);

private:
    QXStore& store_;
};

// How long ago `time` (seconds since 1970) was: the localisation key and its number.
std::pair<QString, int> usageHistoryKey(double time, double now);
// The localised text of usageHistoryKey for the current time ("" for a time that is no number).
QString usageHistory(double time);

} // namespace quorix
