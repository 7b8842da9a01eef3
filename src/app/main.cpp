// The client's entry: the application object, the component wiring, the two launch phases and the
// event loop.
#include "app/AppDelegate.h"
#include "app/ComponentWiring.h"
#include "base/AllocatorTuning.h"
#include "base/BuildInfo.h"

#include <QApplication>

// The version this executable reports (a build may give another, as the update tests do).
#ifndef QUORIX_APP_VERSION
#define QUORIX_APP_VERSION QUORIX_SHORT_VERSION
#endif

int main(int argc, char* argv[])
{
    quorix::tuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(QUORIX_BUNDLE_NAME));
    QApplication::setApplicationVersion(QStringLiteral(QUORIX_APP_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral(QUORIX_BUNDLE_ID));

    quorix::registerAppComponents();

    quorix::AppDelegate delegate;
    if (!delegate.applicationWillFinishLaunching()) {
        delegate.applicationWillTerminate();
        return 0;
    }
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
