#pragma once
// Where a socket delivers its delegate callbacks: the main queue (the Qt event loop of the
// application's thread), a serial queue, or any executor the owner supplies. Callbacks of one
// socket always arrive in the order the socket produced them.
#include "Dispatch.h"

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

} // namespace quorix::net
