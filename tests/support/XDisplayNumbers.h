#pragma once
// Display numbers for the tests' own X servers.
//
// A server told to take the first free number itself (-displayfd without a number) takes no lock
// file and counts a number as free when it can bind that number's abstract socket, which belongs to
// the network namespace: started from a test inside a namespace of its own, it takes :0, :1 ... even
// while other tests' servers hold them, and replaces their socket files in /tmp/.X11-unix, the only
// way a client in yet another namespace reaches them. So the tests start each server on a number of
// their own, where the server honours the lock files, from a range apart for each test process and
// above the low numbers the client's virtual displays take.
#include <sys/types.h>

#include <functional>
#include <vector>

namespace quorix::test {

// The numbers this process tries, in order.
std::vector<int> displayCandidates();

// Neither a lock file nor a socket file names display `n`.
bool displayLooksFree(int n);

// Waits until the server `pid`, started on display `n`, accepts connections and holds the number's
// lock (at most `limitMs`). False when it ended first or the lock is another's (a test starting at
// the same moment won the number): try the next one.
bool waitForServerOn(int n, pid_t pid, const std::function<bool()>& running, int limitMs = 10000);

} // namespace quorix::test
