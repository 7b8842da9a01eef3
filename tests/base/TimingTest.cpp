#include "base/Dispatch.h"
#include "base/TaskRunner.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quorix {
namespace {

TEST(FakeTiming, TasksRunInDueOrderThenPostingOrderAsTheClockAdvances)
{
    test::FakeTiming timing;
    std::string ran;
    TaskRunner& runner = Timing::main().runner();
    runner.postDelayed(20ms, [&] { ran += "c"; });
    runner.postDelayed(10ms, [&] { ran += "a"; });
    runner.postDelayed(10ms, [&] { ran += "b"; });
    runner.post([&] { ran += "0"; });

    timing.advance(9ms);
    EXPECT_EQ(ran, "0");
    timing.advance(1ms);
    EXPECT_EQ(ran, "0ab");
    timing.advance(100ms);
    EXPECT_EQ(ran, "0abc");
    EXPECT_EQ(timing.runner().pendingCount(), 0u);
}

TEST(FakeTiming, ATaskSeesTheClockAtItsDueTime)
{
    test::FakeTiming timing;
    const Clock::TimePoint start = timing.clock().now();
    double seenAt = -1;
    Timing::main().runner().postDelayed(1500ms, [&] { seenAt = Timing::main().clock().secondsSince(start); });
    timing.advance(10s);
    EXPECT_DOUBLE_EQ(seenAt, 1.5);
    EXPECT_DOUBLE_EQ(timing.clock().secondsSince(start), 10.0);
}

TEST(Timer, OneShotRepeatingRestartAndStopFromInsideItsOwnTask)
{
    test::FakeTiming timing;
    int oneShot = 0;
    Timer once;
    once.start(100ms, [&] { ++oneShot; });
    timing.advance(50ms);
    once.start(100ms, [&] { oneShot += 10; }); // a restart replaces what was pending
    timing.advance(1s);
    EXPECT_EQ(oneShot, 10);
    EXPECT_FALSE(once.isActive());

    int ticks = 0;
    Timer repeating;
    repeating.startRepeating(1s, [&] {
        if (++ticks == 3)
            repeating.stop();
    });
    timing.advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(repeating.isActive());

    int afterGone = 0;
    {
        Timer gone;
        gone.start(10ms, [&] { ++afterGone; });
    }
    timing.advance(1s);
    EXPECT_EQ(afterGone, 0);
}

TEST(SerialQueue, DelayedTasksRunInDueOrderOnTheQueue)
{
    SerialQueue queue(QStringLiteral("com.quorix.test.delayed"));
    std::vector<int> order;
    std::promise<void> done;
    queue.postDelayed(60ms, [&] {
        order.push_back(3);
        done.set_value();
    });
    queue.postDelayed(20ms, [&] { order.push_back(2); });
    queue.post([&] { order.push_back(1); });
    // Bounded wait on a real thread for the queue's own timed wake-ups.
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, TheLastOwnerLettingGoInsideTheQueuesOwnTaskEndsItWithoutJoiningItself)
{
    // The direct-cast socket's case: its delegate queue's last reference goes inside one of the
    // queue's own callbacks. Joining there would abort the process.
    auto queue = std::make_shared<SerialQueue>(QStringLiteral("com.quorix.test.self"));
    std::promise<void> later, released;
    std::atomic<bool> ranAfter{false};
    queue->post([&, q = queue]() mutable {
        q->post([&] {
            ranAfter = true;
            later.set_value();
        });
        q.reset(); // not the last one yet: the test still holds it
    });
    auto* raw = queue.get();
    raw->post([&] {
        queue.reset(); // the last reference goes on the queue's own thread
        released.set_value();
    });
    // Both ends are waited for, whatever order the queue ran them in; the bound is reached only
    // when the queue hangs.
    ASSERT_EQ(released.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(queue, nullptr);
}

} // namespace
} // namespace quorix
