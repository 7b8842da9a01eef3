// A program of its own, since each test binary's application object lives until its end: queues a
// slow task on a shared queue, lets the application object go, and prints what the task saw.
#include "base/Dispatch.h"
#include "model/QuorixGlobal.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {
std::atomic<int> sawApplication {-1};
}

int main(int argc, char** argv)
{
    {
        QCoreApplication app(argc, argv);
        quorix::QuorixGlobal::createPingQueue();
        quorix::QuorixGlobal::getPingQueue()->async([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sawApplication = QCoreApplication::instance() != nullptr;
        });
    }
    std::printf("task %s\n", sawApplication == 1 ? "ran with the application" : sawApplication == 0 ? "ran late" : "never ran");
    std::fflush(stdout);
    return 0;
}
