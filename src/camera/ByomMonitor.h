#pragma once
// The camera-bridge control of older receivers: one TCP connection to port 8600 carrying bare
// texts, each send followed by one read of the reply. It asks whether a room camera is available
// right after its first connect and then every 1.5 s, and sends the camera and microphone requests
// the facade sets (within about 50 ms). A lost link is reconnected, asking again for what was
// running, after a wait of 100 ms that doubles with each loss up to 2 s and starts again at 100 ms
// once a request on a connection has had its reply (so a receiver that accepts and closes is not
// hammered). The fourth failed connect in the object's life ends it (the give-up is reported when
// it is stopped).
//
// Every wait (connect, reply, pause) is bounded and ended at once by stop(), which joins the
// worker before the socket is closed. The 1.5 s cadence reads the injected clock.
#include "base/Clock.h"
#include "camera/ByomLink.h"
#include "camera/ByomState.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorix::camera {

class ByomMonitor {
public:
    static constexpr std::chrono::milliseconds kCheckInterval{1500};
    static constexpr std::chrono::milliseconds kPassWait{50};
    static constexpr std::chrono::milliseconds kRetryWait{100};
    // The wait after a lost link: kRetryWait doubling up to this.
    static constexpr std::chrono::milliseconds kMaxLostWait{2000};
    static constexpr std::chrono::milliseconds kIoTimeout{3000};
    static constexpr int kConnectFailuresRetried = 3;

    using Options = ByomWorkerOptions;

    ByomMonitor(const QString& host, uint16_t port, ByomStateCallback callback, void* context, Options options = {});
    ~ByomMonitor();
    ByomMonitor(const ByomMonitor&) = delete;
    ByomMonitor& operator=(const ByomMonitor&) = delete;

    void start();
    void stop();

    void setCameraRequest(bool request, bool on);
    void setMicRequest(bool request, bool on);
    bool isCameraRunning() const { return cameraRunning_.load(); }
    bool isMicRunning() const { return micRunning_.load(); }

    // For tests: the worker's loop on the calling thread, ended by requestEnd().
    void runWorkerInPlace();
    void requestEnd();
    bool gaveUp() const { return gaveUp_.load(); }

private:
    enum class Pass { Next, Lost, End };
    void run();
    bool connectToHost();
    Pass runConnection();
    // Sends a text and reads its reply; false for a lost link.
    bool exchange(const char* text, QByteArray& reply);
    // Sends `command` (a start or a stop) and logs its reply with `logFormat`; `state` then holds
    // `running`. False for a lost link.
    bool sendSwitch(const char* command, bool running, std::atomic<bool>& state, const char* logFormat);
    void pause(std::chrono::milliseconds duration);
    void report();
    // After a lost link or a failed connect: what was running is asked for again on the next
    // connection.
    void askAgainForWhatRan();

    QString host_;
    uint16_t port_;
    ByomStateCallback callback_;
    void* context_;
    Options options_;
    Clock& clock_;

    std::thread worker_;
    std::mutex stateMutex_;
    std::condition_variable wakeUp_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> gaveUp_{false};
    std::mutex linkMutex_;
    std::unique_ptr<ByomLink> link_;

    int connectFailures_ = 0;
    std::chrono::milliseconds lostWait_ = kRetryWait; // worker only
    bool cameraAvailable_ = false;
    bool firstCheckPending_ = true;
    std::atomic<bool> cameraRunning_{false}, micRunning_{false};
    std::atomic<bool> cameraRequest_{false}, cameraOn_{false};
    std::atomic<bool> micRequest_{false}, micOn_{false};
    std::atomic<bool> cameraRestart_{false}, cameraRestartOn_{false};
    std::atomic<bool> micRestart_{false}, micRestartOn_{false};
    ByomState reported_{2, -1, -1, -1};
};

} // namespace quorix::camera
