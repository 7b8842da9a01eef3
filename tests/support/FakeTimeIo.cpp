#include "FakeTimeIo.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <thread>

namespace quorix::test {
namespace {

// Counts the events the application object receives: the main runner's posted tasks, and with
// them every socket delivery, arrive that way.
class DeliveryCounter : public QObject {
public:
    DeliveryCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCounter() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent*) override
    {
        ++count;
        return false;
    }
    quint64 count = 0;
};

// One pass; true when anything ran.
bool pumpOnce(FakeTiming& timing, DeliveryCounter& deliveries)
{
    const quint64 before = deliveries.count;
    bool busy = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
    busy = busy || deliveries.count != before;
    if (timing.runner().nextDelay() == std::chrono::nanoseconds(0)) {
        timing.runUntilIdle();
        busy = true;
    }
    return busy;
}

} // namespace

bool pumpUntil(FakeTiming& timing, const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    DeliveryCounter deliveries;
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() >= bound.count())
            return done();
        if (!pumpOnce(timing, deliveries))
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the socket thread's turn
    }
    return true;
}

void settle(FakeTiming& timing, std::chrono::milliseconds quiet, std::chrono::milliseconds bound)
{
    DeliveryCounter deliveries;
    QElapsedTimer wall, idle;
    wall.start();
    idle.start();
    while (wall.elapsed() < bound.count() && idle.elapsed() < quiet.count()) {
        if (pumpOnce(timing, deliveries))
            idle.restart();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the socket thread's turn
    }
}

void drain(FakeTiming& timing)
{
    DeliveryCounter deliveries;
    // Bounded for a task that keeps posting itself: a test that never settles fails its checks.
    for (int pass = 0; pass < 100000 && pumpOnce(timing, deliveries); ++pass) {
    }
}

void advanceWithIo(FakeTiming& timing, std::chrono::nanoseconds by, std::chrono::nanoseconds step)
{
    settle(timing);
    while (by.count() > 0) {
        const auto now = std::min(by, step);
        timing.advance(now);
        by -= now;
        settle(timing);
    }
}

} // namespace quorix::test
