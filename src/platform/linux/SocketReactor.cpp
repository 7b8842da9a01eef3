/*
 * Runs one detached thread that waits in epoll, passes ready descriptors to their Pollable, then
 * runs the posted tasks, then fires the deadlines that have passed. Other threads hand it work
 * through post, which queues the task under mutex_ and writes to an eventfd to end the wait.
 * watched_ has no lock and relies on being touched by the reactor thread alone. At process exit
 * the loop leaves and reports it through stopped_.
 */
#include "platform/linux/SocketReactor.h"

#include "base/Log.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>

namespace quorix::net::detail {

SocketReactor& SocketReactor::instance()
{
    // Lives for the whole process: sockets may be released from any thread, also during exit.
    static SocketReactor* reactor = [] {
        auto* made = new SocketReactor;
        std::atexit([] { SocketReactor::instance().stopForExit(); });
        return made;
    }();
    return *reactor;
}

void SocketReactor::stopForExit()
{
    // When exit is called from a callback, this is the loop's own thread, and waiting below would
    // only wait for itself.
    if (isCurrent())
        return;
    // Set before the wake, so that the roused loop already finds it true.
    stopping_ = true;
    wake();
    std::unique_lock lock(mutex_);
    // A callback still busy on the loop gets a moment to finish; exit never hangs on it.
    stoppedCondition_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopped_; });
}

bool SocketReactor::leaveIfStopping()
{
    if (!stopping_.load())
        return false;
    // stopped_ changes under the mutex, so the notification cannot fall between the waiter's test
    // of it and its going to sleep.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stoppedCondition_.notify_all();
    return true;
}

SocketReactor::SocketReactor()
{
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    std::thread thread([this] { run(); });
    pthread_setname_np(thread.native_handle(), "quorix.socket");
    threadId_ = thread.get_id();
    thread.detach();
}

void SocketReactor::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

bool SocketReactor::isCurrent() const
{
    return std::this_thread::get_id() == threadId_;
}

void SocketReactor::wake()
{
    // An eventfd adds up the values written to it, so several wakes before the loop reads it are
    // cleared by one read.
    const uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;
}

void SocketReactor::watch(int fd, const std::shared_ptr<Pollable>& owner, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        QX_LOGE("socket reactor: cannot watch fd {}: errno {}", fd, errno);
    watched_[fd] = owner;
}

void SocketReactor::modify(int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
}

void SocketReactor::unwatch(int fd)
{
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    watched_.erase(fd);
}

void SocketReactor::run()
{
    std::vector<epoll_event> events(64);
    for (;;) {
        if (leaveIfStopping())
            return;
        // The nearest deadline decides how long to sleep.
        int waitMs = -1;
        const auto now = Clock::now();
        for (const auto& [fd, p] : watched_) {
            if (auto d = p->deadline()) {
                // Rounded up, so that the loop does not wake just short of the deadline and spin.
                // A deadline 1.2 ms away gives 2, one already past gives 0, and one 90 s away
                // gives 60000, after which the next round works it out again. With no deadline
                // waitMs stays -1 and epoll waits without limit.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*d - now).count();
                const int clamped = int(std::max<long long>(0, std::min<long long>(ms, 60000)));
                waitMs = waitMs < 0 ? clamped : std::min(waitMs, clamped);
            }
        }
        const int n = epoll_wait(epollFd_, events.data(), int(events.size()), waitMs);
        if (leaveIfStopping())
            return;
        if (n < 0 && errno != EINTR)
            QX_LOGE("socket reactor: epoll_wait failed: errno {}", errno);
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == wakeFd_) {
                uint64_t count = 0;
                ssize_t r = ::read(wakeFd_, &count, sizeof count);
                (void)r;
                continue;
            }
            // An earlier callback in this batch may have unwatched the descriptor; its event is
            // then dropped.
            auto it = watched_.find(fd);
            if (it == watched_.end())
                continue;
            std::shared_ptr<Pollable> keep = it->second; // may unwatch itself
            keep->onEvents(events[size_t(i)].events);
        }
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            // Taken out in one swap, so that tasks run without the lock and may call post
            // themselves. What they post runs in the next round, which its eventfd write starts at
            // once.
            tasks.swap(posted_);
        }
        for (auto& task : tasks)
            task();
        const auto after = Clock::now();
        // Collected first, because onDeadline may watch or unwatch descriptors, which must not
        // happen while watched_ is being iterated. The shared pointers also keep the owners alive
        // through their calls.
        std::vector<std::shared_ptr<Pollable>> due;
        for (const auto& [fd, p] : watched_) {
            if (auto d = p->deadline(); d && *d <= after)
                due.push_back(p);
        }
        for (auto& p : due)
            p->onDeadline(after);
    }
}

} // namespace quorix::net::detail
