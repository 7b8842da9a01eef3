#pragma once
// The video link of one cast to one receiver: a TCP connection to the receiver's port 51030 that
// carries the media units of the capture stream, one write per unit, and is never read. Once up
// it registers with VideoSockListManager and joins the stream as one of its sinks; when it drops
// without being asked to, it reports -1. The connection of the current receiver paces the capture:
// while its writes are queued no frame is encoded.
#include "cast/video/VideoUnitSink.h"

#include "platform/api/AsyncSocket.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quorix {

class Device;
class VideoCaptureStream;

// Hears the connection come up (1) and go down (0).
class VideoConnectionOperator {
public:
    virtual ~VideoConnectionOperator() = default;
    virtual void videoSockStateChange(const std::shared_ptr<Device>& device, int state) = 0;
};

class VideoConnection : public std::enable_shared_from_this<VideoConnection>,
                        public net::AsyncSocketDelegate,
                        public VideoUnitSink {
public:
    static constexpr quint16 kVideoPort = 51030;
    static constexpr double kConnectTimeoutSeconds = 6.0;
    // The stop mark in the socket's user value.
    static constexpr std::int32_t kStopMark = 1;

    // `stream` is the capture stream that feeds this connection (any of the three kinds).
    static std::shared_ptr<VideoConnection> create(std::shared_ptr<Device> device, QString hostIp,
                                                   std::shared_ptr<VideoCaptureStream> stream);
    ~VideoConnection() override;

    void startMrror();
    void stopMirror();
    void setMonitorCallback(std::function<void(std::int32_t)> block) { monitorblock_ = std::move(block); }
    void setDelegate(VideoConnectionOperator* delegate) { delegate_ = delegate; }
    bool isBusy() const { return bool(videoSocket_); }
    std::size_t socketWriteQueueCount() const;
    const QString& hostIp() const { return hostIp_; }
    // Tests connect elsewhere than 51030.
    void setPort(quint16 port) { port_ = port; }
    // Whether this receiver's queued writes hold the capture back (the current receiver's do; an
    // extra receiver of a cast to several does not). Set before the connection is up.
    void setPacesCapture(bool paces) { pacesCapture_ = paces; }
    bool pacesCapture() const { return pacesCapture_; }

    // VideoUnitSink
    bool pushVideoUnit(const VideoUnit& unit) override;
    bool holdsBackFrames() const override;
    void videoSourceDidStop() override;

private:
    VideoConnection(std::shared_ptr<Device> device, QString hostIp, std::shared_ptr<VideoCaptureStream> stream);
    // The socket, for the capture thread's questions.
    std::shared_ptr<net::AsyncSocket> socketForCount() const;

    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    std::shared_ptr<VideoCaptureStream> stream_;
    VideoConnectionOperator* delegate_ = nullptr;
    std::function<void(std::int32_t)> monitorblock_;
    std::shared_ptr<net::AsyncSocket> videoSocket_;
    // The same socket as the capture thread sees it: set and cleared with videoSocket_.
    mutable std::mutex countedMutex_;
    std::shared_ptr<net::AsyncSocket> countedSocket_;
    quint16 port_ = kVideoPort;
    bool pacesCapture_ = true;
};

} // namespace quorix
