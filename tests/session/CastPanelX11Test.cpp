// The casting panel's pause on a real X server with a window manager (a private Xvfb with openbox,
// both started here before the application connects): the pause minimises the window, the window
// manager takes it off the screen, and the session view is told to pause 0.3 s after that. The
// window manager's answer is real; the panel's delays run on a fake clock.
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "platform/testing/FakeTiming.h"
#include "PrivateDesktop.h"
#include "TestSupport.h"
#include "ui/session/CastViewController.h"
#include "ui/session/WindowMiniaturizeNotice.h"
#include "WidgetTestMain.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quorix {
namespace {

test::PrivateDesktop* desktop = nullptr;

class Operator : public CastOperator {
public:
    void cast_disConnectOperator() override {}
    void cast_pauseCastOperator() override { ++pauses; }
    void cast_stopCastOperator() override {}
    void cast_fullScreenOperator() override {}
    void cast_fileShareOperator() override {}
    void cast_byomBtnClickOperator() override {}
    int pauses = 0;
};

TEST(CastPanelX11, TheWindowManagersMinimiseLeadsToThePause300MsLater)
{
    if (desktop->display().empty())
        GTEST_SKIP() << "no X server";
    ASSERT_TRUE(desktop->windowManagerReady()) << "openbox did not start";
    using namespace std::chrono_literals;

    test::FakeTiming timing;
    auto device = std::make_shared<Device>();
    device->setMDevicename(QStringLiteral("Room 4"));
    DataManage::sharedDataManage().setCurConnectDevice(device);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvane"));
    auto* panel = new CastViewController(&window);
    Operator op;
    panel->setCastDelegate(&op);
    window.resize(panel->size());
    window.show();
    // The window manager maps the window when it gets the processor: seconds on a busy machine.
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 20000));

    bool miniaturized = false;
    NotificationCenter::defaultCenter().addObserver(notification::NSWindowDidMiniaturizeNotification, &op,
                                                    [&](const Notification&) { miniaturized = true; });
    panel->cast_pauseButton()->click();
    // Only the window manager moves now: the fake clock stands before the fallback's 1.5 s.
    ASSERT_TRUE(test::waitUntil([&] { return miniaturized; }, 5000)) << "the minimise was seen on the screen";
    NotificationCenter::defaultCenter().removeObserver(&op);
    EXPECT_FALSE(window.windowHandle()->isExposed()) << "the window manager took the window away";
    EXPECT_EQ(op.pauses, 0);

    timing.advance(std::chrono::milliseconds(CastViewController::kPauseAfterMiniaturizeMs) - 1ms);
    EXPECT_EQ(op.pauses, 0) << "0.3 s after the window has gone, not earlier";
    timing.advance(1ms);
    EXPECT_EQ(op.pauses, 1);
    timing.advance(std::chrono::milliseconds(CastViewController::kPauseFallbackMs) + 200ms);
    EXPECT_EQ(op.pauses, 1) << "not the fallback's pause as well";
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

} // namespace
} // namespace quorix

int main(int argc, char** argv)
{
    quorix::test::isolateFolders();
    quorix::test::PrivateDesktop d;
    quorix::desktop = &d;
    qputenv("QT_QPA_PLATFORM", d.display().empty() ? "offscreen" : "xcb");
    return quorix::test::runWidgetTests(argc, argv);
}
