#pragma once
// Keeps a stream of like log lines (every read of a chatty peer, say) from flooding the log: the
// first line is written, the ones in the 10 s after it are only counted, and the first one after
// that is written again, with the count of those left out.
#include "base/Clock.h"

#include <chrono>
#include <optional>
#include <utility>

namespace quorix {

class LogLimit {
public:
    static constexpr std::chrono::seconds kEvery{10};

    // True when the line due at `now` is to be written; *leftOut is then the number of lines left
    // out since the last one written.
    bool allow(Clock::TimePoint now, int* leftOut)
    {
        if (last_ && now - *last_ < kEvery) {
            ++leftOut_;
            return false;
        }
        last_ = now;
        *leftOut = std::exchange(leftOut_, 0);
        return true;
    }
    void reset()
    {
        last_.reset();
        leftOut_ = 0;
    }

private:
    std::optional<Clock::TimePoint> last_;
    int leftOut_ = 0;
};

} // namespace quorix
