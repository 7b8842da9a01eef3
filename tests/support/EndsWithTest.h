#pragma once
// Servers and programs a test starts (X servers, the sound daemon, the simulator, the client under
// test) end with the test, also when ctest kills it at its time-out: the child asks the kernel for
// SIGTERM when the test process goes, so none of them lingers to hold a display, a port or a CPU.
#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace quorix::test {

// In the child between fork and exec: only async-signal-safe calls here.
inline void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) // the test ended before the request took hold
        ::_exit(127);
}

inline void endsWithTest(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { endWithParent(parent); });
}

// Ends a child the test started: SIGTERM, then SIGKILL if it is still there after `graceMs`.
inline void endChild(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace quorix::test
