/*
 * Pulls the receiver's stream over TCP and passes its screen units to the decoder, slowing the
 * reading when processing falls behind. The server makes one handle and one manager per pull. The
 * manager reads a chunk on its socket queue and gives it to the handle, which reassembles units on
 * a second serial queue. Each chunk leads to one further read, asked for by the manager at once
 * or, after a backlog, by the handle's resume callback. A timed check drops a unit left incomplete
 * when the receiver goes quiet.
 */
#include "preview/QXReverseCastServer.h"

#include "base/Log.h"
#include "media/H264Decoder.h"
#include "platform/api/SocketFactory.h"

#include <algorithm>
#include <future>

namespace quorix {

// ---- the handle: reassembly on its own queue ----------------------------------------------------

QXReverseCastHandle::QXReverseCastHandle(QString ip, VideoSink video, Timing timing)
    : ip_(std::move(ip))
    , timing_(timing)
    , queue_(std::make_shared<SerialQueue>(QStringLiteral("com.quorix.reverse.cast.handle.dataProcessing")))
{
    reassembly_.onVideo = std::move(video);
    reassembly_.onAudio = [](const uint8_t*, int32_t, int32_t) {}; // the preview plays no sound
}

// Takes a chunk on the caller's thread and leaves the parsing to queue_. False means the chunk was
// accepted but the caller must not read on: the resume callback will ask for the next read. An
// empty chunk queues nothing and returns true, so reading continues.
bool QXReverseCastHandle::handleMessage(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    const size_t size = size_t(bytes.size());
    bool full;
    {
        std::lock_guard lock(lock_);
        // Counted before the task is posted; otherwise processed() could subtract the bytes first
        // and wrap the unsigned total.
        queued_ += size;
        peakQueued_ = std::max(peakQueued_, queued_);
        lastArrival_ = timing_.clock().now();
        ++arrivals_;
        full = queued_ >= kMaxQueued;
        if (full)
            paused_ = true; // set before the task exists, so its end always sees it
    }
    // Weak, so that waiting tasks do not keep a released handle alive. weak_from_this() works only
    // because the handle is owned by a shared_ptr.
    std::weak_ptr<QXReverseCastHandle> weak = weak_from_this();
    queue_->async([weak, bytes, size] {
        const auto self = weak.lock();
        if (!self) {
            QX_CONSOLE("QXReverseCastHandle: Self is nil, returning from block.");
            return;
        }
        self->reassembly_.handleMessage(reinterpret_cast<const uint8_t*>(bytes.constData()), size);
        self->processed(size);
    });
    return !full;
}

// Runs on queue_ after each chunk and settles the books under the lock; the timer and the resume
// callback are used after it is released, so neither runs into lock_.
void QXReverseCastHandle::processed(size_t bytes)
{
    std::function<void()> resume;
    bool check = false;
    {
        std::lock_guard lock(lock_);
        queued_ -= bytes;
        // Pausing at kMaxQueued and resuming at kResumeQueued are separate marks. Clearing paused_
        // here gives one resume per pause, however many chunks finish afterwards.
        if (paused_ && queued_ <= kResumeQueued) {
            paused_ = false;
            resume = resume_;
        }
        // A copy for other threads: reassembly_ itself is worked on queue_ and has no lock of its
        // own here.
        partial_ = reassembly_.buffered();
        // The flag keeps a single check under way, however many chunks leave a unit open.
        if (partial_ > 0 && !stallCheckPending_)
            check = stallCheckPending_ = true;
    }
    if (check)
        scheduleStallCheck(kStallTimeout);
    if (resume)
        resume();
}

void QXReverseCastHandle::scheduleStallCheck(std::chrono::nanoseconds delay)
{
    std::weak_ptr<QXReverseCastHandle> weak = weak_from_this();
    // Rounded up to whole milliseconds: 1.2 ms left becomes 2 ms, so the check does not come early
    // and find the timeout not yet reached.
    timing_.runner().postDelayed(std::chrono::ceil<std::chrono::milliseconds>(delay), [weak] {
        if (const auto self = weak.lock())
            self->checkStall();
    });
}

// Runs on the timer's runner and ends in one of three ways: no open unit stops the checking, a
// wait above zero schedules another look, and a wait of zero sends the drop to queue_.
void QXReverseCastHandle::checkStall()
{
    std::chrono::nanoseconds wait {0};
    uint64_t arrivals;
    {
        std::lock_guard lock(lock_);
        if (partial_ == 0) {
            stallCheckPending_ = false;
            return;
        }
        if (queued_ > 0 || paused_) {
            wait = kStallTimeout; // our side is behind, not the receiver
        } else {
            // Waits out just the rest: if the last chunk came a quarter of the timeout ago, the
            // next check follows after the other three quarters.
            const auto quiet = timing_.clock().now() - lastArrival_;
            if (quiet < kStallTimeout)
                wait = kStallTimeout - quiet;
        }
        if (wait <= std::chrono::nanoseconds::zero())
            stallCheckPending_ = false; // the next piece left open schedules a new check
        // Remembered so that dropStalledUnit() can tell whether a chunk arrived between this
        // decision and its turn on the queue.
        arrivals = arrivals_;
    }
    if (wait > std::chrono::nanoseconds::zero()) {
        scheduleStallCheck(wait);
        return;
    }
    std::weak_ptr<QXReverseCastHandle> weak = weak_from_this();
    queue_->async([weak, arrivals] {
        if (const auto self = weak.lock())
            self->dropStalledUnit(arrivals);
    });
}

void QXReverseCastHandle::dropStalledUnit(uint64_t arrivals)
{
    {
        std::lock_guard lock(lock_);
        if (arrivals != arrivals_)
            return; // the receiver went on meanwhile; its piece schedules the next check
    }
    // Done without the lock, since being on queue_ already keeps it apart from the parsing; the
    // lock is taken again just to update the copy.
    reassembly_.dropPartialUnit();
    std::lock_guard lock(lock_);
    partial_ = reassembly_.buffered();
}

void QXReverseCastHandle::setResume(std::function<void()> resume)
{
    std::lock_guard lock(lock_);
    resume_ = std::move(resume);
}

size_t QXReverseCastHandle::queuedBytes() const
{
    std::lock_guard lock(lock_);
    return queued_;
}

size_t QXReverseCastHandle::partialBytes() const
{
    std::lock_guard lock(lock_);
    return partial_;
}

size_t QXReverseCastHandle::peakQueuedBytes() const
{
    std::lock_guard lock(lock_);
    return peakQueued_;
}

void QXReverseCastHandle::flush()
{
    // An empty task on a serial queue: once it has run, the chunks queued before it have been
    // processed.
    queue_->sync([] {});
}

// ---- the manager: the TCP client ------------------------------------------------------------------

QXReverseCastManager::QXReverseCastManager(QString ip, std::shared_ptr<QXReverseCastHandle> handle, quint16 port)
    : ip_(std::move(ip))
    , port_(port)
    , handle_(std::move(handle))
    , socketQueue_(std::make_shared<SerialQueue>(QStringLiteral("com.quorix.reverse.manager.socket")))
{
    QX_CONSOLE("QXReverseCastManager: Creating new manager for IP: {}", ip_);
    dataSocket_ = net::SocketFactory::main().createSocket(this, net::DelegateQueue::serial(socketQueue_));
    if (handle_) {
        // The next read once the handle's backlog has gone down (the socket takes calls from any thread).
        std::weak_ptr<net::AsyncSocket> socket = dataSocket_;
        // Holds the socket weakly and not the manager, because processed() may already have copied
        // this callback when the destructor clears it.
        handle_->setResume([socket] {
            if (const auto s = socket.lock())
                s->readData(net::AsyncSocket::kNoTimeout, 0);
        });
    }
}

QXReverseCastManager::~QXReverseCastManager()
{
    // The server holds the handle as well, so it can outlive this manager and must not keep asking
    // for reads.
    if (handle_)
        handle_->setResume(nullptr);
    // The delegate goes first, so that this disconnect is not reported to a manager being
    // destroyed.
    dataSocket_->setDelegate(nullptr);
    dataSocket_->disconnect();
    // No delegate call of this manager runs once it is gone.
    socketQueue_->sync([] {});
}

bool QXReverseCastManager::isConnected() const
{
    // The flag is written on the socket queue and read from the threads that call connect() and
    // disconnect().
    std::lock_guard lock(lock_);
    return connected_;
}

void QXReverseCastManager::connect()
{
    if (isConnected()) {
        QX_CONSOLE("QXReverseCastManager: Already connected to {}:{}", ip_, port_);
        return;
    }
    QX_CONSOLE("QXReverseCastManager: Attempting to connect to {}:{}", ip_, port_);
    net::SocketError error;
    // Success here means only that the attempt has begun; the flag and the first read follow in
    // socketDidConnectToHost().
    if (!dataSocket_->connectToHost(ip_, port_, kConnectTimeout, &error))
        QX_CONSOLE("QXReverseCastManager: Failed to initiate connection to host {}:{}. Error: {}", ip_, port_,
                   error.description());
}

void QXReverseCastManager::disconnect()
{
    if (isConnected())
        QX_CONSOLE("QXReverseCastManager: Disconnected socket for IP: {}", ip_);
    else
        QX_CONSOLE("QXReverseCastManager: Socket not connected for IP: {}", ip_);
    // Passed on whatever the flag says, since connected_ is still false while an attempt is under
    // way.
    dataSocket_->disconnect();
}

void QXReverseCastManager::socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port)
{
    {
        std::lock_guard lock(lock_);
        connected_ = true;
    }
    QX_CONSOLE("QXReverseCastManager: Successfully connected to host {} on port {}", host, port);
    // Starts the chain of reads; without this first one no data would be delivered.
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
}

// Asks for the next read unless the handle is full. Without a handle the data is dropped, but
// reading goes on.
void QXReverseCastManager::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long)
{
    if (!handle_)
        QX_CONSOLE("QXReverseCastManager: Reverse handle is nil for IP {}, cannot process data.", ip_);
    else if (!handle_->handleMessage(data))
        return; // the handle asks for the next read once its backlog has gone down
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
}

// Changes the flag and nothing else: there is no reconnect here, and chunks already with the
// handle are still processed.
void QXReverseCastManager::socketDidDisconnect(net::AsyncSocket&, const net::SocketError& error)
{
    {
        std::lock_guard lock(lock_);
        connected_ = false;
    }
    if (error.isError())
        QX_CONSOLE("QXReverseCastManager: Socket disconnected with error for IP {}: {}", ip_, error.description());
    else
        QX_CONSOLE("QXReverseCastManager: Socket disconnected cleanly for IP {}", ip_);
}

// ---- the server -----------------------------------------------------------------------------------

QXReverseCastServer::QXReverseCastServer(std::shared_ptr<H264Decoder> decoder, Timing timing, quint16 port)
    : decoder_(std::move(decoder))
    , timing_(timing)
    , port_(port)
{
    QX_CONSOLE("QXReverseCastServer: Initializing.");
}

QXReverseCastServer::~QXReverseCastServer()
{
    stopReceiveMirror();
}

bool QXReverseCastServer::startReceiveMirror(const QString& ip, QString* error)
{
    if (ip.isEmpty()) {
        QX_CONSOLE("QXReverseCastServer: Failed to start mirror, IP address is invalid.");
        if (error)
            *error = QStringLiteral("IP address cannot be nil or empty.");
        return false;
    }
    // A new start replaces the running pull, so one server feeds the decoder from one receiver at
    // a time.
    if (manager_)
        stopReceiveMirror();
    QX_CONSOLE("QXReverseCastServer: Starting mirror for IP: {}", ip);
    const std::string address = ip.toStdString();
    std::weak_ptr<H264Decoder> decoder = decoder_;
    // This sink runs on the handle's queue. It holds the decoder weakly, so units completed after
    // the decoder is gone are dropped.
    handle_ = std::make_shared<QXReverseCastHandle>(ip, [decoder, address](const uint8_t* data, int32_t length, int32_t type) {
        // Only the receiver's screen goes to the screen decoder; the room camera has its own road.
        if (type != ReverseCastReassembly::kScreenConfig && type != ReverseCastReassembly::kScreenFrame)
            return;
        // A screen configuration is handed on as 0 and a screen frame as 1.
        if (const auto d = decoder.lock())
            d->decodeFrameData(data, length, type == ReverseCastReassembly::kScreenConfig ? 0 : 1, address);
    }, timing_);
    manager_ = std::make_unique<QXReverseCastManager>(ip, handle_, port_);
    manager_->connect();
    QX_CONSOLE("QXReverseCastServer: Mirroring successfully started for IP: {}", ip);
    return true;
}

// Ends the manager before the handle: its destructor clears the resume callback and waits for the
// socket queue, so no more chunks come in when the handle is let go. Handle tasks still waiting
// then find their weak pointer empty. Calling it again does nothing.
void QXReverseCastServer::stopReceiveMirror()
{
    if (!manager_ && !handle_)
        return;
    QX_CONSOLE("QXReverseCastServer: Stopping mirror.");
    if (manager_) {
        manager_->disconnect();
        manager_.reset();
    }
    handle_.reset();
    QX_CONSOLE("QXReverseCastServer: Mirroring stopped.");
}

} // namespace quorix
