/*
 * Delivers named notifications to registered handlers through one list of entries guarded by a
 * mutex. Registering and removing edit that list; a post copies the matching handlers out under
 * the lock, then calls them one by one on its own thread with the lock released. The token drawn
 * at registration identifies an entry, and a post uses it to see whether that entry is still
 * registered.
 */
#include "base/Notifications.h"

#include <algorithm>

namespace quorix {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter centre;
    return centre;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* owner, Handler handler)
{
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    // The handler sits behind a shared pointer so that a post's snapshot keeps it alive even if
    // its entry is erased while it runs.
    entries_.push_back({token, name, owner, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

// Registrations made with a null owner form a group too: passing null drops all of them.
void NotificationCenter::removeObserver(const void* owner)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [owner](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const QString& name)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification)
{
    // Snapshot the handlers so that observers may add or remove registrations while handling.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.name == notification.name)
                targets.emplace_back(e.token, e.handler);
    }
    // mutex_ is not recursive, so no handler may be called while it is held: one that posts, adds
    // or removes would lock it again. An observer added by a handler is not in the snapshot and
    // first hears the next post.
    for (auto& [token, handler] : targets) {
        {
            // Skip observers removed by an earlier handler of this same post.
            std::lock_guard lock(mutex_);
            // With tokens 1, 2 and 3 in the snapshot, if handler 1 removes token 3, then 2 still
            // runs and 3 is skipped.
            const bool live = std::any_of(entries_.begin(), entries_.end(),
                                          [t = token](const Entry& e) { return e.token == t; });
            if (!live)
                continue;
        }
        (*handler)(notification);
    }
}

int NotificationCenter::observerCount(const QString& name) const
{
    std::lock_guard lock(mutex_);
    return int(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

} // namespace quorix
