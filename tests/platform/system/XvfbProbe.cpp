// A program that does what the client does with a private X server and then waits to be killed: at
// start it puts back what the cast record names (as the client's start does), then starts a virtual
// display on a private Xvfb, prints "display <number>" once the server is up, and sleeps.
#include "platform/api/CastRecord.h"
#include "platform/api/VirtualDisplayPlatform.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

using namespace quorix::platform;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const CastRecord::Contents found = CastRecord().putBack({});
    std::printf("put back %zu servers %lld files\n", found.xServers.size(), (long long)found.authorityFiles.size());
    std::fflush(stdout);
    const auto platform = xvfbVirtualDisplayPlatform();
    platform->registerReconfigurationCallback([](const DisplayChange& change) {
        if (change.flags & DisplayAdd) {
            std::printf("display %u\n", change.displayId);
            std::fflush(stdout);
        }
    });
    QString error;
    const auto display = platform->createDisplay({QStringLiteral("probe"), {1920, 1080}, 1, 2, 3}, &error);
    if (!display || !display->applySettings({0, {{640, 480, 60}}})) {
        std::printf("no display: %s\n", qPrintable(error));
        return 1;
    }
    for (;;)
        ::pause();
}
