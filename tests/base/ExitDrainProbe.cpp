// A program of its own, since each test binary's application object lives until its end: queues a
// task on a shared queue that holds on until the application object has begun to go, and prints
// what the task saw then.
#include "base/Dispatch.h"
#include "model/QuorixGlobal.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> sawApplication {-1};
std::atomic<bool> applicationGoing {false};
}

int main(int argc, char** argv)
{
    {
        QCoreApplication app(argc, argv);
        quorix::QuorixGlobal::createPingQueue();
        quorix::QuorixGlobal::getPingQueue()->async([] {
            applicationGoing.wait(false);
            sawApplication = QCoreApplication::instance() != nullptr;
        });
        // Post routines run newest first: this one, as the application object's destructor
        // begins, before the queues are drained.
        qAddPostRoutine([] {
            applicationGoing = true;
            applicationGoing.notify_all();
        });
    }
    std::printf("task %s\n", sawApplication == 1 ? "ran with the application" : sawApplication == 0 ? "ran late" : "never ran");
    std::fflush(stdout);
    return 0;
}
