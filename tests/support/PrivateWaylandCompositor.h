#pragma once
// A Wayland desktop of the test's own: weston with its headless back end (no GPU, no input
// devices) on a runtime folder of its own (mode 0700, owned by the user weston runs as, as a
// login's XDG_RUNTIME_DIR is), ended when this goes. Its log records the Wayland protocol as it
// goes (the "proto" scope), so a test reads what a client asked of the compositor: its windows'
// titles and application ids, its activation requests.
// Works without a Qt application object, so that it may be started before a Wayland client
// application is made. `socket()` is empty when weston is missing or did not start.
#include <sys/types.h>

#include <string>

namespace quorix::test {

class PrivateWaylandCompositor {
public:
    // Runs weston as this process's user; with `uid` and `gid` (where this process is root) as that
    // user instead, whose runtime folder it then is, as for a client started as that user.
    PrivateWaylandCompositor();
    PrivateWaylandCompositor(uid_t uid, gid_t gid);
    ~PrivateWaylandCompositor();
    PrivateWaylandCompositor(const PrivateWaylandCompositor&) = delete;
    PrivateWaylandCompositor& operator=(const PrivateWaylandCompositor&) = delete;

    static bool available();
    // The compositor's socket name (WAYLAND_DISPLAY) in runtimeDir(); empty when none runs.
    const std::string& socket() const { return socket_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& failure() const { return failure_; }
    // Everything weston logged so far, the protocol included.
    std::string log() const;
    // Points XDG_RUNTIME_DIR and WAYLAND_DISPLAY of this process at the compositor, unsets DISPLAY
    // (nothing then reaches an X server by mistake) and picks Qt's Wayland platform.
    void useInThisProcess() const;

private:
    void start(bool asUser, uid_t uid, gid_t gid);

    pid_t pid_ = -1;
    std::string runtimeDir_;
    std::string socket_;
    std::string logPath_;
    std::string failure_;
};

} // namespace quorix::test
