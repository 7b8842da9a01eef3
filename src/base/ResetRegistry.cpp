/*
 * Collects reset callbacks in one mutex-guarded list and replays a copy of it backwards.
 */
#include "base/ResetRegistry.h"

#include <mutex>
#include <utility>
#include <vector>

namespace quorix {
namespace {

struct Entry {
    // Only the pointer is kept, so the text must outlive the registry, as a string literal does.
    const char* name;
    std::function<void()> reset;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void ResetRegistry::add(const char* name, std::function<void()> reset)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.push_back(Entry{name, std::move(reset)});
}

void ResetRegistry::resetAll()
{
    std::vector<Entry> entries;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        entries = r.entries; // a reset may make (and so register) another object
    }
    // The lock is free by now, so a reset may call add(); what it adds waits for the next
    // resetAll().
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        it->reset();
}

} // namespace quorix
