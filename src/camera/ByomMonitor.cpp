/*
 * Runs one worker that connects and then stays in runConnection until the link is lost or an end
 * is asked for. Callers leave their wishes in atomics such as cameraRequest_ and cameraOn_; the
 * worker picks them up between availability checks and sends them through exchange. A failed
 * exchange gives up the connection, and run reconnects with the restart flags set for what was
 * running. reported_ belongs to the worker until stop has joined it.
 */
#include "camera/ByomMonitor.h"

#include "camera/ByomWire.h"
#include "camera/QXLog.h"

#include <algorithm>

namespace quorix::camera {
namespace {
constexpr const char* kTag = QXLog::kTagOld;
}

// clock_ is bound from the member options_, the parameter having been moved from, so options_ must
// stay declared before clock_.
ByomMonitor::ByomMonitor(const QString& host, uint16_t port, ByomStateCallback callback, void* context, Options options)
    : host_(host.left(63)), port_(port), callback_(callback), context_(context), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system())
{
    if (!options_.makeLink)
        options_.makeLink = makeTcpLink;
    byomLog().debug(kTag, "***** byomControlType == 2 init *****");
}

ByomMonitor::~ByomMonitor()
{
    byomLog().debug(kTag, "***** byomControlType == 2 release *****");
    stop();
}

void ByomMonitor::start()
{
    // A worker that ended by itself is still joinable, so start does nothing until stop has joined
    // it.
    if (worker_.joinable())
        return;
    stopRequested_ = false;
    gaveUp_ = false;
    worker_ = std::thread([this] { run(); });
}

void ByomMonitor::requestEnd()
{
    {
        // Set under the mutex that pause waits with; otherwise a worker between testing the flag
        // and falling asleep would miss the wake-up and sleep its full time.
        std::lock_guard lock(stateMutex_);
        stopRequested_ = true;
    }
    wakeUp_.notify_all();
    std::lock_guard lock(linkMutex_);
    if (link_)
        link_->interrupt();
}

void ByomMonitor::stop()
{
    requestEnd();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    {
        std::lock_guard lock(linkMutex_);
        if (link_)
            link_->close();
        link_.reset();
    }
    // The exchange clears the flag, so the destructor's stop after an explicit one does not report
    // the give-up a second time.
    if (gaveUp_.exchange(false)) {
        reported_.connected = 0;
        report();
    }
}

void ByomMonitor::runWorkerInPlace()
{
    stopRequested_ = false;
    run();
}

void ByomMonitor::setCameraRequest(bool request, bool on)
{
    // The value goes in before the flag: the worker clears the flag first and then reads the
    // value, so it does not pair a new flag with an older value. Requests are not queued; a start
    // and a stop before the worker's next look send just the stop.
    cameraOn_ = on;
    cameraRequest_ = request;
}

void ByomMonitor::setMicRequest(bool request, bool on)
{
    micOn_ = on;
    micRequest_ = request;
}

void ByomMonitor::pause(std::chrono::milliseconds duration)
{
    if (options_.pause) {
        options_.pause(duration);
        return;
    }
    std::unique_lock lock(stateMutex_);
    wakeUp_.wait_for(lock, duration, [this] { return stopRequested_.load(); });
}

void ByomMonitor::askAgainForWhatRan()
{
    if (cameraRunning_.load()) {
        cameraRestart_ = true;
        cameraRestartOn_ = true;
    }
    if (micRunning_.load()) {
        micRestart_ = true;
        micRestartOn_ = true;
    }
}

void ByomMonitor::report()
{
    if (callback_)
        callback_(reported_, context_);
}

bool ByomMonitor::connectToHost()
{
    ByomLink* link = nullptr;
    {
        std::lock_guard lock(linkMutex_);
        // Tested under linkMutex_, which requestEnd takes after setting the flag: either the stop
        // is seen here, or the new link is already in link_ and gets interrupted.
        if (stopRequested_.load())
            return false;
        if (link_)
            link_->close();
        link_ = options_.makeLink();
        link = link_.get();
    }
    // Runs without linkMutex_, or requestEnd could not reach the link to interrupt a connect of up
    // to 3 s.
    if (!link->connect(host_, port_, kIoTimeout)) {
        byomLog().error(kTag, "Connection failed:%s", "refused, unreachable or timed out");
        return false;
    }
    return true;
}

void ByomMonitor::run()
{
    while (!stopRequested_.load()) {
        if (!connectToHost()) {
            if (stopRequested_.load())
                break;
            byomLog().error(kTag, "camera monitor socket connect error:%d", connectFailures_);
            // The count is tested before it is raised: the first three failures find 0, 1 and 2
            // and are retried, the fourth finds 3 and gives up. A successful connect does not
            // reset it.
            if (connectFailures_ >= kConnectFailuresRetried) {
                gaveUp_ = true;
                break;
            }
            ++connectFailures_;
            askAgainForWhatRan();
            pause(kRetryWait);
            continue;
        }
        byomLog().debug(kTag, "ByomMonitor connect to host suc");
        reported_.connected = 1;
        if (runConnection() == Pass::End)
            break;
        byomLog().debug(kTag, "camera monitor connection lost, will reconnect");
        askAgainForWhatRan();
        pause(lostWait_);
        // Losses with no reply between them wait 100, 200, 400, 800, 1600 and then 2000 ms, as
        // 3200 is capped.
        lostWait_ = std::min(lostWait_ * 2, kMaxLostWait);
    }
    {
        std::lock_guard lock(linkMutex_);
        if (link_)
            link_->close();
    }
    byomLog().debug(kTag, "camera monitor has been exit.......");
}

bool ByomMonitor::exchange(const char* text, QByteArray& reply)
{
    reply.clear();
    if (!link_ || !link_->isOpen() || !link_->send(QByteArray(text), kIoTimeout))
        return false;
    QByteArray bytes;
    if (link_->receive(bytes, oldwire::kReplyBytes, kIoTimeout) != ByomLink::Read::Data)
        return false;
    reply = oldwire::replyText(bytes);
    lostWait_ = kRetryWait; // a whole request and reply: the receiver works
    return true;
}

bool ByomMonitor::sendSwitch(const char* command, bool running, std::atomic<bool>& state, const char* logFormat)
{
    QByteArray reply;
    if (!exchange(command, reply))
        return false;
    byomLog().debug(kTag, logFormat, reply.constData());
    // Set on any reply, whatever its text says. On a lost link the old value stays, and
    // askAgainForWhatRan goes by it.
    state = running;
    return true;
}

ByomMonitor::Pass ByomMonitor::runConnection()
{
    Clock::TimePoint checked = clock_.now();
    const auto sendCamera = [this](bool on, const char* logFormat) {
        return sendSwitch(on ? oldwire::kCameraStart : oldwire::kCameraStop, on, cameraRunning_, logFormat);
    };
    const auto sendMic = [this](bool on, const char* logFormat) {
        return sendSwitch(on ? oldwire::kMicStart : oldwire::kMicStop, on, micRunning_, logFormat);
    };
    if (stopRequested_.load())
        return Pass::End;
    for (;;) {
        QByteArray reply;
        // Requests wait until the first check has its reply. The flag is cleared after that, so a
        // link lost during the check repeats it on the next connection.
        if (firstCheckPending_) {
            if (!exchange(oldwire::kAvailabilityCheck, reply))
                return stopRequested_.load() ? Pass::End : Pass::Lost;
            byomLog().debug(kTag, "CameraAvailability first check result: %s", reply.constData());
            cameraAvailable_ = oldwire::availability(reply) == 1;
            reported_.allowed = 1;
            reported_.available = cameraAvailable_ ? 1 : 0;
            report();
            firstCheckPending_ = false;
        }
        if (cameraRequest_.exchange(false) && !sendCamera(cameraOn_.load(), "run camera result:%s"))
            return stopRequested_.load() ? Pass::End : Pass::Lost;
        if (micRequest_.exchange(false) && !sendMic(micOn_.load(), "run microphone result:%s"))
            return stopRequested_.load() ? Pass::End : Pass::Lost;
        if (cameraRestart_.exchange(false) && !sendCamera(cameraRestartOn_.load(), "restart camera result:%s"))
            return stopRequested_.load() ? Pass::End : Pass::Lost;
        if (micRestart_.exchange(false) && !sendMic(micRestartOn_.load(), "restart microphone result:%s"))
            return stopRequested_.load() ? Pass::End : Pass::Lost;
        // Until 1500 ms have passed since the last check, a pass ends here after 50 ms, which
        // gives about 30 looks at the requests between two checks.
        if (clock_.now() - checked < kCheckInterval) {
            pause(kPassWait);
            if (stopRequested_.load())
                return Pass::End;
            continue;
        }
        if (stopRequested_.load())
            return Pass::End;
        if (!exchange(oldwire::kAvailabilityCheck, reply))
            return stopRequested_.load() ? Pass::End : Pass::Lost;
        byomLog().debug(kTag, "CameraAvailability zzzzzz: %s", reply.constData());
        // Changes alone are reported: a repeated answer, or a value other than 0 and 1, leaves the
        // state as it is. A change to 0 goes out as -1 and -1, whereas the first check reports
        // allowed 1 and available 0.
        const int answer = oldwire::availability(reply);
        if (answer == 1 && !cameraAvailable_) {
            cameraAvailable_ = true;
            reported_.allowed = 1;
            reported_.available = 1;
            report();
        } else if (answer == 0 && cameraAvailable_) {
            cameraAvailable_ = false;
            reported_.allowed = -1;
            reported_.available = -1;
            report();
        }
        checked = clock_.now();
        if (stopRequested_.load())
            return Pass::End;
    }
}

} // namespace quorix::camera
