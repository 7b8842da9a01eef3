/*
 * Carries signals from the handler to the Qt event loop. The handler writes the signal's number as
 * one byte into a socket pair, a QSocketNotifier sees the other end become readable, and
 * readSignal passes the number to onRequest_. The pair is global because a signal handler receives
 * no object.
 */
#include "platform/linux/TerminationSignals.h"

#include "base/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_fds[2] = {-1, -1};

void onSignal(int signal)
{
    // The handler calls nothing but write, which is async-signal-safe, and restores errno so that
    // the interrupted code does not see it change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &number, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onRequest, QObject* parent)
    : QObject(parent)
    , onRequest_(std::move(onRequest))
{
    if (g_fds[0] >= 0) {
        QX_LOGE("termination signals: handlers are installed already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        QX_LOGE("termination signals: no socket pair ({}); signals end the process at once", errno);
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // No notifier means that this object installed nothing; handlers set by another one stay in
    // place.
    if (!notifier_)
        return;
    // The default handlers come back before the descriptors close, so that onSignal cannot write
    // to a closed one.
    for (int s : kSignals)
        ::signal(s, SIG_DFL);
    delete notifier_;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

bool TerminationSignals::installed()
{
    return g_fds[0] >= 0;
}

void TerminationSignals::readSignal()
{
    unsigned char number = 0;
    // The socket is non-blocking, so the read fails once it is empty and ends the loop; each
    // queued byte gives its own call.
    while (::read(g_fds[1], &number, 1) == 1) {
        QX_LOGI("termination requested by signal {}", int(number));
        if (onRequest_)
            onRequest_(number);
    }
}

} // namespace quorix::platform
