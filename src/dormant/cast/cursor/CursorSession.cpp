/*
 * Samples the mouse position with a timer on one runner and sends it by UDP from another, the two
 * meeting in a point guarded by a mutex. The sender is a chain of passes, each posting the next
 * with a delay, so it needs no loop or blocked thread. The passes hold the session weakly, and the
 * chain ends when the session has gone or stop() has cleared the run mark.
 */
#include "dormant/cast/cursor/CursorSession.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/api/SocketFactory.h"
#include "dormant/protocol/CursorDatagram.h"

namespace quorix {

std::shared_ptr<CursorSession> CursorSession::create(QString host, std::int64_t port, Environment env)
{
    std::shared_ptr<CursorSession> session(new CursorSession(std::move(host), port, std::move(env)));
    session->initVals();
    return session;
}

CursorSession::CursorSession(QString host, std::int64_t port, Environment env)
    : mHost_(std::move(host)), cursorPort_(port), env_(std::move(env)),
      ownQueue_(env_.sending ? nullptr : std::make_shared<SerialQueue>(QStringLiteral("cursor"))),
      sampling_(env_.sampling ? *env_.sampling : Timing::main()),
      sending_(env_.sending ? *env_.sending : Timing(Clock::system(), *ownQueue_))
{
    if (!env_.cursor) {
        QString error;
        env_.cursor = platform::openX11CursorSource({}, &error);
        if (!env_.cursor)
            QX_LOGE("cursor session: {}", error);
    }
    mCursorSocket_ = net::SocketFactory::main().createUdpSocket(this);
    // Bound here, on the owner's thread, so that the sender only ever sends.
    net::SocketError error;
    if (!mCursorSocket_->bindToPort(0, {}, &error))
        QX_LOGE("cursor session: no socket: {}", error.description());
}

CursorSession::~CursorSession()
{
    // The timer stops first because its callback holds a plain `this`. The socket is closed only
    // after the sender's own queue has ended, since a pass may still be using it.
    stop();
    // The sender's own thread finishes its pass and ends here.
    ownQueue_.reset();
    if (mCursorSocket_) {
        mCursorSocket_->setDelegate(nullptr);
        mCursorSocket_->close();
    }
}

void CursorSession::initVals()
{
    // Without a source the default QSizeF makes both sizes -1.
    const QSizeF size = env_.cursor ? env_.cursor->referenceScreenSize() : QSizeF();
    screenWidth_ = std::int64_t(size.width());
    screenHeight_ = std::int64_t(size.height());
    QX_LOGI("width = {}, height = {}", screenWidth_, screenHeight_);
    // The first slot is counted from here, so no datagram leaves within 16 ms of creation.
    curTime_.store(nowMs());
    shouldRun_.store(true);
}

std::int64_t CursorSession::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(sending_.clock().now().time_since_epoch()).count();
}

QPointF CursorSession::globalPoint() const
{
    std::lock_guard lock(pointMutex_);
    return globalPoint_;
}

void CursorSession::start()
{
    // started_ is never cleared and stop() leaves shouldRun_ false, so a stopped session cannot be
    // started again.
    if (started_.exchange(true))
        return; // one period per instance
    startTimer();
    const std::weak_ptr<CursorSession> weak = weak_from_this();
    sending_.runner().post([weak] {
        if (auto self = weak.lock())
            self->updateCursorTask();
    });
}

void CursorSession::stop()
{
    stopTimer();
    shouldRun_.store(false);
}

void CursorSession::startTimer()
{
    stopTimer();
    cursorTimer_ = std::make_unique<Timer>(sampling_);
    cursorTimer_->startRepeating(std::chrono::milliseconds(kSampleIntervalMs), [this] { updateMouseLocation(); });
}

void CursorSession::stopTimer()
{
    if (cursorTimer_)
        cursorTimer_->stop();
    cursorTimer_.reset();
}

void CursorSession::updateMouseLocation()
{
    if (!env_.cursor)
        return;
    // When no position can be read, the last one stays and goes on being sent.
    if (const auto p = env_.cursor->mouseLocation()) {
        std::lock_guard lock(pointMutex_);
        globalPoint_ = *p;
    }
}

void CursorSession::updateCursorTask()
{
    if (!shouldRun_.load())
        return;
    const std::int64_t now = nowMs();
    const std::int64_t elapsed = now - curTime_.load();
    const std::weak_ptr<CursorSession> weak = weak_from_this();
    const auto next = [this, weak](std::int64_t inMs) {
        sending_.runner().postDelayed(std::chrono::milliseconds(inMs), [weak] {
            if (auto self = weak.lock())
                self->updateCursorTask();
        });
    };
    // With 10 ms gone since the last send, the pass comes back in 6 ms; from 16 ms on it sends.
    if (elapsed < kSendIntervalMs) {
        next(kSendIntervalMs - elapsed); // sleep until the slot
        return;
    }
    // Slots count from the actual send, so a late pass moves the later ones back and causes no
    // burst.
    curTime_.store(nowMs());
    // Called on the sender's runner while mouseLocation() runs on the sampling one, so a source
    // has to bear calls from both.
    const bool visible = env_.cursor && env_.cursor->isCursorVisible();
    // Copied under the lock, so x and y come from the same sample; it is the origin until the
    // first one.
    const QPointF p = globalPoint();
    const auto x = cursor_datagram::scale(p.x(), double(screenWidth_), cursor_datagram::kReferenceWidth);
    const auto y = cursor_datagram::scale(p.y(), double(screenHeight_), cursor_datagram::kReferenceHeight);
    mCursorSocket_->sendData(cursor_datagram::build(visible, x, y), mHost_, quint16(cursorPort_),
                             net::AsyncUdpSocket::kNoTimeout, 0);
    sent_.fetch_add(1);
    next(kSendIntervalMs);
}

} // namespace quorix
