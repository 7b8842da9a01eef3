/*
 * Reads seconds from a replaceable source or, without one, from the system clock; a mutex guards
 * the source.
 */
#include "control/ControlClock.h"

#include <QDateTime>

#include <mutex>

namespace quorix::control {

namespace {
std::mutex clockMutex;
std::function<double()>& clockSource()
{
    static std::function<double()> source;
    return source;
}
} // namespace

double now()
{
    {
        std::lock_guard lock(clockMutex);
        // The source runs with the lock held, so it must not call now() or setClockForTesting
        // itself.
        if (clockSource())
            return clockSource()();
    }
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void setClockForTesting(std::function<double()> clock)
{
    std::lock_guard lock(clockMutex);
    clockSource() = std::move(clock);
}

} // namespace quorix::control
