#pragma once
// Where time-driven logic reads the time. The system clock in the client; a fake one in tests, which
// advance it instead of waiting (platform/testing/FakeTiming.h).
#include <chrono>

class QDateTime;

namespace quorix {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time, for intervals and time-outs.
    virtual TimePoint now() const = 0;
    // Wall-clock seconds since 1970, for what is stamped or compared with the receiver's times.
    virtual double secondsSince1970() const = 0;

    // secondsSince1970() as a local date and time, for names stamped with the time.
    QDateTime localDateTime() const;

    // Seconds elapsed on this clock since `then`.
    double secondsSince(TimePoint then) const { return std::chrono::duration<double>(now() - then).count(); }

    static Clock& system();
};

} // namespace quorix
