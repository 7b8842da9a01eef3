// A client that crashes mid-cast: adds the extended display through the client's own virtual
// display manager (a monitor of $DISPLAY, written into the cast record), gives it the mode named by
// the first argument, says "ready" and waits to be killed.
#include "cast/video/QXVirtualDisplayManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t mode = argc > 1 ? std::size_t(std::atoi(argv[1])) : 0;
    auto& manager = quorix::QXVirtualDisplayManager::sharedManager();
    manager.setVirtualDisplayMode(mode);
    manager.createVirtualDisplayAsync(true, 5.0, [](bool ok, std::optional<quorix::QXVirtualDisplayError>) {
        std::puts(ok ? "ready" : "failed");
        std::fflush(stdout);
        if (!ok)
            QCoreApplication::exit(1);
    });
    return app.exec();
}
