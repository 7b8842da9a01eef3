#pragma once
// The camera-bridge control of newer receivers: one TCP connection to port 8700, strictly request
// and reply. The facade's calls only put a command into a list; the worker thread connects, asks
// the receiver's server information, sends the waiting commands one by one (the permission request
// first, once per connection, when a start waits and the receiver has not answered), sends an
// OPTIONS heartbeat once a second, reads every reply whole and reports changes of permission and
// availability through the callback.
//
// Links: a first connect that fails reports `connected` 0 and ends the worker (the facade then
// turns to the old control). Once connected, a lost link (or a failed reconnect) is followed by a
// wait of 0.1 s that doubles with each loss up to 2 s; only a request that had its reply starts
// the waits afresh, so a receiver that accepts and closes is not hammered. Such a control never
// gives up and never reports 0. A reply cut by the receiver closing the connection is a lost link;
// six heartbeat errors in a row too. The receiver's refusal ends the worker for good.
//
// While the link keeps being lost, each of its error lines is logged once; the lines left out are
// counted in one line when a request has its reply again.
//
// The command list is locked only to take or put commands, never across network I/O. stop()
// interrupts every wait, joins the worker and only then closes the socket. Times come from the
// injected clock (monotonic, 64-bit).
#include "base/Clock.h"
#include "camera/ByomLink.h"
#include "camera/ByomState.h"
#include "camera/ByomWire.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace quorix::camera {

class ByomThread {
public:
    static constexpr std::chrono::milliseconds kIoTimeout{3000};
    static constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
    static constexpr std::chrono::milliseconds kShortWait{100};
    static constexpr std::chrono::milliseconds kMaxBackoff{2000};
    static constexpr int kHeartbeatFailuresToDrop = 6;

    using Options = ByomWorkerOptions;

    ByomThread(const QString& address, ByomStateCallback callback, void* context, Options options = {});
    ~ByomThread();
    ByomThread(const ByomThread&) = delete;
    ByomThread& operator=(const ByomThread&) = delete;

    void start();
    // Interrupts, joins and closes. Not on the worker thread.
    void stop();

    void startCamera(int32_t width, int32_t height, int32_t fps);
    void stopCamera();
    void startMicphone(int32_t sampleRate, int32_t channels);
    void stopMicphone();
    void quitByom();

    int isCameraRunning() const { return cameraMark_.load(); }
    int isMicRunning() const { return micMark_.load(); }
    bool isRunning() const { return running_.load(); }

    // For tests: runs the worker's loop on the calling thread (the link and pause are fakes that
    // end it by calling requestEnd()).
    void runWorkerInPlace();
    void requestEnd();
    std::vector<int32_t> waitingCommands() const;
    int32_t allowed() const { return allowed_.load(); }
    int32_t available() const { return available_.load(); }

private:
    struct Entry {
        int32_t value;
        uint64_t seq;
    };
    enum class Round { Next, Lost, Refused };

    void threadFunc();
    bool connectOnce();
    Round runConnection();
    int setupCommand(int32_t command);
    int heartBeat();
    void heartBeatTick();
    int requestPermission();
    int handleMessage();
    void requeueStarts();
    void enqueue(int32_t command);
    void parseResult(const QByteArray& reply);
    // Reads one whole reply; Data also for a partial reply cut by the time-out.
    ByomLink::Read readReply(QByteArray& reply);
    void pause(std::chrono::milliseconds duration);
    void report();
    // A request had its whole reply: the waits after a loss and the loss log start afresh.
    void conversationDone();
    // Logs an error line of a failing link once until the next conversationDone().
    void lossLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    QString address_;
    ByomStateCallback callback_;
    void* context_;
    Options options_;
    Clock& clock_;

    std::thread worker_;
    std::mutex stateMutex_;
    std::condition_variable wakeUp_;
    std::atomic<bool> running_{false};

    std::mutex linkMutex_; // guards only the pointer (interrupt from stop)
    std::unique_ptr<ByomLink> link_;

    // Worker only.
    int32_t cseq_ = 0;
    std::optional<Clock::TimePoint> lastHeartbeat_;
    int heartbeatFailures_ = 0;
    int permissionAsked_ = 0;
    bool connectedOnce_ = false;
    bool linkLost_ = false;
    std::chrono::milliseconds lostWait_ = kShortWait;
    int lossesInRow_ = 0;
    std::set<std::string> lossLinesLogged_;
    int lossLinesLeftOut_ = 0;
    ByomState reported_{1, -1, -1, -1};

    std::atomic<bool> connectFailed_{false};
    std::atomic<int> cameraMark_{0}, micMark_{0};
    std::atomic<int32_t> allowed_{-1}, available_{0};

    mutable std::mutex listMutex_;
    std::deque<Entry> commands_;
    uint64_t nextSeq_ = 0;
    wire::StartValues values_;
};

} // namespace quorix::camera
