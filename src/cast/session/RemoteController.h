#pragma once
// The remote-control link of one cast: a TCP connection to the receiver's port 52020 on which the
// receiver sends input records (16 bytes each: type, value and a time stamp, four big-endian 32-bit
// fields). This computer never writes on it. The link reads and frames the records and hands each
// to the handler; without a handler (or without the user's grant, decided by the handler's owner)
// records are read and dropped.
#include "net/AsyncSocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix {

class Device;

struct RemoteEvent {
    std::uint32_t type = 0;
    std::int32_t value = 0;
    std::uint32_t tv_sec = 0;
    std::uint32_t tv_nsec = 0;

    static constexpr int kSize = 16;
    static RemoteEvent decode(const char* bytes);
};

class RemoteController : public net::AsyncSocketDelegate {
public:
    static constexpr quint16 kRemoteControlPort = 52020;
    static constexpr double kConnectTimeoutSeconds = 6.0;

    RemoteController(std::shared_ptr<Device> device, QString hostIp);
    ~RemoteController() override;
    RemoteController(const RemoteController&) = delete;
    RemoteController& operator=(const RemoteController&) = delete;

    void startController();
    void stopController();

    // Gets every record in arrival order, on the main thread.
    void setEventHandler(std::function<void(const RemoteEvent&)> handler) { handler_ = std::move(handler); }
    // Tests connect elsewhere than 52020.
    void setPort(quint16 port) { port_ = port; }
    bool isConnected() const { return remoteSocket_ && remoteSocket_->isConnected(); }
    std::uint64_t recordsRead() const { return recordsRead_; }

private:
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    quint16 port_ = kRemoteControlPort;
    std::shared_ptr<net::AsyncSocket> remoteSocket_;
    QByteArray mReceiveData_;
    std::function<void(const RemoteEvent&)> handler_;
    std::uint64_t recordsRead_ = 0;
};

} // namespace quorix
