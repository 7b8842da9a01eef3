// Start-up and quit of the application delegate, in process on the offscreen platform, with
// stand-ins for the parts that other libraries provide.
#include "app/AppDelegate.h"
#include "base/Dispatch.h"
#include "base/ExitFlush.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "LogCapture.h"
#include "model/AppComponents.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "platform/api/AsyncSocket.h"
#include "platform/api/SocketFactory.h"
#include "TestSupport.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/shell/ApplicationMenus.h"

#include <QCoreApplication>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace quorix;

namespace {

// What the stand-in parts saw, in order.
struct Journal {
    QStringList calls;
};

// Lends out two widgets it owns as members. Only deviceListView() writes to the journal, so
// fetching the search view leaves no entry in the expected lists.
class FakeDeviceViews : public DeviceViews {
public:
    explicit FakeDeviceViews(Journal* journal)
        : journal_(journal)
    {
        list_.setObjectName("deviceListView");
        search_.setObjectName("searchView");
        search_.setFocusPolicy(Qt::StrongFocus);
    }
    ~FakeDeviceViews() override
    {
        // The widgets are members, so a parent widget must never delete them. They leave whatever
        // parent they were given here, which means this object has to go before that parent does.
        list_.setParent(nullptr);
        search_.setParent(nullptr);
    }
    QWidget* deviceListView() override
    {
        journal_->calls << "deviceListView";
        return &list_;
    }
    QWidget* searchView() override { return &search_; }
    void ssidDidChange(const QString&) override {}

private:
    Journal* journal_;
    QWidget list_;
    QWidget search_;
};

// Notes both calls, so a test can see that the remembered format is cleared before the service
// starts; the start always reports success.
class FakeReceiver : public ReceiverService {
public:
    explicit FakeReceiver(Journal* journal)
        : journal_(journal)
    {
    }
    void clearRememberedAudioFormat() override { journal_->calls << "clearRememberedAudioFormat"; }
    bool startAirPlayRaopServicePack() override
    {
        journal_->calls << "startAirPlayRaopServicePack";
        return true;
    }

private:
    Journal* journal_;
};

class FakeCameraBridge : public CameraBridge {};

// Runs a real AppDelegate against process-wide state: the component table, QuorixGlobal, the user
// defaults and the exit flush. A test registers parts if it wants them, sets its preconditions,
// then calls launch(); the journal and the captured log show what happened.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set for each test, because the location test raises it to 14.0 and does not put it back.
        qputenv("QUORIX_EMULATED_MACOS", "13.0");
        appComponents() = AppComponents{};
        ExitFlush::clearForTesting();
        QuorixGlobal::resetForTesting();
        // These stored values decide whether a launch counts as a first installation, so leftovers
        // of an earlier test would change the path taken.
        for (const char* key : {"QuorixFirstTimeInstallPkg", "QuorixClientFirstTimeInstall", "QuorixMacClientName",
                                "QuorixMacClientAutoAccept", "rsAskFirstTime", "axAskFirstTime", "kKeepScreenRatioKey"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }
    void TearDown() override
    {
        // The delegate goes first: journal_ and camera_ are declared after it and would otherwise
        // be destroyed before it, while its parts still point to them.
        delegate_.reset();
        // The registered functions capture this fixture and must not outlive it.
        appComponents() = AppComponents{};
        ExitFlush::clearForTesting();
        QuorixGlobal::resetForTesting();
    }

    // Must run before launch(), which is when start-up looks for the parts. Without this call the
    // table stays empty and the delegate meets absent parts.
    void registerParts()
    {
        appComponents().makeDeviceViews = [this] { return std::make_unique<FakeDeviceViews>(&journal_); };
        appComponents().showClientNameWindowAtFirstLaunch = [this](QWidget* window) {
            // delegate_ is read when the function runs, not when it is registered, so it has to be
            // assigned before start-up reaches this step.
            journal_.calls << (window == delegate_->window() ? "clientNameOverMainWindow" : "clientNameElsewhere");
        };
        appComponents().makeReceiverService = [this] { return std::make_unique<FakeReceiver>(&journal_); };
        appComponents().cameraBridgeInstance = [this] {
            journal_.calls << "cameraBridge";
            // The fixture keeps ownership; the delegate gets a plain pointer.
            return &camera_;
        };
        appComponents().setOutputDeviceId = [this](uint32_t id) {
            journal_.calls << QStringLiteral("setOutputDeviceId %1").arg(id);
            // Read at each call, so a test can still make the switch fail after registering the
            // parts.
            return outputSwitchWorks_;
        };
    }

    void launch()
    {
        delegate_ = std::make_unique<AppDelegate>();
        // A failed assertion leaves launch() only, not the calling test;
        // applicationDidFinishLaunching() is then skipped.
        ASSERT_TRUE(delegate_->applicationWillFinishLaunching());
        delegate_->applicationDidFinishLaunching();
    }

    // Counts "stopBeforeAppWillExit" and notes it in the journal.
    int watchStop()
    {
        // The notification centre is shared by the whole process and the observer captures this
        // fixture, so each test that calls watchStop() removes it again before it ends.
        NotificationCenter::defaultCenter().addObserver(notification::stopBeforeAppWillExit, this,
                                                        [this](const Notification&) {
                                                            ++stops_;
                                                            journal_.calls << "stopBeforeAppWillExit";
                                                        });
        return 0;
    }

    test::LogCapture log_;
    std::unique_ptr<AppDelegate> delegate_;
    Journal journal_;
    FakeCameraBridge camera_;
    bool outputSwitchWorks_ = true;
    int stops_ = 0;
};

TEST_F(AppDelegateTest, StartUpRunsEveryStepWithTheProvidedParts)
{
    registerParts();
    launch();
    MainWindow* window = delegate_->window();
    ASSERT_NE(window, nullptr);

    // Window, views and the shared state.
    EXPECT_EQ(window->windowTitle(), "Orvane");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->contentView()->objectName(), "searchView");
    EXPECT_EQ(QuorixGlobal::getSearchView(), window->contentView());
    EXPECT_EQ(QuorixGlobal::getOnlyWindow(), window);
    EXPECT_TRUE(QuorixGlobal::getIsFirstSearchDevice());
    EXPECT_FALSE(QuorixGlobal::getIsConnectByIp());
    EXPECT_FALSE(QuorixGlobal::getIsConnectByPin());
    ASSERT_NE(QuorixGlobal::getHistoryQueue(), nullptr);
    ASSERT_NE(QuorixGlobal::getPingQueue(), nullptr);
    ASSERT_NE(QuorixGlobal::getCaptureQueue(), nullptr);
    // The brand depends on the machine running the test, so each of the three possible texts is
    // accepted.
    EXPECT_TRUE(QStringList({"Apple", "Intel", "unknow"}).contains(QuorixGlobal::getMacCpuChipBrand()));
    EXPECT_FALSE(QuorixGlobal::getLanguage().isEmpty());
    EXPECT_NE(delegate_->menus()->statusItem(), nullptr);

    // The parts, in start-up's order: the device list loads before the client-name window, the
    // receiver's sound format is cleared before it starts, and the camera bridge comes last.
    EXPECT_EQ(journal_.calls, QStringList({"deviceListView", "clientNameOverMainWindow", "clearRememberedAudioFormat",
                                           "startAirPlayRaopServicePack", "cameraBridge"}));

    // First-install values and registered defaults.
    UserDefaults& d = UserDefaults::standard();
    // SetUp removed these keys and no client name is stored, so this launch takes the
    // first-installation path.
    EXPECT_EQ(d.string("QuorixFirstTimeInstallPkg"), "NotFirstTimeInstallPkg");
    EXPECT_EQ(d.string("QuorixClientFirstTimeInstall"), "isFirstTimeInstall");
    EXPECT_EQ(d.string("QuorixMacClientAutoAccept"), "true");
    EXPECT_EQ(d.integer("kKeepScreenRatioKey"), 1);
    EXPECT_EQ(d.integer("rsAskFirstTime"), 1);
    EXPECT_EQ(d.integer("axAskFirstTime"), 1);

    // Observers of the delegate's five notifications.
    for (const char* name : {"castRequestSetChange", "maintainAspectRatioSetChange", "app_popUpdateDialog",
                             "app_QuorixStartUpdate", "TerminateSelfForUpdate"})
        EXPECT_GE(NotificationCenter::defaultCenter().observerCount(QString::fromLatin1(name)), 1) << name;

    EXPECT_EQ(log_->count("<applicationDidFinishLaunching no ssid> change view"), 1);
    EXPECT_EQ(log_->count("Language : "), 1);
}

// registerParts() is left out on purpose: each missing part must cost one log line and start-up
// must still reach its end.
TEST_F(AppDelegateTest, AbsentPartsAreWrittenDownAndNothingPretends)
{
    launch();
    EXPECT_EQ(log_->count("device list absent"), 1);
    EXPECT_EQ(log_->count("client-name window absent"), 1);
    EXPECT_EQ(log_->count("receiver library absent"), 1);
    EXPECT_EQ(log_->count("update controller absent"), 1);
    EXPECT_EQ(log_->count("camera bridge absent"), 1);
    EXPECT_EQ(QuorixGlobal::getSearchView(), nullptr);
    // With no search view to show, the window falls back to its idle view.
    EXPECT_EQ(delegate_->window()->contentView()->objectName(), "idleView");
}

TEST_F(AppDelegateTest, AStoredClientNameEndsTheFirstInstallationAndAsksNothing)
{
    // Stored before launch(), because start-up reads these values. The client name is what turns
    // "isFirstTimeInstall" into "notFirstTimeInstall".
    UserDefaults::standard().setValue("QuorixMacClientName", "Room laptop");
    UserDefaults::standard().setValue("QuorixFirstTimeInstallPkg", "NotFirstTimeInstallPkg");
    UserDefaults::standard().setValue("QuorixClientFirstTimeInstall", "isFirstTimeInstall"); // an earlier launch
    // A first installation gives 1 here, so a 0 that survives shows the value was not overwritten.
    UserDefaults::standard().setValue("kKeepScreenRatioKey", 0);
    registerParts();
    launch();
    EXPECT_EQ(UserDefaults::standard().string("QuorixClientFirstTimeInstall"), "notFirstTimeInstall");
    EXPECT_FALSE(journal_.calls.contains("clientNameOverMainWindow"));
    // Not a first installation: the keep-aspect choice and the ask-first values stay as they were.
    EXPECT_EQ(UserDefaults::standard().integer("kKeepScreenRatioKey"), 0);
    // integer() also answers from the registered defaults, so only hasStoredValue() can show that
    // nothing was written; the next line then reads 1 all the same.
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue("rsAskFirstTime"));
    EXPECT_EQ(UserDefaults::standard().integer("rsAskFirstTime"), 1); // the registered default
}

// Without a status item (this platform has no tray), the window is the only way back to a connected
// session: closing it minimises it and ends nothing. With no session it closes as before.
TEST_F(AppDelegateTest, WithoutATrayClosingTheWindowOfAConnectedSessionMinimisesIt)
{
    registerParts();
    launch();
    MainWindow* window = delegate_->window();
    // The whole test rests on this: with a status item in a tray the window would not be the only
    // way back.
    ASSERT_FALSE(delegate_->menus()->statusItem()->isShownInTray());

    // An empty device is enough to count as connected. The object is shared by the process and the
    // fixture does not reset it, so the device is taken out again below.
    DataManage::sharedDataManage().setCurConnectDevice(std::make_shared<Device>());
    // close() returns false when the window refuses the close event. A minimised window still
    // counts as visible in Qt, hence both checks that follow.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(delegate_->isTerminating()) << "the session is not stopped";
    EXPECT_EQ(log_->count("main window closed while connected and without a status item: minimised"), 1);

    delegate_->bringToFront(QString());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(log_->count("a later start asked for the window"), 1);

    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    QApplication::setQuitOnLastWindowClosed(false); // the close is what counts here, not the quit after it
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // Puts Qt's default back for the tests that run later in this process.
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(AppDelegateTest, QuitWhileCastingPutsTheOutputBackOnceThenStopsTheSessionOnce)
{
    registerParts();
    launch();
    watchStop();
    // Drops the entries of start-up, so the comparison below covers the quit alone.
    journal_.calls.clear();
    QuorixGlobal::setDefaultAudioId(42);
    QuorixGlobal::setIsCasting(true);

    // Three ways to quit follow one another on the same delegate. Together they may restore device
    // 42 once and post the stop once, with the output put back before the session is told to stop.
    delegate_->appQuit();
    delegate_->applicationWillTerminate(); // the application's own quit reaches it again
    delegate_->terminateSelf();

    EXPECT_EQ(journal_.calls, QStringList({"setOutputDeviceId 42", "stopBeforeAppWillExit"}));
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(log_->count("output device 42 put back"), 1);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(AppDelegateTest, AnOutputThatCannotBePutBackIsReportedAsAFailure)
{
    registerParts();
    outputSwitchWorks_ = false;
    launch();
    QuorixGlobal::setDefaultAudioId(7);
    QuorixGlobal::setIsCasting(true);
    delegate_->appQuit();
    // Tried on quit and once more at termination, each reported as the failure it is.
    EXPECT_EQ(journal_.calls.count("setOutputDeviceId 7"), 2);
    EXPECT_EQ(log_->count("output device 7 could not be put back"), 2);
    // The failure text does not contain this success text, so a count of 0 shows that no success
    // was claimed.
    EXPECT_EQ(log_->count("output device 7 put back"), 0);
}

TEST_F(AppDelegateTest, NoSavedDeviceOrNoSwitchMeansNothingIsPutBack)
{
    // The switch is registered, so a missing "setOutputDeviceId" entry comes from the delegate's
    // decision and not from an absent part.
    registerParts();
    launch();
    QuorixGlobal::setIsCasting(true); // but no device was saved
    // SetUp reset the globals, so casting is on while no device id is stored; that case gets its
    // own log line.
    delegate_->applicationWillTerminate();
    EXPECT_FALSE(journal_.calls.join(" ").contains("setOutputDeviceId"));
    EXPECT_EQ(log_->count("no output device was saved"), 1);

    // Not casting: nothing to put back and nothing said about it.
    auto other = std::make_unique<AppDelegate>();
    // A new delegate is used because the first has already terminated, and a repeated termination
    // does nothing more. Here the id is known, but casting is off.
    QuorixGlobal::setIsCasting(false);
    QuorixGlobal::setDefaultAudioId(9);
    other->applicationWillTerminate();
    EXPECT_FALSE(journal_.calls.join(" ").contains("setOutputDeviceId"));
}

TEST_F(AppDelegateTest, TheGoodbyeGoesOutBeforeExitButTheWaitIsBounded)
{
    launch();
    // A session that answers the stop by queueing a goodbye its socket sends 50 ms later.
    std::atomic<std::size_t> goodbye{0};
    // The function reports what is still unsent, and 0 ends the wait. It refers to a local
    // variable, so it is valid in this test only; TearDown clears it.
    ExitFlush::add("session goodbye", [&] { return goodbye.load(); });
    NotificationCenter::defaultCenter().addObserver(notification::stopBeforeAppWillExit, this, [&](const Notification&) {
        goodbye = 1;
        // The timer fires only if the wait keeps the event loop running; a wait that blocked the
        // loop would run into its bound instead.
        QTimer::singleShot(50, [&] { goodbye = 0; });
    });
    QElapsedTimer timer;
    timer.start();
    delegate_->applicationWillTerminate();
    // Slightly under the timer's 50 ms, since Qt's default timers may fire a little early.
    EXPECT_GE(timer.elapsed(), 45);
    EXPECT_EQ(goodbye.load(), 0u);
    EXPECT_EQ(log_->count("last writes sent before exit"), 1);
    // Removed before the second delegate quits: the observer would replace the 3 set below with 1
    // and then clear it, and nothing would be stuck.
    NotificationCenter::defaultCenter().removeObserver(this);

    // A peer that never takes the write holds the exit no longer than the bound.
    auto stuck = std::make_unique<AppDelegate>();
    stuck->setExitFlushBound(std::chrono::milliseconds(200));
    goodbye = 3;
    timer.restart();
    stuck->applicationWillTerminate();
    // With 3 never falling, the wait must use up its 200 ms. The lower limit allows for timer
    // rounding, the upper one for a slow machine.
    EXPECT_GE(timer.elapsed(), 195);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(log_->count("last writes of session goodbye not sent within 200 ms"), 1);
}

TEST_F(AppDelegateTest, ATerminationSignalTakesTheOrdinaryQuitPath)
{
    launch();
    watchStop();
    // Only safe after launch(): with no handler installed, the default action of SIGTERM would end
    // the test process.
    std::raise(SIGTERM);
    // The quit is not expected to be under way as soon as raise() returns, so the test waits up to
    // three seconds for it.
    EXPECT_TRUE(test::waitUntil([&] { return delegate_->isTerminating(); }, 3000));
    EXPECT_EQ(stops_, 1);
    NotificationCenter::defaultCenter().removeObserver(this);
}

} // namespace

namespace {

TEST_F(AppDelegateTest, TheLocationPollerRunsFromMacOS14Only)
{
    launch(); // 13.0
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(); // a poller, had one been made, polls at once
    // Checked in this order because the status belongs to the class, not to a delegate: once the
    // 14.0 launch has polled, it reads 1.
    EXPECT_EQ(QXLocationServer::getLocationServerStatus(), -1);
    // The 13.0 delegate is gone before the version changes, so the status seen next comes from the
    // second launch.
    delegate_.reset();

    qputenv("QUORIX_EMULATED_MACOS", "14.0");
    launch();
    EXPECT_TRUE(test::waitUntil([] { return QXLocationServer::getLocationServerStatus() == 1; }, 3000));
}

} // namespace

namespace {

// The receiver's end: accepts one connection and reads everything sent on it.
class GoodbyeReceiver : public net::AsyncSocketDelegate {
public:
    // Holding a share keeps the accepted connection open; the test also waits for this pointer to
    // know that the link is up.
    std::shared_ptr<net::AsyncSocket> accepted;
    qsizetype received = 0;

    void socketDidAcceptNewSocket(net::AsyncSocket&, std::shared_ptr<net::AsyncSocket> s) override
    {
        accepted = std::move(s);
        accepted->readData(-1, 0);
    }
    void socketDidReadData(net::AsyncSocket& s, const QByteArray& data, long) override
    {
        received += data.size();
        // Each read request is followed by another one after its data arrives; without it the
        // count would stop at the first piece.
        s.readData(-1, 0);
    }
};

TEST_F(AppDelegateTest, TheSessionsGoodbyeOnARealSocketHasLeftBeforeTheProcessEnds)
{
    launch();
    // Both delegates are declared before the sockets that point to them and are therefore
    // destroyed after them.
    GoodbyeReceiver receiver;
    net::AsyncSocketDelegate clientDelegate;
    auto listener = net::SocketFactory::main().createSocket(&receiver);
    // Port 0 lets the system choose a free port, which localPort() then gives to the connecting
    // side.
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0, nullptr));
    auto link = net::SocketFactory::main().createSocket(&clientDelegate);
    ASSERT_TRUE(link->connectToHost("127.0.0.1", listener->localPort(), 2.0, nullptr));
    ASSERT_TRUE(test::waitUntil([&] { return receiver.accepted != nullptr; }));

    // The session answers the stop with a goodbye larger than the kernel takes at once.
    const QByteArray goodbye(8 << 20, 'b');
    NotificationCenter::defaultCenter().addObserver(notification::stopBeforeAppWillExit, this,
                                                    [&](const Notification&) { link->writeData(goodbye, -1, 0); });
    // Wide enough that the bound does not decide the result; the queue has to empty by itself.
    delegate_->setExitFlushBound(std::chrono::milliseconds(5000));
    delegate_->applicationWillTerminate();
    // An empty queue only shows that the system took the bytes; the arrival of all of them is
    // checked separately below.
    EXPECT_EQ(link->writeQueueCount(), 0u);
    EXPECT_EQ(log_->count("last writes sent before exit"), 1);
    EXPECT_TRUE(test::waitUntil([&] { return receiver.received == goodbye.size(); }));
    // The observer refers to the local link and goodbye, so it must be gone before they are.
    NotificationCenter::defaultCenter().removeObserver(this);
}

} // namespace
