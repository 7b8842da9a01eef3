#pragma once
// How a session's command socket paces its reconnect attempts to a receiver that refuses or cannot
// be reached: the gap before the next attempt starts at 0.5 s and doubles after each failed attempt
// up to 8 s; a connection that proved good (its owner decides when) puts it back to 0.5 s. It
// also decides what reaches the log: the first
// three failed attempts are logged in full, later ones with one line each, and a summary once a
// minute.
#include "base/Clock.h"

#include <algorithm>
#include <chrono>

namespace quorix {

class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstGap{500};
    static constexpr std::chrono::milliseconds kMaxGap{8000};
    static constexpr int kFullyLoggedAttempts = 3;
    static constexpr std::chrono::seconds kSummaryEvery{60};

    // An attempt failed at `now`: the gap to wait before the next one.
    std::chrono::milliseconds failed(Clock::TimePoint now)
    {
        if (failures_ == 0)
            lastSummary_ = now;
        ++failures_;
        ++sinceSummary_;
        const auto gap = gap_;
        gap_ = std::min(gap_ * 2, kMaxGap);
        return gap;
    }
    // A connection proved good: the next failure starts from the first gap again.
    void connected()
    {
        gap_ = kFirstGap;
        failures_ = 0;
        sinceSummary_ = 0;
    }

    // Failed attempts since the last connection.
    int failures() const { return failures_; }
    // True while attempts are still logged in full (up to the third failed one).
    bool logsInFull() const { return failures_ < kFullyLoggedAttempts; }
    // True when a summary is due at `now`, with the failed attempts since the last one; taking it
    // starts the next minute.
    bool takeSummary(Clock::TimePoint now, int* attempts)
    {
        if (failures_ == 0 || now - lastSummary_ < kSummaryEvery)
            return false;
        *attempts = sinceSummary_;
        sinceSummary_ = 0;
        lastSummary_ = now;
        return true;
    }

private:
    std::chrono::milliseconds gap_ = kFirstGap;
    Clock::TimePoint lastSummary_{};
    int failures_ = 0;
    int sinceSummary_ = 0;
};

} // namespace quorix
