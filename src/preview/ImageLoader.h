#pragma once
// The snapshot preview of a receiver that does not stream its screen: every 200 ms (the first at
// once) a 50-byte "getScreenCap" request goes to the receiver's UDP 48689; the answers are joined
// into JPEG images (SnapshotReassembly) and each complete one goes to the callback. The request
// clock is the injected one; everything runs on the main thread.
//
// The socket hands on only what may matter, decided on the socket facility's thread before
// anything is queued: datagrams from the receiver being previewed, at least a header long, while
// the loader runs, and at most kMaxPending not yet handled by the main thread (the rest are
// dropped there and counted).
#include "preview/HostPreviewController.h"
#include "preview/SnapshotReassembly.h"

#include "base/TaskRunner.h"
#include "platform/api/AsyncUdpSocket.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace quorix {

class ImageLoader final : public SnapshotPoller, private net::AsyncUdpSocketDelegate {
public:
    static constexpr std::chrono::milliseconds kRequestInterval{200};
    static constexpr int kMaxPending = 1024;

    ImageLoader(QString ip, std::function<void(const QByteArray&)> onImageCaptured, Timing timing,
                quint16 port = 48689);
    ~ImageLoader() override;

    void start() override;
    void stop() override;
    bool isRunning() const { return running_; }
    int requestsSent() const { return requests_; }
    quint16 localPort() const { return udpSocket_->localPort(); }
    const SnapshotReassembly& reassembly() const { return reassembly_; }
    // Datagrams refused at the socket since the start: from another host, too short, while
    // stopped, or over the budget (logged and counted afresh at each stop).
    int64_t refused() const { return gate_->refused.load(); }
    // Datagrams let through and not yet handled by the main thread.
    int pendingDatagrams() const { return gate_->pending.load(); }

private:
    void getImage();
    void udpSocketDidReceiveData(net::AsyncUdpSocket& sock, const QByteArray& data, const QString& fromHost,
                                 quint16 fromPort) override;

    QString mIPAddress_;
    std::function<void(const QByteArray&)> onImageCaptured_;
    Timing timing_;
    quint16 port_;
    struct Gate {
        QString ip;
        std::atomic<bool> running{false};
        std::atomic<int> pending{0};
        std::atomic<int64_t> refused{0};
    };
    std::shared_ptr<Gate> gate_; // shared with the socket's filter
    Timer requestTimer_;
    std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
    SnapshotReassembly reassembly_;
    bool running_ = false;
    int requests_ = 0;
};

} // namespace quorix
