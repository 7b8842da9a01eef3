#include "base/Dispatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using quorix::SerialQueue;

TEST(SerialQueue, RunsTasksInOrderOnOneThreadAndDrainsOnDestruction)
{
    std::vector<int> order;
    std::thread::id worker;
    {
        SerialQueue q("com.QuorixPub.PingQueue");
        EXPECT_EQ(q.label(), "com.QuorixPub.PingQueue");
        for (int i = 0; i < 100; ++i)
            q.async([&, i] {
                if (i == 0)
                    worker = std::this_thread::get_id();
                EXPECT_EQ(std::this_thread::get_id(), worker);
                order.push_back(i);
            });
        bool inside = false;
        q.sync([&] { inside = q.isCurrent(); q.sync([] {}); /* nested sync runs in place */ });
        EXPECT_TRUE(inside);
        q.async([] {});
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(Dispatch, MainQueueRunsOnTheApplicationThread)
{
    std::atomic<bool> ran{false};
    SerialQueue q("worker");
    q.async([&] {
        quorix::dispatchMain([&] { ran = quorix::isMainThread(); });
    });
    EXPECT_TRUE(quorix::test::waitUntil([&] { return ran.load(); }));
}

// What a thread wrote before posting is there, without a lock of its own, when the task runs on the
// main thread, and one thread's tasks run in the order posted (under ThreadSanitizer, scripts/tsan.sh,
// this also holds the main runner to stating its hand-over through Qt's queue).
TEST(Dispatch, TasksFromAThreadSeeWhatItWroteAndRunInOrder)
{
    constexpr int kTasks = 200;
    std::vector<std::string> written(kTasks);
    std::vector<std::string> seen;
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i) {
            written[size_t(i)] = "line " + std::to_string(i);
            quorix::dispatchMain([&, i] { seen.push_back(written[size_t(i)]); });
        }
    });
    // Joined only afterwards: the posts are the only link between the two threads.
    const bool all = quorix::test::waitUntil([&] { return seen.size() == size_t(kTasks); });
    poster.join();
    ASSERT_TRUE(all);
    for (int i = 0; i < kTasks; ++i)
        EXPECT_EQ(seen[size_t(i)], "line " + std::to_string(i));
}
