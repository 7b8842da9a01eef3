#pragma once
// Where a socket delivers its delegate callbacks: the main queue (the Qt event loop of the
// application's thread), a serial queue, or any executor the owner supplies. Callbacks of one
// socket always arrive in the order the socket produced them.
#include "base/Dispatch.h"

#include <functional>
#include <memory>

namespace quorix::net {

class DelegateQueue {
public:
    using Runner = std::function<void(Task)>;

    // The main queue.
    static DelegateQueue main();
    // A serial queue; the socket keeps it alive while it may still deliver.
    static DelegateQueue serial(std::shared_ptr<SerialQueue> queue);
    static DelegateQueue custom(Runner runner);

    DelegateQueue() = default;
    void post(Task task) const;
    explicit operator bool() const { return bool(runner_); }

private:
    explicit DelegateQueue(Runner runner) : runner_(std::move(runner)) {}
    Runner runner_;
};

// Runs `fn(delegate, socket)` on the socket's delegate queue, provided the socket and its delegate
// are still there when the queue gets to it. Nothing happens once the socket has gone.
template <typename Socket, typename Fn>
void deliverToDelegate(const std::weak_ptr<Socket>& socket, Fn fn)
{
    auto s = socket.lock();
    if (!s)
        return;
    s->delegateQueue().post([weak = std::weak_ptr<Socket>(s), fn = std::move(fn)]() mutable {
        auto sock = weak.lock();
        if (!sock)
            return;
        if (auto* d = sock->delegate())
            fn(*d, *sock);
    });
}

} // namespace quorix::net
