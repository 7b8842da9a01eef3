/*
 * Supplies the real clock, steady for intervals and system for wall time, and turns wall seconds
 * into a local date.
 */
#include "base/Clock.h"

#include <QDateTime>

#include <cmath>

namespace quorix {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    double secondsSince1970() const override
    {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

QDateTime Clock::localDateTime() const
{
    // Rounds down to whole milliseconds: 12.3459 s becomes 12345.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(secondsSince1970() * 1000.0)));
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace quorix
