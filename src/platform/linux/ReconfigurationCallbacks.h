#pragma once

#include "platform/api/VirtualDisplayPlatform.h"

#include <map>
#include <mutex>
#include <utility>

namespace quorix::platform {

// The callbacks a virtual-display platform hands display changes to. Changes may be reported from
// any thread; a callback runs outside the lock, so it may register or unregister others.
class ReconfigurationCallbacks {
public:
    using Callback = VirtualDisplayPlatform::ReconfigurationCallback;

    int add(Callback callback)
    {
        std::lock_guard lock(mutex_);
        callbacks_[++nextToken_] = std::move(callback);
        return nextToken_;
    }

    void remove(int token)
    {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }

    void report(const DisplayChange& change) const
    {
        std::map<int, Callback> callbacks;
        {
            std::lock_guard lock(mutex_);
            callbacks = callbacks_;
        }
        for (auto& [token, callback] : callbacks)
            callback(change);
    }

private:
    mutable std::mutex mutex_;
    std::map<int, Callback> callbacks_;
    int nextToken_ = 0;
};

} // namespace quorix::platform
