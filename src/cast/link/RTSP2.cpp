#include "cast/link/RTSP2.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "cast/link/CastSettings.h"
#include "platform/api/SocketFactory.h"

#include <QPointer>
#include <QVariantMap>

#include <optional>

namespace quorix {

namespace {
constexpr int kUnansweredTicks = 6;
constexpr int kMaxWaitingWritesForOptions = 2;
constexpr int kRetryAfterUnreachableMs = 500;
constexpr int kDropSocketAfterStopMs = 400;
constexpr int32_t kStopMarkRunning = 0;
constexpr int32_t kStopMarkStopped = 1;

const char* methodOfTag(long tag)
{
    switch (tag) {
    case rtsp::kTagSetupVideo:
    case rtsp::kTagSetupAudio:
        return "SETUP";
    case rtsp::kTagOptions:
        return "OPTIONS";
    case rtsp::kTagTeardown:
        return "TEARDOWN";
    case rtsp::kTagSetParameter:
        return "SET_PARAMETER";
    default:
        return "?";
    }
}
} // namespace

RTSP2::RTSP2(std::shared_ptr<Device> device, QString hostIp, std::unique_ptr<RTSP2Links> links, const Timing& timing)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp)), links_(std::move(links)), heartbeat_(timing),
      dropSocket_(timing), retry_(timing)
{
}

RTSP2::~RTSP2()
{
    heartbeat_.stop();
    if (rtspSocket_) {
        rtspSocket_->setDelegate(nullptr);
        // After a stop the socket closes by itself once the TEARDOWN is out; releasing it must
        // not cut that short.
        if (rtspSocket_->userData() != kStopMarkStopped)
            rtspSocket_->disconnect();
    }
    stopLinks();
}

void RTSP2::startMrror()
{
    removeReconnct_ = false;
    if (!rtspSocket_)
        rtspSocket_ = net::SocketFactory::main().createSocket(this);
    net::SocketError error;
    if (!rtspSocket_->connectToHost(hostIp_, controlPort_, connectTimeoutSeconds_, &error)) {
        QX_LOGE("rtsp2 connect {}:{} failed: {}", hostIp_, controlPort_, error.description());
        return;
    }
    rtspSocket_->setUserData(kStopMarkRunning);
    startHeartbeat();
}

void RTSP2::stopMirror()
{
    // The links end with the cast, not when the receiver gets round to closing them: a stopped
    // cast leaves the receiver no way to drive this computer, and no sound goes out to it.
    stopLinks();
    if (!rtspSocket_)
        return;
    removeReconnct_ = true;
    QX_LOGI("rtsp2 stopMirror");
    if (rtspSocket_->isConnected())
        sendRtspComand("TEARDOWN", {}, rtsp::teardownBody(), rtsp::kTagTeardown);
    rtspSocket_->setDelegate(nullptr);
    rtspSocket_->setUserData(kStopMarkStopped);
    rtspSocket_->disconnectAfterWriting();
    heartbeat_.stop();
    pendingTags_.clear();
    replies_.reset();
    // The socket is kept (and the session busy) a moment longer, so that the TEARDOWN leaves.
    dropSocket_.start(std::chrono::milliseconds(kDropSocketAfterStopMs), [this, sock = rtspSocket_] {
        if (rtspSocket_ == sock)
            rtspSocket_.reset();
    });
}

void RTSP2::sendScreenChange()
{
    sendRtspComand("SET_PARAMETER", {}, {}, rtsp::kTagSetParameter);
}

void RTSP2::sendRtspComand(const QByteArray& method, const rtsp::HeaderList& headers, const QByteArray& body, long tag)
{
    // A socket between a failed connect and its retry drops what is written to it: no reply will
    // come, so no reply may be waited for either (it would take the next request's).
    if (!rtspSocket_ || rtspSocket_->isDisconnected())
        return;
    ++mSeq_;
    const QByteArray head =
        rtsp::buildRequestHead(method, hostIp_, mSeq_, cast_settings::keepAspectValue(), body.size(), headers);
    rtspSocket_->writeData(head, net::AsyncSocket::kNoTimeout, tag);
    if (!body.isEmpty())
        rtspSocket_->writeData(body, net::AsyncSocket::kNoTimeout, tag);
    pendingTags_.push_back(tag);
}

// ---- heartbeat --------------------------------------------------------------------------------

void RTSP2::startHeartbeat()
{
    if (heartbeat_.isActive())
        return;
    timeout_ = 0;
    heartbeat_.startRepeating(std::chrono::milliseconds(heartbeatMs_), [this] { heartbeatTick(); });
    heartbeatTick(); // may end the session, and stop the heartbeat, already
}

void RTSP2::heartbeatTick()
{
    if (timeout_ < kUnansweredTicks) {
        ++timeout_;
        if (rtspSocket_ && rtspSocket_->writeQueueCount() < std::size_t(kMaxWaitingWritesForOptions))
            sendRtspComand("OPTIONS", {}, {}, rtsp::kTagOptions);
        return;
    }
    heartbeat_.stop();
    QX_LOGE("rtsp2 heartbeat timeout!!!");
    // As after a drop: a receiver that stopped answering keeps no remote control of this computer
    // and gets no more media.
    stopLinks();
    detachSocket();
    timeout_ = 0;
    report(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT); // last: the delegate may release this session
}

// ---- socket -----------------------------------------------------------------------------------

void RTSP2::socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port)
{
    QX_LOGI("rtsp2 connected {}:{}", host, port);
    answered_ = false;
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    const QPointer<RTSP2> self(this);
    report(MIRROR_SOCKET_CONNECT_SUCCESS);
    if (!self)
        return;
    sendRtspComand("SETUP", {}, rtsp::videoSetupBody(rtsp::machineName(), cast_settings::extendScreenValue()),
                   rtsp::kTagSetupVideo);
}

void RTSP2::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long)
{
    if (!replies_.feed(data)) {
        QX_LOGE("rtsp2 reply header block over {} bytes from {}, closing", rtsp::kMaxHeaderBlock, hostIp_);
        sock.disconnect();
        return;
    }
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    while (auto reply = replies_.next()) {
        if (pendingTags_.empty()) {
            QX_LOGW("rtsp2 reply without a request from {}, dropped", hostIp_);
            continue;
        }
        const long tag = pendingTags_.front();
        pendingTags_.pop_front();
        handleReply(tag, *reply);
        if (!rtspSocket_ || rtspSocket_.get() != &sock)
            return; // the reply ended the session
    }
}

void RTSP2::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (rtspSocket_.get() != &sock)
        return;
    pendingTags_.clear();
    replies_.reset();
    if (error.isConnectTimeout()) {
        QX_LOGE("rtsp2 connect timeout: {}", error.description());
        report(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
        return;
    }
    // Only a network that cannot be reached at all is waited out (it may be a moment away, while an
    // interface comes up); a host unreachable or down ends the cast below like any other drop.
    if (error.isNetworkUnreachable()) {
        QX_LOGW("rtsp2 network unreachable: {}", error.description());
        retry_.start(std::chrono::milliseconds(kRetryAfterUnreachableMs), [this] {
            if (timeout_ <= 5 && !removeReconnct_ && rtspSocket_)
                startMrror();
        });
        return;
    }
    QX_LOGW("rtsp2 disconnected: {}", error.description());
    std::optional<int32_t> code;
    if (sock.userData() == kStopMarkStopped) {
        if (error.isClosedByPeer())
            code = MIRROR_SOCKET_CLOSE_BY_SERVEREXIT;
    } else {
        code = MIRROR_SOCKET_CLOSE_BY_ERROR;
    }
    stopLinks();
    rtspSocket_->setDelegate(nullptr);
    rtspSocket_.reset();
    heartbeat_.stop();
    if (code)
        report(*code); // last: the delegate may release this session
}

void RTSP2::detachSocket()
{
    if (!rtspSocket_)
        return;
    rtspSocket_->setDelegate(nullptr);
    rtspSocket_->disconnectAfterWriting();
    rtspSocket_.reset();
    pendingTags_.clear();
    replies_.reset();
}

// ---- replies ----------------------------------------------------------------------------------

void RTSP2::handleReply(long tag, const rtsp::Reply& reply)
{
    QX_LOGD("rtsp2 reply to {} (tag {}) from {}", methodOfTag(tag), tag, hostIp_);
    switch (tag) {
    case rtsp::kTagSetupVideo:
        links_->startVideo(this, [this](int32_t code) { report(code); });
        links_->startRemoteControl();
        sendRtspComand("SETUP", {}, rtsp::audioSetupBody(), rtsp::kTagSetupAudio);
        break;
    case rtsp::kTagSetupAudio: {
        const auto port = rtsp::dataPortFromSetupReply(reply.body);
        if (!port)
            QX_LOGW("rtsp2 audio SETUP reply without dataPort, no audio for {}", hostIp_);
        else if (*port < 1 || *port > 65535)
            QX_LOGW("rtsp2 audio SETUP reply with dataPort {} out of range, no audio for {}", *port, hostIp_);
        else
            links_->startAudio(quint16(*port));
        sendRtspComand("SET_PARAMETER", {}, {}, rtsp::kTagSetParameter);
        break;
    }
    case rtsp::kTagOptions:
        handleOptionsReply(reply);
        break;
    default:
        break;
    }
}

void RTSP2::handleOptionsReply(const rtsp::Reply& reply)
{
    timeout_ = 0;
    if (!answered_) {
        answered_ = true;
        if (answeredBlock_)
            answeredBlock_();
    }
    if (reply.body.isEmpty()) {
        QX_LOGV("encoderAttributeChange no body in reply: {}", reply.head);
        return;
    }
    const auto [result, change] = rtsp::parseEncoderAttributeChange(reply.body);
    switch (result) {
    case rtsp::EncoderChangeResult::NotJson:
        QX_LOGW("encoderAttributeChange dict parse error: {}", reply.head + reply.body);
        return;
    case rtsp::EncoderChangeResult::ValueError:
        QX_LOGW("encoderAttributeChange dict parse value error");
        return;
    case rtsp::EncoderChangeResult::FeatureNotSet:
        QX_LOGW("encoderAttributeChange dict parse feature not correct");
        return;
    case rtsp::EncoderChangeResult::Ok:
        break;
    }
    QVariantMap info;
    info.insert(QStringLiteral("encoder_width"), QString::number(change.width));
    info.insert(QStringLiteral("encoder_height"), QString::number(change.height));
    info.insert(QStringLiteral("encoder_fps"), QString::number(change.fps));
    QX_LOGI("rtsp2 receiver asks the encoder for {}x{} at {}", change.width, change.height, change.fps);
    NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, info);
}

// ---- links and reports ------------------------------------------------------------------------

void RTSP2::videoSockStateChange(int state)
{
    if (delegate_)
        delegate_->videoConnectiongChanged(mDevice_, hostIp_, state);
}

void RTSP2::stopLinks()
{
    if (!links_)
        return;
    links_->stopVideo();
    links_->stopRemoteControl();
    links_->stopAudio();
}

void RTSP2::report(int32_t code)
{
    if (monitorblock_)
        monitorblock_(code);
}

} // namespace quorix
