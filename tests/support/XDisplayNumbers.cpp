#include "XDisplayNumbers.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorix::test {
namespace {

constexpr int kFirst = 1000;
constexpr int kLast = 5999; // the stand-in servers of the cast record's tests sit from 6000 up
constexpr int kTries = 200;

std::string lockFile(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
std::string socketFile(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

// The process holding display `n`'s lock file, or -1.
pid_t lockHolder(int n)
{
    std::ifstream lock(lockFile(n));
    long pid = -1;
    lock >> pid;
    return pid_t(pid);
}

} // namespace

std::vector<int> displayCandidates()
{
    const int span = kLast - kFirst + 1;
    const int start = int((::getpid() * 37L) % span);
    std::vector<int> numbers;
    for (int i = 0; i < kTries; ++i)
        numbers.push_back(kFirst + (start + i) % span);
    return numbers;
}

bool displayLooksFree(int n)
{
    return !std::filesystem::exists(lockFile(n)) && !std::filesystem::exists(socketFile(n));
}

bool waitForServerOn(int n, pid_t pid, const std::function<bool()>& running, int limitMs)
{
    // The server makes its socket once it accepts connections; the lock comes before it. A bounded
    // wait on the server's own files: there is nothing else to be told by.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (running() && !std::filesystem::exists(socketFile(n)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running() && std::filesystem::exists(socketFile(n)) && lockHolder(n) == pid;
}

} // namespace quorix::test
