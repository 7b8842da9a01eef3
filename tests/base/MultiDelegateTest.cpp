/*
 * Drives a delegate list that does not keep its listeners alive, so the tests hold the shared
 * pointers and decide when a listener dies. They add, move, remove or release listeners, then
 * compare the surviving names or the log the listeners wrote, which checks membership and order in
 * one string. Results of a relayed call and the behaviour of a list with nobody left in it are
 * covered as well. The last test relays on one thread while another changes the list.
 */
#include "base/MultiDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using quorix::MultiDelegateOC;

namespace {

struct Listener {
    virtual ~Listener() = default;
    virtual void frame(int n) = 0;
};
struct Counter {
    virtual ~Counter() = default;
    virtual int pending() = 0;
};

// With a null log, frame does nothing, so tests that only look at order need no string. A log that
// is passed in must outlive the listener, which keeps just the pointer.
struct Named : Listener {
    explicit Named(std::string n, std::string* log = nullptr) : name(std::move(n)), log(log) {}
    void frame(int n) override
    {
        if (log)
            *log += name + std::to_string(n);
    }
    std::string name;
    std::string* log;
};

// Counter is unrelated to Listener, so a static cast cannot lead from a Listener pointer to it. A
// relay of Counter calls has to find out at run time which delegates have that side.
struct CountingNamed : Named, Counter {
    CountingNamed(std::string n, int answer) : Named(std::move(n)), answer(answer) {}
    int pending() override { return answer; }
    int answer;
};

// The static_cast is valid only while each live delegate is a Named. A list holding another
// Listener type, such as Tally, must not be passed here.
std::string order(const MultiDelegateOC<Listener>& m)
{
    std::string s;
    for (const auto& d : m.liveDelegates())
        s += static_cast<Named*>(d.get())->name;
    return s;
}

} // namespace

TEST(MultiDelegate, AddingKeepsOneEntryAndAnchorsMove)
{
    MultiDelegateOC<Listener> m;
    auto a = std::make_shared<Named>("A"), b = std::make_shared<Named>("B"), c = std::make_shared<Named>("C");
    m.addDelegate(a);
    m.addDelegate(b);
    m.addDelegate(c);
    // A repeated add leaves the entry where it is. Moving it to the end would give "BCA".
    m.addDelegate(a);
    m.addDelegate(nullptr);
    EXPECT_EQ(order(m), "ABC");

    // A delegate that is already listed moves instead of being entered twice: C leaves "ABC" and
    // goes in front of A, giving "CAB".
    m.addDelegateBefore(c, a);
    EXPECT_EQ(order(m), "CAB");

    MultiDelegateOC<Listener> n;
    n.addDelegate(a);
    n.addDelegate(b);
    n.addDelegate(c);
    n.addDelegateAfter(a, c);
    EXPECT_EQ(order(n), "BCA");

    n.addDelegateAfter(a, a);  // after itself: unchanged
    n.addDelegateBefore(b, b); // before itself: unchanged
    EXPECT_EQ(order(n), "BCA");

    auto d = std::make_shared<Named>("D"), stranger = std::make_shared<Named>("X");
    n.addDelegateBefore(d, stranger); // anchor not in the list: appended
    EXPECT_EQ(order(n), "BCAD");
    // An unknown anchor appends only a new delegate. B is already listed, so it keeps its place
    // and does not go to the end.
    n.addDelegateAfter(b, stranger); // known delegate, unknown anchor: stays
    EXPECT_EQ(order(n), "BCAD");
    // Taking B out of "BCAD" leaves "CAD", and putting it in front of D gives "CABD".
    n.addDelegateBefore(b, d); // moved before D
    EXPECT_EQ(order(n), "CABD");

    n.removeDelegate(a);
    EXPECT_EQ(order(n), "CBD");
    EXPECT_EQ(n.findDelegateObjectByDelegate(b.get()), b);
    EXPECT_EQ(n.findDelegateObjectByDelegate(a.get()), nullptr);
    EXPECT_EQ(n.findDelegateObjectByDelegate(nullptr), nullptr);
    n.removeAllDelegates();
    EXPECT_EQ(order(n), "");
}

TEST(MultiDelegate, RelaysInOrderAndForgetsReleasedDelegates)
{
    std::string log;
    MultiDelegateOC<Listener> m;
    auto a = std::make_shared<Named>("A", &log);
    auto b = std::make_shared<Named>("B", &log);
    m.addDelegate(a);
    m.addDelegate(b);
    m.invoke(&Listener::frame, 1);
    EXPECT_EQ(log, "A1B1");

    // This was the only owner, so A is destroyed here while its entry is still in the list.
    a.reset(); // released without being removed
    log.clear();
    m.invoke(&Listener::frame, 2);
    EXPECT_EQ(log, "B2");
    EXPECT_EQ(m.delegates().size(), 2u); // the dead entry stays until asked
    // The relay skipped the dead entry without erasing it. Asking respondsTo is what drops it, so
    // the size goes from 2 to 1 and these checks must stay in this order.
    EXPECT_TRUE(m.respondsTo());
    EXPECT_EQ(m.delegates().size(), 1u);
}

TEST(MultiDelegate, ResultIsTheLastNonZeroAndOnlyImplementersAreAsked)
{
    MultiDelegateOC<Listener> m;
    auto z1 = std::make_shared<CountingNamed>("Z", 0);
    auto five = std::make_shared<CountingNamed>("F", 5);
    auto plain = std::make_shared<Named>("P");
    auto z2 = std::make_shared<CountingNamed>("Y", 0);
    m.addDelegate(z1);
    m.addDelegate(five);
    m.addDelegate(plain);
    m.addDelegate(z2);
    // The answers come as 0, 5 and 0, and P is passed over because it has no Counter side. The
    // closing 0 does not replace the 5.
    EXPECT_EQ(m.invoke(&Counter::pending), 5);
    EXPECT_TRUE(m.respondsTo<Counter>());
}

TEST(MultiDelegate, EmptyIsSilentUnlessToldOtherwise)
{
    MultiDelegateOC<Listener> m;
    EXPECT_FALSE(m.respondsTo());
    EXPECT_NO_THROW(m.invoke(&Listener::frame, 1));
    m.setSilentWhenEmpty(false);
    EXPECT_THROW(m.invoke(&Listener::frame, 1), quorix::UnrecognizedDelegateMessage);
    // The temporary shared pointer is gone at the end of this statement. The list then holds one
    // dead entry and still counts as empty, so the next call throws.
    m.addDelegate(std::make_shared<Named>("A")); // dies at once
    EXPECT_THROW(m.invoke(&Listener::frame, 1), quorix::UnrecognizedDelegateMessage);
}

TEST(MultiDelegate, OwnerRemovesOneDelegateAndKeepsTheRestInOrder)
{
    struct Stream : quorix::MultiDelegateOwner<Listener> {};
    Stream s;
    auto a = std::make_shared<Named>("A"), b = std::make_shared<Named>("B"), c = std::make_shared<Named>("C");
    s.addMultiDelegate(a);
    s.addMultiDelegate(b);
    s.addMultiDelegate(c);
    s.removeMultiDelegate(b);
    EXPECT_EQ(order(*s.multiDelegate()), "AC");
    auto other = std::make_shared<MultiDelegateOC<Listener>>();
    s.setMultiDelegate(other);
    EXPECT_EQ(s.multiDelegate(), other);
}

TEST(MultiDelegate, RelayFromAnotherThreadWhileTheListChanges)
{
    struct Tally : Listener {
        // Atomic because the relay thread increments it while the loop below reads it.
        std::atomic<int> n{0};
        void frame(int) override { ++n; }
    };
    MultiDelegateOC<Listener> m;
    auto keep = std::make_shared<Tally>();
    m.addDelegate(keep);
    std::atomic<bool> stop{false};
    std::thread relay([&] {
        while (!stop)
            m.invoke(&Listener::frame, 0);
    });
    // Runs at least 2000 rounds and then goes on until the kept listener has been called 100
    // times. Without the second condition the loop could end before the relay thread had started,
    // and nothing would have overlapped.
    for (int i = 0; i < 2000 || keep->n < 100; ++i) {
        auto t = std::make_shared<Tally>();
        m.addDelegate(t);
        m.removeDelegate(t);
    }
    // The flag must be set before the join, or the relay thread would never leave its loop.
    stop = true;
    relay.join();
    EXPECT_EQ(m.liveDelegates().size(), 1u);
}
