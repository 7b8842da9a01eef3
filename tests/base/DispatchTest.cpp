#include "base/Dispatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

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
