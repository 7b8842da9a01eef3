#pragma once
// The snapshot preview of a receiver that does not stream its screen: every 200 ms (the first at
// once) a 50-byte "getScreenCap" request goes to the receiver's UDP 48689; the answers, accepted
// only from that receiver, are joined into JPEG images (SnapshotReassembly) and each complete one
// goes to the callback. The request clock is the injected one; everything runs on the main thread.
#include "preview/HostPreviewController.h"
#include "preview/SnapshotReassembly.h"

#include "base/TaskRunner.h"
#include "platform/api/AsyncUdpSocket.h"

#include <QString>

#include <functional>
#include <memory>

namespace quorix {

class ImageLoader final : public SnapshotPoller, private net::AsyncUdpSocketDelegate {
public:
    static constexpr std::chrono::milliseconds kRequestInterval{200};

    ImageLoader(QString ip, std::function<void(const QByteArray&)> onImageCaptured, Timing timing = Timing::main(),
                quint16 port = 48689);
    ~ImageLoader() override;

    void start() override;
    void stop() override;
    bool isRunning() const { return running_; }
    int requestsSent() const { return requests_; }
    quint16 localPort() const { return udpSocket_->localPort(); }
    const SnapshotReassembly& reassembly() const { return reassembly_; }

private:
    void getImage();
    void udpSocketDidReceiveData(net::AsyncUdpSocket& sock, const QByteArray& data, const QString& fromHost,
                                 quint16 fromPort) override;

    QString mIPAddress_;
    std::function<void(const QByteArray&)> onImageCaptured_;
    Timing timing_;
    quint16 port_;
    Timer requestTimer_;
    std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
    SnapshotReassembly reassembly_;
    bool running_ = false;
    int requests_ = 0;
};

} // namespace quorix
