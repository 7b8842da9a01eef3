#include "PrivateDesktop.h"
#include "EndsWithTest.h"
#include "XDisplayNumbers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quorix::test {
namespace {

// The window manager has taken the screen: it names its check window on the root window.
bool windowManagerNamed()
{
    FILE* xprop = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!xprop)
        return false;
    char line[256] = {};
    const bool named = fgets(line, sizeof line, xprop) && std::string(line).find("window id") != std::string::npos;
    pclose(xprop);
    return named;
}

} // namespace

bool PrivateDesktop::Child::start(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        endWithParent(parent);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid_ > 0;
}

bool PrivateDesktop::Child::running() const
{
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void PrivateDesktop::Child::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // A child given SIGTERM ends within moments; wait for it at most 3 s, then kill it.
    for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PrivateDesktop::PrivateDesktop()
{
    for (int n : displayCandidates()) {
        if (!displayLooksFree(n))
            continue;
        if (!xvfb_.start({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}))
            return;
        if (!waitForServerOn(n, xvfb_.pid(), [this] { return xvfb_.running(); })) {
            xvfb_.stop();
            continue; // lost the race for this number
        }
        display_ = ":" + std::to_string(n);
        setenv("DISPLAY", display_.c_str(), 1);
        // openbox names its check window once it manages the screen: wait for that at most 10 s.
        if (windowManager_.start({"openbox", "--sm-disable"}))
            for (int i = 0; i < 100 && windowManager_.running() && !windowManagerNamed(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        windowManagerReady_ = windowManager_.running() && windowManagerNamed();
        return;
    }
}

PrivateDesktop::~PrivateDesktop()
{
    windowManager_.stop();
    xvfb_.stop();
}

} // namespace quorix::test
