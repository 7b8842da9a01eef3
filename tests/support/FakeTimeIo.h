#pragma once
// For tests whose protocol timers run on a fake clock while their sockets do real I/O (on loopback
// or in a network namespace): protocol time moves only when the test advances it, and these helpers
// give the real I/O the wall time it needs in between, always bounded. Each pass runs the Qt event
// loop (where sockets deliver) and then whatever the fake runner has due.
#include "platform/testing/FakeTiming.h"

#include <chrono>
#include <functional>

namespace quorix::test {

// Pumps until `done` holds; false when `bound` of wall time passed first.
bool pumpUntil(FakeTiming& timing, const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

// Pumps until the I/O in flight has landed: nothing was delivered for `quiet` of wall time (or
// `bound` passed). For checks that something did NOT happen; wait for what must happen with
// pumpUntil instead.
void settle(FakeTiming& timing, std::chrono::milliseconds quiet = std::chrono::milliseconds(30),
            std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

// Pumps until nothing moves: a pass in which the event loop delivered nothing and the fake runner
// had nothing due. Takes no wall time; for tests whose sockets are all on the in-memory network of
// the fake runner (platform/testing/FakeSockets.h) and whose peers answer from the event loop, where
// nothing arrives later by itself.
void drain(FakeTiming& timing);

// Advances the fake clock by `by` in steps of `step`, settling the I/O after each step, so that
// what one timer wrote is answered before the next one falls due.
void advanceWithIo(FakeTiming& timing, std::chrono::nanoseconds by,
                   std::chrono::nanoseconds step = std::chrono::milliseconds(1000));

} // namespace quorix::test
