#pragma once
// The socket facility's own thread: one epoll loop that performs every socket operation of the
// process and watches the time-outs. Internal to src/platform/net.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorix::net::detail {

using Clock = std::chrono::steady_clock;

// Something the reactor watches: a file descriptor's events and, optionally, a deadline.
class Pollable {
public:
    virtual ~Pollable() = default;
    virtual void onEvents(uint32_t events) = 0;
    // The earliest moment onDeadline should run, if any.
    virtual std::optional<Clock::time_point> deadline() const { return std::nullopt; }
    virtual void onDeadline(Clock::time_point /*now*/) {}
};

class SocketReactor {
public:
    static SocketReactor& instance();

    // Runs `task` on the reactor thread, in order with every other posted task.
    void post(std::function<void()> task);
    bool isCurrent() const;

    // Reactor thread only.
    void watch(int fd, const std::shared_ptr<Pollable>& owner, uint32_t events);
    void modify(int fd, uint32_t events);
    void unwatch(int fd);

private:
    SocketReactor();
    void run();
    void wake();
    // At process exit: ends the loop (waiting briefly for it) so that no socket callback runs while
    // the process's static objects, the logger among them, are being destroyed.
    void stopForExit();
    bool leaveIfStopping();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread::id threadId_;
    std::mutex mutex_;
    std::condition_variable stoppedCondition_;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;
    std::vector<std::function<void()>> posted_;
    std::unordered_map<int, std::shared_ptr<Pollable>> watched_;
};

} // namespace quorix::net::detail
