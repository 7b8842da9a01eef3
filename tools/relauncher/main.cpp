// The relaunch tool of the update. The client starts it (from a copy in its cache folder) with six
// arguments and quits:
//
//   quorix-relauncher <install> <install to relaunch> <client pid> <update folder> <relaunch 0|1> <show ui 0|1>
//
// It waits for the client to end, swaps the install folder for the new version found in the update
// folder, and starts the client of the install. Both must be release folders (InstallSwap.h): a
// folder without the release manifest, or holding what it does not list, is never swapped or
// removed. When the swap fails or is refused the old install stays, the reason is noted for the
// next start, and that (old) client is started.
#include "InstallSwap.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorix::relauncher;

namespace {

constexpr int kWaitSeconds = 120;

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for the process to end: on its pidfd where the kernel has them, else by asking.
bool waitForExit(pid_t pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kWaitSeconds * 1000);
        ::close(fd);
        return r > 0;
    }
    if (errno == ESRCH)
        return true;
#endif
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

[[noreturn]] void startClient(const fs::path& install)
{
    const std::string client = (install / "bin" / "quorix").string();
    char* const argv[] = {const_cast<char*>(client.c_str()), nullptr};
    ::execv(client.c_str(), argv);
    std::fprintf(stderr, "quorix-relauncher: cannot start %s: %s\n", client.c_str(), std::strerror(errno));
    std::_Exit(3);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: quorix-relauncher <install> <install to relaunch> <pid> <update folder> <relaunch> <show ui>\n");
        return 2;
    }
    const fs::path install = argv[1];
    const fs::path relaunchPath = argv[2];
    char* end = nullptr;
    const long pid = std::strtol(argv[3], &end, 10);
    const fs::path updateFolder = argv[4];
    const bool relaunch = std::string(argv[5]) == "1";
    if (!end || *end || pid <= 0 || !install.is_absolute()) {
        std::fprintf(stderr, "quorix-relauncher: bad arguments\n");
        return 2;
    }

    if (!waitForExit(pid_t(pid))) {
        writeFailureNote("the running client did not end within " + std::to_string(kWaitSeconds) + " s");
        return 1;
    }

    std::string why;
    const fs::path newTree = findNewInstall(updateFolder, &why);
    SwapResult result;
    if (newTree.empty())
        result = {false, "the update folder holds no new version: " + why};
    else
        result = swapInstall(install, newTree);
    if (!result.swapped) {
        std::fprintf(stderr, "quorix-relauncher: %s\n", result.reason.c_str());
        writeFailureNote(result.reason);
    } else if (!result.reason.empty()) {
        std::fprintf(stderr, "quorix-relauncher: the new version is in place; %s\n", result.reason.c_str());
    }
    clearUpdateFolder(updateFolder);
    if (relaunch)
        startClient(relaunchPath);
    return result.swapped ? 0 : 1;
}
