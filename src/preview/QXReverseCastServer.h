#pragma once
// The pull of the receiver's screen across networks: the client connects to the receiver's TCP
// 51035 (4.0 s connect time-out, no retry), reads the framed units (QXReverseCastHandle, on its own
// serial queue) and hands the screen units to the process-wide screen decoder with the address the
// pull was started with; the decoder takes them only from the current receiver. Room-camera units
// never reach the screen decoder; the receiver's sound is read and dropped (the preview keeps its
// sound off). Nothing is ever written on the connection. When the decoder falls behind, reading
// pauses instead of dropping: at most QXReverseCastHandle::kMaxQueued bytes (and one read) wait.
//
// start/stop on the main thread; stopping (or releasing the server) closes the connection, and the
// reads already queued end at the handle's weak check.
#include "preview/HostPreviewController.h"
#include "preview/ReverseCastReassembly.h"

#include "base/Dispatch.h"
#include "base/TaskRunner.h"
#include "platform/api/AsyncSocket.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

namespace quorix {

class H264Decoder;

// Reassembles what is read on its own serial queue. What waits there is bounded in bytes: once
// kMaxQueued bytes wait, handleMessage says so and the reader stops reading (the receiver then
// waits on its own send buffer); the resume callback runs, on the processing queue, once the
// backlog has fallen to kResumeQueued.
//
// A receiver that stalls inside a unit for kStallTimeout (nothing read, nothing waiting to be
// processed, reading not paused by us) costs that unit: its bytes are dropped with a log line and
// the stream waits for the next real header, on the same connection. Between units the stream may
// stay quiet as long as the receiver's screen does. The time is read on `timing`.
class QXReverseCastHandle : public std::enable_shared_from_this<QXReverseCastHandle> {
public:
    using VideoSink = std::function<void(const uint8_t* data, int32_t length, int32_t type)>;
    static constexpr size_t kMaxQueued = 8 * 1024 * 1024;
    static constexpr size_t kResumeQueued = 2 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kStallTimeout {5000};

    QXReverseCastHandle(QString ip, VideoSink video, Timing timing);
    // Bytes just read; reassembled on the processing queue, in order. False when the backlog is
    // full: read nothing more until the resume callback runs.
    bool handleMessage(const QByteArray& bytes);
    // What to run when reading may go on after handleMessage said false (none: nothing).
    void setResume(std::function<void()> resume);
    // Waits until what was queued before has been handed on (tests).
    void flush();
    size_t queuedBytes() const;
    size_t peakQueuedBytes() const;
    // The bytes of an unfinished unit held, as of the last piece processed.
    size_t partialBytes() const;

private:
    void processed(size_t bytes);
    void scheduleStallCheck(std::chrono::nanoseconds delay);
    void checkStall(); // on the timing's runner
    void dropStalledUnit(uint64_t arrivals); // on the processing queue

    QString ip_;
    Timing timing_;
    std::shared_ptr<SerialQueue> queue_;
    ReverseCastReassembly reassembly_; // processing queue only
    mutable std::mutex lock_;
    size_t queued_ = 0;
    size_t peakQueued_ = 0;
    bool paused_ = false;
    std::function<void()> resume_;
    Clock::TimePoint lastArrival_ {};
    uint64_t arrivals_ = 0; // pieces read so far
    size_t partial_ = 0;
    bool stallCheckPending_ = false;
};

class QXReverseCastManager final : public net::AsyncSocketDelegate {
public:
    static constexpr quint16 kPort = 51035;
    static constexpr double kConnectTimeout = 4.0;

    QXReverseCastManager(QString ip, std::shared_ptr<QXReverseCastHandle> handle, quint16 port = kPort);
    ~QXReverseCastManager() override;
    void connect();
    void disconnect();
    bool isConnected() const;

    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

private:
    QString ip_;
    quint16 port_;
    std::shared_ptr<QXReverseCastHandle> handle_;
    std::shared_ptr<SerialQueue> socketQueue_;
    std::shared_ptr<net::AsyncSocket> dataSocket_;
    mutable std::mutex lock_;
    bool connected_ = false;
};

class QXReverseCastServer final : public ReverseCastPull {
public:
    // `decoder`: where the pulled stream goes (the preview's). `port` for tests.
    QXReverseCastServer(std::shared_ptr<H264Decoder> decoder, Timing timing, quint16 port = QXReverseCastManager::kPort);
    ~QXReverseCastServer() override;

    bool startReceiveMirror(const QString& ip, QString* error) override;
    void stopReceiveMirror() override;
    bool isPulling() const { return manager_ != nullptr; }
    QXReverseCastManager* manager() const { return manager_.get(); }
    QXReverseCastHandle* handle() const { return handle_.get(); }

private:
    std::shared_ptr<H264Decoder> decoder_;
    Timing timing_;
    quint16 port_;
    std::shared_ptr<QXReverseCastHandle> handle_;
    std::unique_ptr<QXReverseCastManager> manager_;
};

} // namespace quorix
