/*
 * Runs a headless weston as a forked child and cleans up after it. Both constructors end in
 * start(), which makes the runtime folder, forks, drops privileges in the child when asked, and
 * polls until the socket exists and the log shows the shell launching. The outcome is in the
 * fields: socket_ is filled on success, failure_ otherwise, and pid_ and runtimeDir_ tell the
 * destructor what there is to end and delete.
 */
#include "PrivateWaylandCompositor.h"

#include "EndsWithTest.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace quorix::test {

bool PrivateWaylandCompositor::available()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    // Empty PATH entries are skipped, so the current folder is not searched through them.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/weston").c_str(), X_OK) == 0)
            return true;
    return false;
}

PrivateWaylandCompositor::PrivateWaylandCompositor()
{
    start(false, 0, 0);
}

PrivateWaylandCompositor::PrivateWaylandCompositor(uid_t uid, gid_t gid)
{
    // Switching user needs root, and a uid of 0 needs no switch. In both other cases uid and gid
    // go unused and weston runs as the current user.
    start(::geteuid() == 0 && uid != 0, uid, gid);
}

void PrivateWaylandCompositor::start(bool asUser, uid_t uid, gid_t gid)
{
    if (!available()) {
        failure_ = "weston is not installed";
        return;
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/quorix-wayland-XXXXXX";
    if (!::mkdtemp(folder)) { // made 0700 by the user this process runs as
        failure_ = "no runtime folder";
        return;
    }
    // Set before the chown, so that the destructor removes the folder even when the chown fails.
    runtimeDir_ = folder;
    if (asUser && ::chown(folder, uid, gid) != 0) {
        failure_ = "the runtime folder cannot be given to the user";
        return;
    }
    logPath_ = runtimeDir_ + "/weston.log";
    const std::string name = "wayland-quorix-" + std::to_string(::getpid());
    std::vector<std::string> args {"weston",
                                   "--backend=headless-backend.so",
                                   "--socket=" + name,
                                   "--width=1280",
                                   "--height=800",
                                   "--idle-time=0",
                                   "--no-config",
                                   "--log=" + logPath_,
                                   "--logger-scopes=log,proto"};
    // These pointers lead into the strings of args, which must not change until the exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork: in the child, getpid() would give the child's own number.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        endWithParent(parent);
        // The user's own compositor: no other groups, no way back to root.
        if (asUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            _exit(126);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DISPLAY");
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stream buffers
        // copied from the parent.
        _exit(127);
    }
    if (pid_ < 0) {
        failure_ = "fork failed";
        return;
    }
    // Up once its socket is there and its shell has started.
    const std::string socketPath = runtimeDir_ + "/" + name;
    for (int i = 0; i < 500; ++i) {
        // waitpid gives 0 while weston runs. Any other result means it is gone, and pid_ goes back
        // to -1 so that the destructor does not signal a number that may since belong to another
        // process.
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            failure_ = "weston ended at its start:\n" + log();
            return;
        }
        if (std::filesystem::exists(socketPath) && log().find("launching '") != std::string::npos) {
            socket_ = name;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ is kept here, so the destructor still ends the weston that was too slow.
    failure_ = "weston made no socket in 5 s";
}

PrivateWaylandCompositor::~PrivateWaylandCompositor()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) {
        // With an error code remove_all reports failure without throwing, as a destructor needs.
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

std::string PrivateWaylandCompositor::log() const
{
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void PrivateWaylandCompositor::useInThisProcess() const
{
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");
}

} // namespace quorix::test
