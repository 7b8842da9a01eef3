/*
 * Keeps a process-wide list of sources, each with a callback that counts its unsent writes, and
 * polls it at exit. One mutex guards the list, and tokens from a rising counter identify entries
 * for removal.
 */
#include "base/ExitFlush.h"

#include <mutex>
#include <vector>

namespace quorix {
namespace {

struct Source {
    ExitFlush::Token token;
    QString name;
    ExitFlush::PendingCount pending;
};

std::mutex g_mutex;
std::vector<Source> g_sources;
ExitFlush::Token g_next = 1;

// The callbacks run on this copy with the mutex released, so one may still be called just after
// its source was removed.
std::vector<Source> snapshot()
{
    std::lock_guard lock(g_mutex);
    return g_sources;
}

} // namespace

ExitFlush::Token ExitFlush::add(const QString& name, PendingCount pending)
{
    std::lock_guard lock(g_mutex);
    const Token token = g_next++;
    g_sources.push_back({token, name, std::move(pending)});
    return token;
}

void ExitFlush::remove(Token token)
{
    std::lock_guard lock(g_mutex);
    std::erase_if(g_sources, [token](const Source& s) { return s.token == token; });
}

std::size_t ExitFlush::pending()
{
    std::size_t total = 0;
    for (const Source& s : snapshot())
        total += s.pending ? s.pending() : 0;
    return total;
}

QStringList ExitFlush::pendingSources()
{
    QStringList names;
    for (const Source& s : snapshot())
        if (s.pending && s.pending() > 0)
            names << s.name;
    return names;
}

bool ExitFlush::waitUntilFlushed(std::chrono::milliseconds bound, const std::function<void()>& pump)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The count is checked before the deadline, so a zero bound still succeeds when nothing is
    // held. A slow pump can overrun the bound, as time is read only between calls.
    while (pending() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pump)
            pump();
    }
    return true;
}

void ExitFlush::clearForTesting()
{
    std::lock_guard lock(g_mutex);
    g_sources.clear();
}

} // namespace quorix
