/*
 * Drives one control connection through its set-up, heartbeat and end. sendRtspComand writes a
 * request and queues its tag; socketDidReadData joins the arriving bytes into replies, takes the
 * oldest tag for each and gives both to handleReply, which starts the next step. The heartbeat
 * shares timeout_ with the OPTIONS replies: optinos counts it up and a reply sets it back to zero.
 * A stop, a disconnect or a missed heartbeat ends the session, and report() passes codes to the
 * owner, who may destroy the session inside that call.
 */
#include "dormant/cast/link/RTSPClient.h"

#include "cast/link/CastSettings.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/Device.h"
#include "platform/api/SocketFactory.h"

#include <QPointer>
#include <QVariantMap>

namespace quorix {

namespace {
// Kept in the socket's user data: socketDidDisconnect reads the mark to tell a stop made here from
// a drop.
constexpr std::int32_t kStopMarkRunning = 0;
constexpr std::int32_t kStopMarkStopped = 1;
constexpr int kMaxQueuedWritesForOptions = 2;
constexpr std::chrono::milliseconds kHeartbeatInterval(1000);

bool endsSession(std::int32_t code)
{
    return code == MIRROR_SOCKET_CLOSE_BY_ERROR || code == MIRROR_SOCKET_CLOSE_BY_TIMEOUT
        || code == MIRROR_SOCKET_CLOSE_BY_SERVEREXIT || code == MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT;
}
} // namespace

RTSPClient::RTSPClient(std::shared_ptr<Device> device, std::unique_ptr<RTSPClientMedia> media, bool isCpuBrandOfApple,
                       Timing timing)
    : mDevice_(std::move(device)), hostIp_(mDevice_ ? mDevice_->mHostIp() : QString()), media_(std::move(media)),
      isCpuBrandOfApple_(isCpuBrandOfApple), timing_(timing), timer_(timing), stopGrace_(timing)
{
}

RTSPClient::~RTSPClient()
{
    stopTimer();
    stopGrace_.stop();
    if (rtspSocket_) {
        // Detached before the close, so that the socket cannot call back into a session being
        // destroyed.
        rtspSocket_->setDelegate(nullptr);
        // A stopped session's socket closes by itself once the TEARDOWN is out.
        if (rtspSocket_->userData() != kStopMarkStopped)
            rtspSocket_->disconnect();
    }
    stopMedia();
}

QString RTSPClient::encoderAttributeNotificationName() const
{
    return isCpuBrandOfApple_ ? notification::changeEncoderAttributeRelatedForM1
                              : notification::changeEncoderAttributeRelated;
}

void RTSPClient::startMrror()
{
    if (!rtspSocket_)
        rtspSocket_ = net::SocketFactory::main().createSocket(this);
    net::SocketError error;
    if (!rtspSocket_->connectToHost(hostIp_, controlPort_, connectTimeoutSeconds_, &error)) {
        QX_LOGE("zemo,connect 51040 port failed ({})", error.description());
        return;
    }
    timeout_ = 0;
    // A kept socket may still carry the stop mark, which would make a later drop look like a stop
    // made here.
    rtspSocket_->setUserData(kStopMarkRunning);
}

void RTSPClient::stopMirror()
{
    if (!rtspSocket_)
        return;
    // The media, the remote control and the heartbeat end with the stop itself: the receiver
    // keeps no way to drive this computer, and no late heartbeat time-out can re-cast a session
    // the user ended.
    media_->setScreenPaused(false);
    media_->setAudioPaused(false);
    stopTimer();
    stopMedia();
    if (!rtspSocket_->isConnected()) {
        // Still connecting: the connect is called off, so that no cast starts after the stop.
        rtspSocket_->setUserData(kStopMarkStopped);
        rtspSocket_->disconnect();
        return;
    }
    // The TEARDOWN has to be queued before disconnectAfterWriting, and the mark set before the
    // close is reported, or the stop would be passed on as an error (-1).
    teardown();
    rtspSocket_->setUserData(kStopMarkStopped);
    rtspSocket_->disconnectAfterWriting();
    stopGrace_.start(std::chrono::milliseconds(kStopGraceMs), [this, sock = std::weak_ptr(rtspSocket_)] {
        if (auto s = sock.lock(); s && s == rtspSocket_) {
            QX_LOGW("RTSP TEARDOWN to {} did not leave in time; closing", hostIp_);
            s->disconnect();
        }
    });
}

void RTSPClient::setMirrorPause(bool paused)
{
    media_->setScreenPaused(paused);
    media_->setAudioPaused(paused);
}

bool RTSPClient::getPauseMark() const { return media_->screenPaused(); }

void RTSPClient::sendScreenChange()
{
    sendPara_ = true;
    sendRtspComand("SET_PARAMETER", {}, {}, rtsp::kTagSetParameter);
}

// Head and body go out as separate writes, but a request queues one tag however many writes it
// took, since one reply answers it. mSeq_ is raised before use, so the first request carries 1;
// being 16 bits wide it runs from 65535 to 0.
void RTSPClient::sendRtspComand(const QByteArray& method, const rtsp::HeaderList& headers, const QByteArray& body,
                                long tag)
{
    if (!rtspSocket_)
        return;
    ++mSeq_;
    std::optional<qint64> aspectRatio;
    // The flag starts as true and is used up here, so the first request carries the aspect ratio
    // and later ones do not until sendScreenChange sets it again.
    if (sendPara_) {
        aspectRatio = cast_settings::keepAspectValue();
        sendPara_ = false;
    }
    const QByteArray head = rtsp::buildRequestHead(method, hostIp_, mSeq_, aspectRatio, body.size(), headers);
    rtspSocket_->writeData(head, net::AsyncSocket::kNoTimeout, tag);
    if (!body.isEmpty())
        rtspSocket_->writeData(body, net::AsyncSocket::kNoTimeout, tag);
    pendingTags_.push_back(tag);
}

void RTSPClient::setupVideo()
{
    sendRtspComand("SETUP", {},
                   rtsp::videoSetupBody(rtsp::machineName(), cast_settings::extendScreenValue(), false),
                   rtsp::kTagSetupVideo);
}

void RTSPClient::setupAudio() { sendRtspComand("SETUP", {}, rtsp::audioSetupBody(), rtsp::kTagSetupAudio); }

void RTSPClient::teardown() { sendRtspComand("TEARDOWN", {}, rtsp::teardownBody(), rtsp::kTagTeardown); }

// ---- heartbeat --------------------------------------------------------------------------------

void RTSPClient::startTimer()
{
    stopTimer();
    timer_.startRepeating(kHeartbeatInterval, [this] { optinos(); });
}

void RTSPClient::stopTimer() { timer_.stop(); }

void RTSPClient::optinos()
{
    if (!rtspSocket_)
        return;
    // With no replies and a free socket, the ticks at 1 to 6 seconds send an OPTIONS each and
    // raise timeout_ from 0 to 6; the tick at 7 seconds finds 6 and ends the session.
    if (timeout_ < kUnansweredOptions) {
        // A tick that finds the socket busy sends nothing and does not count.
        if (rtspSocket_->writeQueueCount() < std::size_t(kMaxQueuedWritesForOptions)) {
            ++timeout_;
            sendRtspComand("OPTIONS", {}, {}, rtsp::kTagOptions);
        }
        return;
    }
    heartbeatTimedOut();
}

void RTSPClient::heartbeatTimedOut()
{
    QX_LOGE("rtsp heartbeat timeout!!!");
    stopTimer();
    stopMedia();
    // Detaches the delegate before closing, so socketDidDisconnect does not run and add its own
    // code to the one below.
    dropSocket();
    timeout_ = 0;
    report(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT); // last: the owner may release this session
}

// ---- socket -----------------------------------------------------------------------------------

void RTSPClient::socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port)
{
    QX_LOGI("RTSP connected {},port:{}", host, port);
    sock.setNoDelay(true);
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    // The owner's callback may stop or delete this session, so both are checked before the set-up
    // goes on.
    const QPointer<RTSPClient> self(this);
    report(MIRROR_SOCKET_CONNECT_SUCCESS);
    if (!self || !rtspSocket_)
        return;
    setupVideo();
    startTimer();
}

void RTSPClient::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long)
{
    // A delivery can hold part of a reply or several of them; feed() collects the bytes and the
    // loop below takes out each reply that is complete.
    if (!replies_.feed(data)) {
        QX_LOGE("RTSP reply header block over {} bytes from {}, closing", rtsp::kMaxHeaderBlock, hostIp_);
        sock.disconnect();
        return;
    }
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
    const QPointer<RTSPClient> self(this);
    while (auto reply = replies_.next()) {
        if (pendingTags_.empty()) {
            QX_LOGW("RTSP reply without a request from {}, dropped", hostIp_);
            continue;
        }
        const long tag = pendingTags_.front();
        // Taken off before the reply is handled, as the handler may queue a new tag or empty the
        // list. With a video SETUP and an OPTIONS waiting, the first reply gets the SETUP tag and
        // the second the OPTIONS tag.
        pendingTags_.pop_front();
        handleReply(tag, *reply);
        if (!self || rtspSocket_.get() != &sock)
            return; // the reply ended the session
    }
}

void RTSPClient::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (rtspSocket_.get() != &sock)
        return;
    QX_LOGW("RTSP disconnected with error={}", error.description());
    if (error.isConnectTimeout()) {
        // The socket is kept: the session stays busy until its owner lets it go.
        report(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
        return;
    }
    // A running session gives -1 whatever closed it; a stopped one gives -7 if the receiver closed
    // first and no code if the close was made here. Worked out before dropSocket(), which may
    // release sock.
    std::optional<std::int32_t> code;
    if (sock.userData() == kStopMarkRunning)
        code = MIRROR_SOCKET_CLOSE_BY_ERROR;
    else if (error.isClosedByPeer())
        code = MIRROR_SOCKET_CLOSE_BY_SERVEREXIT;
    stopMedia();
    dropSocket();
    stopTimer();
    stopGrace_.stop();
    if (code)
        report(*code); // last: the owner may release this session
}

void RTSPClient::dropSocket()
{
    if (!rtspSocket_)
        return;
    rtspSocket_->setDelegate(nullptr);
    rtspSocket_->disconnect();
    rtspSocket_.reset();
    // Tags or half a reply left from this connection would be matched against the replies of the
    // next one.
    pendingTags_.clear();
    replies_.reset();
}

// ---- replies ----------------------------------------------------------------------------------

void RTSPClient::handleReply(long tag, const rtsp::Reply& reply)
{
    switch (tag) {
    case rtsp::kTagSetupVideo: {
        mediaStarted_ = true;
        const QPointer<RTSPClient> self(this);
        // The monitor passes the code on and stops nothing itself: the control connection stays
        // until the owner acts on it. The QPointer covers a code that arrives after this session
        // is gone.
        media_->startScreen([self](std::int32_t code) {
            if (self)
                self->report(code);
        });
        media_->startRemoteControl();
        setupAudio();
        break;
    }
    case rtsp::kTagSetupAudio: {
        // The range is checked while the port is still wide: 65537 narrowed to quint16 would
        // become port 1. A missing or bad port costs the sound, and the session goes on.
        const auto port = rtsp::dataPortFromSetupReply(reply.body);
        if (!port)
            QX_LOGW("RTSP audio SETUP reply without dataPort, no sound for {}", hostIp_);
        else if (*port < 1 || *port > 65535)
            QX_LOGW("RTSP audio SETUP reply with dataPort {} out of range, no sound for {}", *port, hostIp_);
        else
            media_->startAudio(quint16(*port));
        optinos();
        startTimer();
        if (sendPara_)
            sendRtspComand("SET_PARAMETER", {}, {}, rtsp::kTagSetParameter);
        break;
    }
    case rtsp::kTagOptions:
        QX_LOGV("RECEIVE OPTIONS");
        // One answer clears the whole count: after five unanswered OPTIONS a single reply brings
        // it back to 0.
        timeout_ = 0;
        checkChangeEncoderAttribute(reply);
        break;
    case rtsp::kTagTeardown:
        if (rtspSocket_)
            rtspSocket_->disconnect();
        break;
    default:
        break;
    }
}

void RTSPClient::checkChangeEncoderAttribute(const rtsp::Reply& reply)
{
    const auto [result, change] = rtsp::parseEncoderAttributeChange(reply.body);
    switch (result) {
    case rtsp::EncoderChangeResult::NotJson:
        QX_LOGV("encoderAttributeChange command parse dict error:{}", QString::fromUtf8(reply.head + reply.body));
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
    // Numbers travel as decimal strings; ScreenSender::changeEncoderAttributeRelated reads them
    // back with toLongLong and checks their ranges there.
    QVariantMap info;
    info.insert(QStringLiteral("encoder_width"), QString::number(change.width));
    info.insert(QStringLiteral("encoder_height"), QString::number(change.height));
    info.insert(QStringLiteral("encoder_fps"), QString::number(change.fps));
    info.insert(QStringLiteral("encoder_req_idr"), QString::number(change.idrReq));
    info.insert(QStringLiteral("encoder_bitrate"), QString::number(change.bitrate));
    info.insert(QStringLiteral("encoder_i_interval"), QString::number(change.iInterval));
    NotificationCenter::defaultCenter().post(encoderAttributeNotificationName(), info);
}

// ---- media and reports ------------------------------------------------------------------------

void RTSPClient::stopMedia()
{
    if (!mediaStarted_ || !media_)
        return;
    // Cleared first, so a second call, such as the one made when a stopped socket closes, does
    // nothing.
    mediaStarted_ = false;
    media_->stopScreen();
    media_->stopAudio();
    media_->stopRemoteControl();
}

void RTSPClient::report(std::int32_t code)
{
    if (ended_)
        return;
    // Latched before the callback, because the owner may delete this session inside it.
    if (endsSession(code))
        ended_ = true;
    if (monitorblock_)
        monitorblock_(code);
}

} // namespace quorix
