#pragma once
// Writes that must reach a peer before the process ends, such as the goodbye to the receiver that
// the connected session sends while the application terminates. A connection that sends such a
// write registers how many writes it still holds; at exit the application lets them go out, but
// waits no longer than a short bound.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorix {

class ExitFlush {
public:
    using Token = std::uint64_t;
    using PendingCount = std::function<std::size_t()>;

    ExitFlush() = delete;

    // `pending` answers how many writes `name` still holds; it may be called from any thread and
    // must not call back into ExitFlush.
    static Token add(const QString& name, PendingCount pending);
    static void remove(Token token);

    // The writes held now, all sources together.
    static std::size_t pending();
    // The names of the sources that hold writes now.
    static QStringList pendingSources();

    // Calls `pump` (which lets the event loop and the sockets move the writes on) until no source
    // holds a write or `bound` has passed. True when everything went out.
    static bool waitUntilFlushed(std::chrono::milliseconds bound, const std::function<void()>& pump);

    static void clearForTesting();
};

} // namespace quorix
