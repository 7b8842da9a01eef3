#pragma once
// The video link of one cast to one receiver: a TCP connection to the receiver's port 51030 that
// carries the media units of the capture stream, one write per unit, and is never read. Once up
// it registers with VideoSockListManager and joins the stream as one of its sinks; when it drops
// without being asked to, it reports -1. The connection of the current receiver paces the capture:
// while its writes are queued no frame is encoded.
//
// Every connection's queue is bounded (a count of units and of bytes). A receiver that falls behind
// the bound loses units from there up to the next key frame it has room for, asking the stream for
// one once its queue has drained to half the bound; a configuration block that came meanwhile goes
// out just before that key frame. Its memory never grows, and the other receivers lose nothing.
#include "cast/video/VideoUnitSink.h"

#include "platform/api/AsyncSocket.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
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

    // How much may wait on the socket: about two seconds of a busy picture at 20 frames a second.
    struct QueueBound {
        std::size_t units = 40;
        std::size_t bytes = 8 * 1024 * 1024;
    };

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
    void setQueueBound(QueueBound bound) { bound_ = bound; }
    const QueueBound& queueBound() const { return bound_; }

    // What the bound did so far (main thread): units dropped, and the most units and bytes that
    // were ever waiting on the socket at once.
    struct QueueStats {
        std::size_t droppedUnits = 0;
        std::size_t mostQueuedUnits = 0;
        std::size_t mostQueuedBytes = 0;
    };
    const QueueStats& queueStats() const { return stats_; }
    bool isCatchingUp() const { return catchingUp_.load(); }

    // VideoUnitSink
    bool pushVideoUnit(const VideoUnit& unit) override;
    bool holdsBackFrames() const override;
    bool takeKeyFrameRequest() override;
    void videoSourceDidStop() override;

private:
    VideoConnection(std::shared_ptr<Device> device, QString hostIp, std::shared_ptr<VideoCaptureStream> stream);
    // The socket, for the capture thread's questions.
    std::shared_ptr<net::AsyncSocket> socketForCount() const;
    // Whether `bytes` more fit under the bound scaled by `share` (an empty queue takes any unit).
    bool hasRoom(std::size_t bytes, std::size_t share) const;
    void write(const VideoUnit& unit);

    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidWriteData(net::AsyncSocket& sock, long tag) override;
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

    QueueBound bound_;
    QueueStats stats_;
    // The sizes of the writes still on the socket, oldest first (main thread), and their sum.
    std::deque<std::size_t> writeSizes_;
    std::atomic<std::size_t> queuedBytes_ {0};
    // Fell behind: dropping until a key frame. The request for one is made once per wait.
    std::atomic<bool> catchingUp_ {false};
    std::atomic<bool> keyFrameAsked_ {false};
    VideoUnit pendingConfiguration_;
    std::size_t droppedThisTime_ = 0;
};

} // namespace quorix
