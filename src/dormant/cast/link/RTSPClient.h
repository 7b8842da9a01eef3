#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// A cast session to one receiver that owns all its media: the control connection on the receiver's
// TCP 51040 (RTSP/1.0-style requests with binary property-list bodies, as RTSP2 speaks them), one
// screen sender, the remote control and, once the receiver names its audio data port, one audio
// sender (RTSPClientMedia).
//
// The conversation: connected (code 0) -> SETUP video -> its reply starts the screen sender and the
// remote control -> SETUP audio -> its reply starts the audio sender, sends one OPTIONS at once and
// restarts the heartbeat. The heartbeat (one OPTIONS a second) runs from the moment the connection
// is up, so a receiver that stops answering during the set-up is found out as well. Replies are
// taken in the order the requests went out.
//
// Status codes (CastStatus.h), one per event and at most one that ends the session:
//   0 connected; -6 the connect timed out; -1 the receiver closed a session not stopped here (or
//   the screen sender's connection dropped); -7 the receiver closed the connection after stopMirror;
//   -8 six OPTIONS went unanswered (the session then ends without a further code).
//
// Main thread only: socket callbacks arrive on the main queue, the heartbeat runs on the injected
// task runner.
#include "cast/link/CastStatus.h"
#include "dormant/cast/link/RTSPClientMedia.h"
#include "protocol/RtspWire.h"

#include "base/TaskRunner.h"
#include "platform/api/AsyncSocket.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

namespace quorix {

class Device;

class RTSPClient : public QObject, public net::AsyncSocketDelegate {
public:
    static constexpr double kConnectTimeoutSeconds = 4.0;
    static constexpr int kUnansweredOptions = 6;
    // A stopped session whose TEARDOWN cannot leave (the receiver reads nothing) is closed anyway.
    static constexpr int kStopGraceMs = 2000;

    // `media` is what the session owns (SingleReceiverMedia in the client). `isCpuBrandOfApple`
    // picks the name of the encoder-attribute notification.
    RTSPClient(std::shared_ptr<Device> device, std::unique_ptr<RTSPClientMedia> media, bool isCpuBrandOfApple,
               Timing timing = Timing::main());
    ~RTSPClient() override;
    RTSPClient(const RTSPClient&) = delete;
    RTSPClient& operator=(const RTSPClient&) = delete;

    void startMrror();
    void stopMirror();
    bool isBusy() const { return bool(rtspSocket_); }
    void setMonitorCallback(MirrorMonitorBlock block) { monitorblock_ = std::move(block); }
    void setMirrorPause(bool paused);
    bool getPauseMark() const;
    // The next request carries AspectRatio; a SET_PARAMETER goes out at once so that it does.
    void sendScreenChange();

    void sendRtspComand(const QByteArray& method, const rtsp::HeaderList& headers, const QByteArray& body, long tag);

    bool isCpuBrandOfApple() const { return isCpuBrandOfApple_; }
    // The notification the encoder-attribute check posts.
    QString encoderAttributeNotificationName() const;
    // Tests reach the receiver elsewhere than 51040 or wait less for the connect.
    void setControlPort(quint16 port) { controlPort_ = port; }
    void setConnectTimeoutSeconds(double seconds) { connectTimeoutSeconds_ = seconds; }

private:
    // AsyncSocketDelegate
    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void setupVideo();
    void setupAudio();
    void optinos();
    void teardown();
    void startTimer();
    void stopTimer();
    void handleReply(long tag, const rtsp::Reply& reply);
    void checkChangeEncoderAttribute(const rtsp::Reply& reply);
    void heartbeatTimedOut();
    void stopMedia();
    // Releases the socket (detached, closed) and forgets what was in flight on it.
    void dropSocket();
    // Passes a code on; after the first code that ends the session, none follows.
    void report(std::int32_t code);

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    std::unique_ptr<RTSPClientMedia> media_;
    const bool isCpuBrandOfApple_;
    Timing timing_;
    MirrorMonitorBlock monitorblock_;
    std::shared_ptr<net::AsyncSocket> rtspSocket_;
    Timer timer_;
    Timer stopGrace_;
    quint16 mSeq_ = 0;
    qint64 timeout_ = 0;
    bool sendPara_ = true;
    bool mediaStarted_ = false;
    bool ended_ = false; // a code that ends the session went out
    quint16 controlPort_ = rtsp::kControlPort;
    double connectTimeoutSeconds_ = kConnectTimeoutSeconds;
    // The tags of the requests still waiting for their reply, oldest first.
    std::deque<long> pendingTags_;
    rtsp::ReplyAssembler replies_;
};

} // namespace quorix
