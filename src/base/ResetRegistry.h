#pragma once
// How the process-wide objects (the command socket, the master-control channel, the current
// receiver, the process-wide state) are put back as new between tests. Each registers its reset
// here when it is first made, from its own library; a test fixture calls resetAll() and so resets
// every such object its binary has made, without knowing (or linking) the libraries they live in.
// The client never calls resetAll().
#include <functional>

namespace quorix {

class ResetRegistry {
public:
    ResetRegistry() = delete;

    // Adds the reset of one process-wide object; `name` is for the reader of a failure.
    static void add(const char* name, std::function<void()> reset);
    // Runs every reset added, the latest first (an object made later may stand on one made
    // earlier, and lets go of it before that one is reset). Call it on the main thread.
    static void resetAll();
};

} // namespace quorix
