// Entry point of every test binary: fresh per-run folders for settings, caches, logs and data,
// then a Qt application object (offscreen for widget tests, unless the binary starts an X server of
// its own), then GoogleTest with the skip policy.
#include "SkipPolicy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifdef QUORIX_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    quorix::test::isolateFolders();
    // The tests run on X servers of their own: the Wayland session of whoever runs them must not
    // send the screen capture down the desktop portal's road.
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
#ifdef QUORIX_TEST_GUI
    if (const auto& start = quorix::test::displayStarter()) {
        const std::string display = start();
        if (display.rfind("wayland", 0) == 0) {
            // A compositor of the test's own: the starter has pointed this process at it.
        } else {
            if (!display.empty())
                qputenv("DISPLAY", display.c_str());
            qputenv("QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb");
        }
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    TestApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const auto& skips = quorix::test::SkipPolicy::install();
    return skips.exitCode(RUN_ALL_TESTS());
}
