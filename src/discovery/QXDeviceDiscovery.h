#pragma once
// The discovery half of the device commands: finds receivers by broadcasting the service probe to
// UDP 48689 and collecting their replies. A probe timer sends the probe (every 0.6 s until the
// first datagram arrives, then every 5 s); an analysis timer turns the replies heard in the last
// 16 s into a name-sorted list of receiver records and hands it to the list consumer with a
// status (found / no receiver and no network / no receiver on a network).
//
// Everything runs on the main thread: the socket delivers on the main queue, both timers and the
// reply times read the injected timing (Timing::main()). Only a ReplyGate's share of what arrives
// reaches it: well-formed replies of at most 1 KiB, a bounded number pending and per second; at
// most kMaxListed senders are kept.
#include "discovery/ReplyGate.h"
#include "model/Device.h"

#include "platform/api/AsyncUdpSocket.h"

#include "base/MainTimer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorix {

class QXDeviceDiscovery : public QObject, private net::AsyncUdpSocketDelegate {
public:
    // The status handed with each list.
    enum Status : int64_t {
        kStatusFound = 0,       // at least one receiver
        kStatusNoNetwork = 1,   // no receiver, and the computer is on no network
        kStatusNoReceiver = 2,  // no receiver although the computer is on a network
    };
    static constexpr size_t kMaxListed = 256;
    using DeviceListCallback = std::function<void(const std::vector<Device>& devices, int64_t status)>;

    static constexpr double kFastInterval = 0.6; // probe and analysis interval until the first datagram
    static constexpr double kSlowInterval = 5.0; // afterwards
    static constexpr double kMaxAge = 16.0;      // a reply older than this is dropped from the list

    // The one instance, made on first use on the main thread; its socket is made at once.
    static QXDeviceDiscovery& sharedQXDeviceCommand();

    // Starts discovery, or restarts it with fresh intervals and an empty collection. A given
    // callback replaces the stored one; it is called at every analysis tick.
    void getDeviceList(DeviceListCallback callback = {});
    // Stops both timers, closes the socket when a bind was tried and empties the collection.
    void stopGetDeviceList();

    double probeInterval() const { return getDevlistTimer_; }
    double analysisInterval() const { return analysisDataTimer_; }
    bool isSearching() const { return findDevTimer_.isActive(); }

    // Back to the state after creation (tests only).
    void resetForTesting();

private:
    struct Entry {
        QString ip;
        double reciveTime = 0; // seconds since 1970
        QByteArray sevInfo;
    };

    QXDeviceDiscovery();
    ~QXDeviceDiscovery() override;

    void makeSocket();
    void dropSocket();
    void bindIfNeeded();
    void sendProbe();
    void analyse();
    void startProbeTimer();
    void startAnalysisTimer();
    void logDrops();

    void udpSocketDidNotSendData(net::AsyncUdpSocket& sock, long tag, const net::SocketError& error) override;
    void udpSocketDidReceiveData(net::AsyncUdpSocket& sock, const QByteArray& data, const QString& fromHost, quint16 fromPort) override;
    void udpSocketDidClose(net::AsyncUdpSocket& sock, const net::SocketError& error) override;

    std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
    int64_t udpCommand_ = 0;
    std::vector<Entry> dataAry_;
    std::shared_ptr<ReplyGate> gate_;
    uint64_t listFullDrops_ = 0;
    DeviceListCallback deviceListCb_;
    MainTimer timer_;        // analysis
    MainTimer findDevTimer_; // probe
    bool isBindPort_ = false;
    bool bindPortSuc_ = false;
    double getDevlistTimer_ = 0.6;
    double analysisDataTimer_ = 0.6;
    const QByteArray probe_;
};

} // namespace quorix
