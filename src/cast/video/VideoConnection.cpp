/*
 * Puts a byte count beside the socket's own count of waiting writes and uses both to decide
 * whether a unit is sent. write() adds a unit's size and socketDidWriteData() takes the oldest
 * off, so the sum holds only while every unit goes through write(). pushVideoUnit() either passes
 * units on or, once the bound is hit, catches up until a key frame fits. Questions from the
 * capture thread go through atomics and a mutex-guarded second pointer to the socket, while
 * socketDidDisconnect() clears all of this state.
 */
#include "cast/video/VideoConnection.h"

#include "cast/video/VideoCaptureStream.h"
#include "cast/video/VideoSockListManager.h"

#include "base/Log.h"
#include "platform/api/SocketFactory.h"

namespace quorix {

std::shared_ptr<VideoConnection> VideoConnection::create(std::shared_ptr<Device> device, QString hostIp,
                                                         std::shared_ptr<VideoCaptureStream> stream)
{
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<VideoConnection>(new VideoConnection(std::move(device), std::move(hostIp), std::move(stream)));
}

// countedSocket_ can copy videoSocket_ because the header declares videoSocket_ first.
VideoConnection::VideoConnection(std::shared_ptr<Device> device, QString hostIp, std::shared_ptr<VideoCaptureStream> stream)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp)), stream_(std::move(stream)),
      videoSocket_(net::SocketFactory::main().createSocket(this)), countedSocket_(videoSocket_)
{
}

VideoConnection::~VideoConnection()
{
    // The delegate goes first: a disconnect callback during destruction would call
    // shared_from_this() with no owner left.
    if (videoSocket_) {
        videoSocket_->setDelegate(nullptr);
        videoSocket_->disconnect();
    }
}

void VideoConnection::startMrror()
{
    net::SocketError error;
    if (!videoSocket_ || !videoSocket_->connectToHost(hostIp_, port_, kConnectTimeoutSeconds, &error)) {
        QX_LOGE("zemo, 51030 port connecthot failed");
        return;
    }
    // Without the stop mark, a later drop reports -1.
    videoSocket_->setUserData(0);
}

void VideoConnection::stopMirror()
{
    QX_LOGI("video display session stop mirror");
    if (videoSocket_ && videoSocket_->isConnected()) {
        // Marked before disconnecting, because socketDidDisconnect() reads the mark to keep quiet.
        videoSocket_->setUserData(kStopMark);
        videoSocket_->disconnect();
    } else if (videoSocket_ && !videoSocket_->isDisconnected()) {
        // Still connecting: give up quietly.
        videoSocket_->setUserData(kStopMark);
        videoSocket_->disconnect();
    }
}

std::shared_ptr<net::AsyncSocket> VideoConnection::socketForCount() const
{
    // The returned copy keeps the socket alive for the caller even if the connection drops
    // meanwhile.
    std::lock_guard lock(countedMutex_);
    return countedSocket_;
}

std::size_t VideoConnection::socketWriteQueueCount() const
{
    const auto socket = socketForCount();
    const std::size_t count = socket ? socket->writeQueueCount() : 0;
    if (count != 0)
        QX_LOGV("writeQueue count = {}", count);
    return count;
}

bool VideoConnection::holdsBackFrames() const
{
    return pacesCapture_ && socketWriteQueueCount() > 0;
}

// An empty queue is let through first, or a unit larger than the byte bound could never be sent.
// With the default bound, share 1 admits a unit while at most 39 wait; share 2 needs fewer than 20
// units and no more than 4 MiB.
bool VideoConnection::hasRoom(std::size_t bytes, std::size_t share) const
{
    const auto socket = socketForCount();
    const std::size_t units = socket ? socket->writeQueueCount() : 0;
    if (units == 0)
        return true;
    return units < bound_.units / share && queuedBytes_.load() + bytes <= bound_.bytes / share;
}

void VideoConnection::write(const VideoUnit& unit)
{
    // The size is recorded before the write, so its completion finds an entry to remove. The
    // caller has checked videoSocket_.
    const auto size = std::size_t(unit.bytes.size());
    writeSizes_.push_back(size);
    const std::size_t bytes = queuedBytes_.fetch_add(size) + size;
    videoSocket_->writeData(unit.bytes, net::AsyncSocket::kNoTimeout, long(unit.tag));
    stats_.mostQueuedUnits = std::max(stats_.mostQueuedUnits, videoSocket_->writeQueueCount());
    stats_.mostQueuedBytes = std::max(stats_.mostQueuedBytes, bytes);
}

// Returns true when the unit was kept off the socket, whether dropped or held as pending
// configuration; false when written or when there is no socket.
bool VideoConnection::pushVideoUnit(const VideoUnit& unit)
{
    if (!videoSocket_)
        return false;
    const auto size = std::size_t(unit.bytes.size());
    if (catchingUp_.load()) {
        if (unit.kind == VideoUnit::Kind::Configuration) {
            pendingConfiguration_ = unit; // goes out before the key frame it belongs to
            return true;
        }
        // Block and key frame are measured together: with 8,000,000 bytes waiting, a 388,600-byte
        // key frame fits under 8,388,608 alone, but not with a 40-byte block.
        const std::size_t withBlock = size + std::size_t(pendingConfiguration_.bytes.size());
        if (unit.isKeyFrame() && hasRoom(withBlock, 1)) {
            if (!pendingConfiguration_.bytes.isEmpty())
                write(pendingConfiguration_);
            write(unit);
            pendingConfiguration_ = {};
            catchingUp_ = false;
            keyFrameAsked_ = false;
            QX_LOGI("video connection {}: caught up at a key frame after dropping {} units", hostIp_, droppedThisTime_);
            return false;
        }
        if (unit.isKeyFrame())
            keyFrameAsked_ = false; // came while the queue was still full: ask again once it drained
        ++stats_.droppedUnits;
        ++droppedThisTime_;
        return true;
    }
    if (!hasRoom(size, 1)) {
        catchingUp_ = true;
        keyFrameAsked_ = false;
        // A refused configuration block is kept for the next key frame, though it counts as
        // dropped; any older one is cleared.
        pendingConfiguration_ = unit.kind == VideoUnit::Kind::Configuration ? unit : VideoUnit {};
        ++stats_.droppedUnits;
        droppedThisTime_ = 1;
        QX_LOGW("video connection {}: {} units ({} bytes) wait on the socket; units are dropped up to the next key frame",
                hostIp_, videoSocket_->writeQueueCount(), queuedBytes_.load());
        return true;
    }
    write(unit);
    return false;
}

bool VideoConnection::takeKeyFrameRequest()
{
    // Once the queue drained to half the bound, one key frame is asked for.
    if (!catchingUp_.load() || !hasRoom(0, 2))
        return false;
    // exchange() returns the old value, so one call gets true until pushVideoUnit() resets the
    // flag.
    return !keyFrameAsked_.exchange(true);
}

void VideoConnection::socketDidWriteData(net::AsyncSocket&, long)
{
    // After a disconnect cleared the list, a late completion must not make the unsigned sum wrap
    // below zero.
    if (writeSizes_.empty())
        return;
    queuedBytes_.fetch_sub(writeSizes_.front());
    writeSizes_.pop_front();
}

void VideoConnection::videoSourceDidStop()
{
    QX_LOGI("VideoConnection: SCK stream stopped by user/system, disconnecting socket");
    if (videoSocket_ && videoSocket_->isConnected()) {
        // Unlike stopMirror(), this leaves the mark at 0, so the monitor callback hears -1.
        videoSocket_->setUserData(0);
        videoSocket_->disconnect();
    }
}

void VideoConnection::socketDidConnectToHost(net::AsyncSocket& sock, const QString&, quint16)
{
    QX_LOGI("zemo VideoConnection video stream didConnectToHost");
    if (!sock.setNoDelay(true))
        QX_LOGW("zemo,tcp nodelay fail....");
    VideoSockListManager::getInstance().addVideoSock(videoSocket_, hostIp_);
    if (stream_)
        stream_->addSink(shared_from_this());
    if (delegate_)
        delegate_->videoSockStateChange(mDevice_, 1);
}

void VideoConnection::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    QX_LOGI("VideoConnection disconnected: {}", error.description());
    // Keep this object alive through the teardown below, whoever held it.
    const auto self = shared_from_this();
    if (sock.userData() != kStopMark && monitorblock_)
        monitorblock_(-1);
    if (stream_)
        stream_->removeSink(self);
    VideoSockListManager::getInstance().removeVideoSock(hostIp_);
    if (delegate_)
        delegate_->videoSockStateChange(mDevice_, 0);
    // Released after the callbacks, so isBusy() is still true while they run. From here
    // startMrror() only logs a failure: the object serves one connection.
    videoSocket_.reset();
    writeSizes_.clear();
    queuedBytes_ = 0;
    catchingUp_ = false;
    pendingConfiguration_ = {};
    std::lock_guard lock(countedMutex_);
    countedSocket_.reset();
}

} // namespace quorix
