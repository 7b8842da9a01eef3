#pragma once
// The listener for the PCM that the virtual audio driver sends. It binds to the loopback address
// only (127.0.0.1 unless told otherwise): sound from another host must never reach a meeting room.
// Datagrams reach the callback on the main queue, in the order they arrived.
#include "platform/api/AsyncUdpSocket.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace quorix {

class QXAudioUdpServer : public net::AsyncUdpSocketDelegate {
public:
    using DataReceived = std::function<void(const QByteArray& data, const QString& fromHost)>;

    static constexpr const char* kLoopbackHost = "127.0.0.1";
    // A port still held by the listener of a cast just stopped is tried again for this long.
    static constexpr int kBindAttempts = 10;
    static constexpr int kBindRetryMs = 20;

    explicit QXAudioUdpServer(QString bindHost = kLoopbackHost);
    ~QXAudioUdpServer() override;
    QXAudioUdpServer(const QXAudioUdpServer&) = delete;
    QXAudioUdpServer& operator=(const QXAudioUdpServer&) = delete;

    // Binds to the port and starts receiving; false with `error` set when either step failed.
    bool start(quint16 port, net::SocketError* error = nullptr);
    void stopAudioUdpServer();
    // Sends one datagram, without time-out (the cast path never sends from here).
    void sendData(const QByteArray& data, const QString& host, quint16 port);
    void setOnDataReceived(DataReceived callback) { onDataReceived_ = std::move(callback); }

    bool isRunning() const { return bool(udpSocket_); }
    QString localHost() const;
    quint16 localPort() const;

private:
    void udpSocketDidReceiveData(net::AsyncUdpSocket& sock, const QByteArray& data, const QString& fromHost,
                                 quint16 fromPort) override;

    QString bindHost_;
    DataReceived onDataReceived_;
    std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
};

} // namespace quorix
