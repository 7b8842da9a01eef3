#pragma once
// The control session of one cast to one receiver, on the receiver's TCP 51040. It sends RTSP/1.0
// style requests with binary property-list bodies, keeps the link alive with an OPTIONS request every
// second, and starts the rest of the cast as the receiver answers: the video connection and the
// remote-control link after the video SETUP, the audio connection after the audio SETUP. What
// happens to the connection is reported as a status code (CastStatus.h). The heartbeat and the
// session's other delays run on the timing it is given.
#include "cast/link/CastStatus.h"
#include "cast/link/RTSP2Links.h"
#include "cast/manager/CastParts.h"
#include "protocol/RtspWire.h"

#include "platform/api/AsyncSocket.h"

#include "base/TaskRunner.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

namespace quorix {

class Device;

// Told when the receiver's video connection comes up (1) or goes down (0).
class RTSP2Operator {
public:
    virtual ~RTSP2Operator() = default;
    virtual void videoConnectiongChanged(const std::shared_ptr<Device>& device, const QString& hostIp, int state) = 0;
};

class RTSP2 : public QObject, public CastSession, public net::AsyncSocketDelegate, public VideoLinkOperator {
public:
    // `links` starts and stops this receiver's media and remote-control links.
    RTSP2(std::shared_ptr<Device> device, QString hostIp, std::unique_ptr<RTSP2Links> links,
          const Timing& timing);
    ~RTSP2() override;

    void startMrror() override;
    void stopMirror() override;
    void setMonitorCallback(MirrorMonitorBlock block) override { monitorblock_ = std::move(block); }
    void setAnsweredCallback(std::function<void()> block) override { answeredBlock_ = std::move(block); }
    void setDelegate(RTSP2Operator* delegate) override { delegate_ = delegate; }
    void sendScreenChange() override;
    bool isBusy() const override { return bool(rtspSocket_); }
    const std::shared_ptr<Device>& getDevice() const { return mDevice_; }
    const QString& hostIp() const override { return hostIp_; }
    std::size_t getVideoConnectionSockQueueCount() const { return links_->videoWriteQueueCount(); }
    // Pausing is the coordinator's business, on the streams.
    void setMirrorPause(bool) {}
    bool getPauseMark() const { return true; }

    void sendRtspComand(const QByteArray& method, const rtsp::HeaderList& headers, const QByteArray& body, long tag);

    // The receiver's control port and the heartbeat period; end-to-end tests shorten or move them.
    void setControlPort(quint16 port) { controlPort_ = port; }
    void setHeartbeatIntervalMs(int ms) { heartbeatMs_ = ms; }
    void setConnectTimeoutSeconds(double seconds) { connectTimeoutSeconds_ = seconds; }

    // VideoLinkOperator
    void videoSockStateChange(int state) override;

private:
    // AsyncSocketDelegate
    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void startHeartbeat();
    void heartbeatTick();
    void handleReply(long tag, const rtsp::Reply& reply);
    void handleOptionsReply(const rtsp::Reply& reply);
    void report(std::int32_t code);
    void detachSocket();
    void stopLinks();

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    std::unique_ptr<RTSP2Links> links_;
    RTSP2Operator* delegate_ = nullptr;
    MirrorMonitorBlock monitorblock_;
    std::function<void()> answeredBlock_;
    bool answered_ = false; // the receiver answered a heartbeat on this connection
    bool removeReconnct_ = false;
    quint16 mSeq_ = 0;
    std::shared_ptr<net::AsyncSocket> rtspSocket_;
    Timer heartbeat_;
    Timer dropSocket_; // a moment after a stop
    Timer retry_;      // after an unreachable network
    qint64 timeout_ = 0;
    quint16 controlPort_ = rtsp::kControlPort;
    int heartbeatMs_ = 1000;
    double connectTimeoutSeconds_ = 6.0;
    // The tags of the requests still waiting for their reply, oldest first.
    std::deque<long> pendingTags_;
    rtsp::ReplyAssembler replies_;
};

} // namespace quorix
