// The client's windows on a Wayland desktop of the test's own (weston, headless), through Qt's
// Wayland platform: the window-layout checks of WindowLayoutTest.cpp run here too (this binary
// links them), and what only X11 has is not asked of an X server from here.
#include "PrivateWaylandCompositor.h"
#include "PrivateXServer.h"
#include "TestSupport.h"

#include "platform/api/ScreenWorkArea.h"
#include "ui/preview/HostPreviewWindowController.h"
#include "ui/preview/ProcessPreviewContext.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {
namespace {

// Started before the application connects, ended after it has gone.
std::unique_ptr<PrivateWaylandCompositor> compositor;
[[maybe_unused]] const bool kCompositor = setDisplayStarter([] {
    compositor = std::make_unique<PrivateWaylandCompositor>();
    if (compositor->socket().empty())
        return std::string();
    compositor->useInThisProcess();
    return compositor->socket();
});

TEST(WaylandWindows, RunOnTheCompositorThroughQtsWaylandPlatform)
{
    ASSERT_TRUE(compositor && !compositor->socket().empty()) << (compositor ? compositor->failure() : std::string());
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ASSERT_TRUE(QGuiApplication::primaryScreen());
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
}

TEST(WaylandWindows, ThePortraitPreviewAsksNoXServerForItsPanels)
{
    ASSERT_TRUE(compositor && !compositor->socket().empty()) << (compositor ? compositor->failure() : std::string());
    // An X server in reach whose work area keeps 120 pixels at the top, as XWayland's might.
    PrivateXServer x({1280, 800});
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
                                          QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                                          QStringLiteral("0, 120, 1280, 680")});
    ASSERT_TRUE(xprop.waitForFinished(10000) && xprop.exitCode() == 0);
    qputenv("DISPLAY", x.display().toLatin1());
    EXPECT_EQ(platform::menuBarHeight(), 120) << "the X server's work area is there to be read";

    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(VerticalHostPreviewWindowController::topPanelHeight(screen), 0);
    VerticalHostPreviewWindowController window(std::make_shared<ProcessPreviewContext>());
    EXPECT_EQ(window.size(), VerticalHostPreviewWindowController::portraitSize(screen->geometry().height(), 0));
    qunsetenv("DISPLAY");
}

} // namespace
} // namespace quorix::test
