// The casting panel's pause on a real X server with a window manager (a private Xvfb with openbox,
// both started here before the application connects): the pause minimises the window, the window
// manager takes it off the screen, and the session view is told to pause 0.3 s after that.
#include "base/Notifications.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "TestSupport.h"
#include "ui/session/CastViewController.h"
#include "ui/session/WindowMiniaturizeNotice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorix {
namespace {

// A child process of the test's own, ended when this goes.
class Child {
public:
    bool start(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }
    ~Child()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

struct Desktop {
    Child xvfb;
    Child windowManager;
    std::string display; // empty when no X server could be started
    bool windowManagerReady = false;
};

Desktop* desktop = nullptr;

bool windowManagerReady();

// The process holding an X display number, as its lock file says.
pid_t lockHolder(int n)
{
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = -1;
    lock >> pid;
    return pid_t(pid);
}

// Xvfb on the first free display number from 330 up, then openbox on it. The socket alone does not
// tell whose server it is: a test starting at the same moment may have won the number.
void startDesktop(Desktop& d)
{
    for (int n = 330 + int(getpid() % 50); n < 600; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") || std::filesystem::exists(socket))
            continue;
        if (!d.xvfb.start({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}))
            return;
        for (int i = 0; i < 1000 && d.xvfb.running() && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!d.xvfb.running() || !std::filesystem::exists(socket) || lockHolder(n) != d.xvfb.pid())
            continue; // lost the race for this number
        d.display = ":" + std::to_string(n);
        setenv("DISPLAY", d.display.c_str(), 1);
        // Qt learns what the window manager supports when it connects: openbox must run by then.
        if (d.windowManager.start({"openbox", "--sm-disable"}))
            for (int i = 0; i < 100 && d.windowManager.running() && !windowManagerReady(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        d.windowManagerReady = d.windowManager.running() && windowManagerReady();
        return;
    }
}

// The window manager has taken the screen: it names its check window on the root window.
bool windowManagerReady()
{
    FILE* xprop = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!xprop)
        return false;
    char line[256] = {};
    const bool named = fgets(line, sizeof line, xprop) && std::string(line).find("window id") != std::string::npos;
    pclose(xprop);
    return named;
}

class Operator : public CastOperator {
public:
    void cast_disConnectOperator() override {}
    void cast_pauseCastOperator() override { pausedAtMs.push_back(clock.elapsed()); }
    void cast_stopCastOperator() override {}
    void cast_fullScreenOperator() override {}
    void cast_fileShareOperator() override {}
    void cast_byomBtnClickOperator() override {}
    QElapsedTimer clock;
    std::vector<qint64> pausedAtMs;
};

TEST(CastPanelX11, TheWindowManagersMinimiseLeadsToThePause300MsLater)
{
    if (desktop->display.empty())
        GTEST_SKIP() << "no X server";
    ASSERT_TRUE(desktop->windowManagerReady) << "openbox did not start";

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));

    qint64 miniaturizedAtMs = -1;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kWindowDidMiniaturize), &op,
                                                    [&](const Notification&) { miniaturizedAtMs = op.clock.elapsed(); });
    op.clock.start();
    panel->cast_pauseButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !op.pausedAtMs.empty(); }, 5000));
    NotificationCenter::defaultCenter().removeObserver(&op);

    EXPECT_FALSE(window.windowHandle()->isExposed()) << "the window manager took the window away";
    ASSERT_GE(miniaturizedAtMs, 0) << "the minimise was seen on the screen";
    EXPECT_LT(miniaturizedAtMs, CastViewController::kPauseFallbackMs) << "not the fallback's pause";
    EXPECT_GE(op.pausedAtMs.front() - miniaturizedAtMs, CastViewController::kPauseAfterMiniaturizeMs);
    test::waitUntil([] { return false; }, CastViewController::kPauseFallbackMs + 200);
    EXPECT_EQ(op.pausedAtMs.size(), 1u);
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

} // namespace
} // namespace quorix

int main(int argc, char** argv)
{
    quorix::test::isolateFolders();
    quorix::Desktop d;
    quorix::desktop = &d;
    startDesktop(d);
    qputenv("QT_QPA_PLATFORM", d.display.empty() ? "offscreen" : "xcb");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
