// The permission queries, the local-network check and the location poller, with fake platforms
// and a fake clock.
#include "base/Dispatch.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "platform/testing/FakeTiming.h"
#include "TestSupport.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/PermissionUtils.h"
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace quorix;
using platform::LocalNetworkPrivacy;
using namespace std::chrono_literals;

namespace {

// Drives the permission code with scripted platforms: the fakes keep the handlers they are given
// or return preset answers, and the tests fire events or step a fake clock to move a check from
// running to decided. EmulatedMacos sets the system version for one scope through an environment
// variable, which selects between asking the system and granting at once. The local-network flag,
// the location status and the installed queries are process-wide, so a test that reads them first
// sets a starting value. The tests keep their own shared pointer to a fake to inspect what it was
// asked.
struct EmulatedMacos {
    explicit EmulatedMacos(const char* version) { qputenv("QUORIX_EMULATED_MACOS", version); }
    // The variable is removed, not put back to an earlier value, so two of these must not be
    // nested: the inner one would end the outer one's version too.
    ~EmulatedMacos() { qunsetenv("QUORIX_EMULATED_MACOS"); }
};

// A local-network platform whose listener and browser events the test fires.
class FakeLocalNetwork : public LocalNetworkPrivacy {
public:
    // Counts itself in the fake's live counter from construction to destruction. Calling cancel
    // does not lower the count, so a count of 0 proves that the check has let go of its handles.
    // The fake must outlive them, as they write through a pointer into it.
    struct Handle : platform::ProbeHandle {
        explicit Handle(int* live) : live_(live) { ++*live_; }
        ~Handle() override { --*live_; }
        void cancel() override { cancelled = true; }
        bool cancelled = false;
        int* live_;
    };
    struct Connection : platform::IncomingConnection {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };

    // Starts nothing: it records the arguments and keeps the handlers, and events happen only when
    // a test calls them. A second start overwrites the stored handlers, so a test that wants to
    // fire those of an earlier probe has to copy them first.
    std::unique_ptr<platform::ProbeHandle> startListener(const QString& name, const QString& type, ListenerHandlers h) override
    {
        listenerName = name;
        listenerType = type;
        listener = h;
        ++listenersStarted;
        return std::make_unique<Handle>(&liveListeners);
    }
    std::unique_ptr<platform::ProbeHandle> startBrowser(const QString& type, BrowserHandlers h) override
    {
        browserType = type;
        browser = h;
        ++browsersStarted;
        return std::make_unique<Handle>(&liveBrowsers);
    }

    QString listenerName, listenerType, browserType;
    ListenerHandlers listener;
    BrowserHandlers browser;
    // The started counts only grow, while the live counts fall again as handles are destroyed.
    int listenersStarted = 0, browsersStarted = 0, liveListeners = 0, liveBrowsers = 0;
};

} // namespace

// No version is emulated here, so this also fixes that the default version counts as below 15.
TEST(LocalNetworkCheck, BelowMacos15TheFlagIsSetAtOnceWithoutAProbe)
{
    setLocalNetworkGranted(false);
    auto fake = std::make_shared<FakeLocalNetwork>();
    LocalNetworkCheck check(fake);
    check.triggerLocalNetworkPrivacyAlert();
    EXPECT_TRUE(isLocalNetworkGranted());
    EXPECT_EQ(fake->listenersStarted + fake->browsersStarted, 0);
}

TEST(LocalNetworkCheck, UndecidedOnMacos15EndsGrantedAfterFiveSecondsWithTheLogLines)
{
    EmulatedMacos v("15.0");
    // Made before the check starts, so that its time-out is scheduled on the fake clock and not on
    // the real one.
    test::FakeTiming timing;
    setLocalNetworkGranted(false);
    auto fake = std::make_shared<FakeLocalNetwork>();
    LocalNetworkCheck check(fake);
    test::LogCapture log;
    check.triggerLocalNetworkPrivacyAlert();
    EXPECT_EQ(fake->listenerType, "_check._tcp");
    EXPECT_EQ(fake->browserType, "_qxlnp._tcp");
    // 32 hexadecimal digits and 4 hyphens make 36 characters, so the name carries no braces.
    EXPECT_EQ(fake->listenerName.size(), 36) << "a fresh UUID names the advertisement";
    // None of these four events decides anything. The second argument of a browser state is not a
    // denial by itself: Failed with true is only logged as transient, while Waiting with true, in
    // a later test, ends the check as denied.
    fake->listener.state(LocalNetworkPrivacy::ListenerState::Ready);
    fake->browser.state(LocalNetworkPrivacy::BrowserState::Ready, false);
    fake->browser.state(LocalNetworkPrivacy::BrowserState::Waiting, false);
    fake->browser.state(LocalNetworkPrivacy::BrowserState::Failed, true);
    EXPECT_FALSE(isLocalNetworkGranted()) << "a connect now finds the flag false and shows the tip";
    EXPECT_TRUE(check.isRunning());

    // One millisecond short of the limit nothing may change; 4999 + 1 = 5000 ms then ends the
    // check.
    timing.advance(4999ms);
    EXPECT_FALSE(isLocalNetworkGranted());
    EXPECT_TRUE(check.isRunning());
    timing.advance(1ms);
    EXPECT_TRUE(isLocalNetworkGranted());
    EXPECT_FALSE(check.isRunning());
    // The time-out must also destroy both probes, not just set the flag.
    EXPECT_EQ(fake->liveListeners + fake->liveBrowsers, 0);
    const QStringList expected = {
        "Local Network Listener: Ready, advertising service.",
        "Local Network Browser: Ready, waiting for service discovery...",
        "Local Network Browser: Waiting for user decision...",
        "Local Network Browser: Failed (transient), deferring to timeout.",
        "Local Network Check: Timeout without denial, defaulting to granted.",
    };
    for (const QString& line : expected)
        EXPECT_EQ(log->count(line), 1) << line.toStdString();
}

TEST(LocalNetworkCheck, AConnectWhileTheFlagIsFalseShowsTheTipAndTheNextGoesAhead)
{
    QWidget window;
    window.setGeometry(0, 0, 800, 600);
    window.show();
    LocalNetworkPermissionWin* tip = LocalNetworkPermissionWin::sharedTipWindow();
    {
        // The default version: start-up opens the gate, the first connect goes ahead.
        setLocalNetworkGranted(false);
        LocalNetworkCheck check(std::make_shared<FakeLocalNetwork>());
        check.triggerLocalNetworkPrivacyAlert();
        EXPECT_TRUE(passLocalNetworkGate(&window));
        EXPECT_FALSE(tip->isVisible());
    }
    {
        // From 15.0 on the trigger starts a probe and leaves the flag false until something
        // decides it.
        EmulatedMacos v("15.0");
        setLocalNetworkGranted(false);
        auto fake = std::make_shared<FakeLocalNetwork>();
        LocalNetworkCheck check(fake);
        check.triggerLocalNetworkPrivacyAlert();
        EXPECT_FALSE(passLocalNetworkGate(&window)) << "undecided: the first connect shows the tip";
        EXPECT_TRUE(tip->isVisible());
        // No browser event and no time-out came between the two calls, so the gate turns a caller
        // away once and does not hold it until a decision.
        EXPECT_TRUE(passLocalNetworkGate(&window)) << "the next connect goes ahead";
        tip->close();
    }
}

TEST(LocalNetworkCheck, BrowseResultGrantsDenialRefusesAndLateEventsChangeNothing)
{
    EmulatedMacos v("15.0");
    test::FakeTiming timing;
    auto fake = std::make_shared<FakeLocalNetwork>();
    LocalNetworkCheck check(fake);

    setLocalNetworkGranted(false);
    check.startLocalNetworkCheck();
    // Copied because the second start below replaces the handlers in the fake; the copy later
    // plays a late event from the first run.
    auto grantedBrowser = fake->browser;
    grantedBrowser.results();
    EXPECT_TRUE(isLocalNetworkGranted());
    EXPECT_FALSE(check.isRunning());

    check.startLocalNetworkCheck();
    // Waiting with true is the denial. The first run left the flag true, so this run has to take
    // it back to false.
    fake->browser.state(LocalNetworkPrivacy::BrowserState::Waiting, true);
    EXPECT_FALSE(isLocalNetworkGranted());
    EXPECT_FALSE(check.isRunning());
    grantedBrowser.results(); // a result after the denial
    // Both the first run's handlers and the ended run's own must be without effect, since either
    // would otherwise grant.
    fake->browser.results();
    EXPECT_FALSE(isLocalNetworkGranted());
    // Five seconds reach the time-outs of both runs. A time-out on a running check grants, so the
    // flag staying false shows that they find nothing to end.
    timing.advance(5s); // the time-out finds the check ended
    EXPECT_EQ(timing.runner().pendingCount(), 0u);
    EXPECT_FALSE(isLocalNetworkGranted());
}

TEST(LocalNetworkCheck, StartingTwiceLeavesOneProbeAndIncomingConnectionsAreClosed)
{
    EmulatedMacos v("15.0");
    auto fake = std::make_shared<FakeLocalNetwork>();
    LocalNetworkCheck check(fake);
    check.startLocalNetworkCheck();
    // Started again without a cleanup between. The live counts below must still be 1 each, so no
    // probe may be left over from the first start.
    check.startLocalNetworkCheck();
    EXPECT_EQ(fake->liveListeners, 1);
    EXPECT_EQ(fake->liveBrowsers, 1);
    FakeLocalNetwork::Connection connection;
    // The connection lives on the test's stack and is passed by reference; the check cancels it
    // within the call.
    fake->listener.newConnection(connection);
    EXPECT_TRUE(connection.cancelled);
    check.cleanupLocalNetworkCheck();
    // Cleaning up a check that has already ended must do no harm.
    check.cleanupLocalNetworkCheck();
    EXPECT_EQ(fake->liveListeners + fake->liveBrowsers, 0);
}

// Uses the real platform listener and a real socket, so it waits on actual events instead of
// stepping a fake clock.
TEST(LocalNetworkCheck, PlatformListenerClosesAConnectionAtOnce)
{
    platform::LocalNetworkPrivacy::ListenerHandlers handlers;
    bool ready = false;
    handlers.state = [&](LocalNetworkPrivacy::ListenerState s) { ready = s == LocalNetworkPrivacy::ListenerState::Ready; };
    int seen = 0;
    handlers.newConnection = [&](platform::IncomingConnection& c) {
        ++seen;
        c.cancel();
    };
    auto backend = LocalNetworkPrivacy::platform();
    auto listener = backend->startListener(QStringLiteral("probe"), QStringLiteral("_check._tcp"), handlers);
    // The port is read only after Ready.
    ASSERT_TRUE(test::waitUntil([&] { return ready; }, 2000));
    ASSERT_NE(listener->port(), 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener->port());
    ASSERT_TRUE(test::waitUntil([&] { return seen == 1; }, 2000));
    EXPECT_TRUE(test::waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 2000))
        << "the listener serves nothing: the connection is closed at once";
    // The handlers write to locals by reference, so the listener is stopped while those still
    // exist.
    listener->cancel();
}

TEST(PermissionUtils, ChecksFollowTheVersionAndTheWindowsOnScreen)
{
    class FakeQueries : public PermissionQueries {
    public:
        int hid = 1;
        QVector<OnScreenWindow> windows;
        // Counts both kinds of query together, so a single 0 shows that neither was made.
        int asked = 0;
        int hidListenEventAccess() override
        {
            ++asked;
            return hid;
        }
        QVector<OnScreenWindow> onScreenWindows() override
        {
            ++asked;
            return windows;
        }
    };
    auto fake = std::make_shared<FakeQueries>();
    PermissionUtils::setQueries(fake);
    {
        // The fake would answer 1, which counts as denied from 10.15 on, and lists no windows; all
        // three checks still grant, because the version alone decides.
        EmulatedMacos v("10.14");
        EXPECT_TRUE(PermissionUtils::isHidPermissionGranted());
        EXPECT_TRUE(PermissionUtils::canRecordScreen());
        EXPECT_TRUE(PermissionUtils::isScreenRecordingGranted());
        EXPECT_EQ(fake->asked, 0) << "below 10.15 the system is not asked";
    }
    // The emulation has ended, and the default version is recent enough for the windows to be
    // asked for from here on.
    const qint64 self = QCoreApplication::applicationPid();
    fake->windows = {{self, true, "quorix", "Orvane"}, {42, true, "Dock", "Dock"}};
    test::LogCapture log;
    // The two checks read the same list differently. This one needs a window of another
    // application with a readable title, while canRecordScreen stays true until some window has an
    // empty title.
    EXPECT_FALSE(PermissionUtils::isScreenRecordingGranted()) << "only the Dock's and our own windows";
    EXPECT_TRUE(PermissionUtils::canRecordScreen());
    fake->windows << OnScreenWindow{77, true, "editor", "secret-plans.txt"};
    EXPECT_TRUE(PermissionUtils::isScreenRecordingGranted());
    EXPECT_TRUE(log->contains("windowExecutableName=editor"));
    EXPECT_FALSE(log->contains("secret-plans")) << "other applications' window titles stay out of the log";
    // One empty title is enough to turn canRecordScreen false, although the editor's title can
    // still be read.
    fake->windows << OnScreenWindow{78, true, "tool", ""};
    EXPECT_FALSE(PermissionUtils::canRecordScreen());

    // Only 0 grants. The last row is a value outside the known three: it refuses, and its empty
    // text skips the log check.
    for (const auto& [value, granted, line] : {std::tuple{0, true, "kIOHIDAccessTypeGranted!!!"},
                                               std::tuple{1, false, "kIOHIDAccessTypeDenied"},
                                               std::tuple{2, false, "kIOHIDAccessTypeUnknown"},
                                               std::tuple{7, false, ""}}) {
        fake->hid = value;
        EXPECT_EQ(PermissionUtils::isHidPermissionGranted(), granted) << value;
        if (*line) {
            EXPECT_TRUE(log->contains(line));
        }
    }
    // The queries are process-wide, so the fake is taken out before the test ends.
    PermissionUtils::setQueries(nullptr);
}

namespace {

class FakeLocation : public platform::LocationAuthorization {
public:
    // Atomic, so a poll may read them from a thread other than the one that sets them.
    std::atomic<int> status{0};
    std::atomic<int> requests{0};
    int authorizationStatus() override { return status; }
    void requestLocation() override { ++requests; }
};

} // namespace

TEST(LocationServer, MapsStatusesAndAnnouncesEachChangeOnTheMainQueue)
{
    // The second argument is the current status. 0 gives -1 (undecided), 1 and 2 give 0 (refused)
    // and 3 gives 1 (granted); 4 and unknown values return the current status unchanged.
    EXPECT_EQ(QXLocationServer::mapStatus(0, 1), -1);
    EXPECT_EQ(QXLocationServer::mapStatus(1, -1), 0);
    EXPECT_EQ(QXLocationServer::mapStatus(2, -1), 0);
    EXPECT_EQ(QXLocationServer::mapStatus(3, -1), 1);
    EXPECT_EQ(QXLocationServer::mapStatus(4, 0), 0);
    EXPECT_EQ(QXLocationServer::mapStatus(9, 1), 1);

    EmulatedMacos v("14.0");
    // Back to -1, so that the first grant is a change, logged as -1 to 1.
    QXLocationServer::resetStatusForTesting();
    int posts = 0;
    bool onMain = true;
    NotificationCenter::defaultCenter().addObserver(notification::locationAuthorizeChanged, &posts,
                                                    [&](const Notification&) {
                                                        ++posts;
                                                        // Stays false once a single post has come from
                                                        // another thread.
                                                        onMain = onMain && isMainThread();
                                                    });
    auto source = std::make_shared<FakeLocation>();
    test::LogCapture log;
    // Made before the poller, so that its polls run on the fake clock.
    test::FakeTiming timing;
    // The announcements go through the main queue: let it deliver what the polls posted.
    auto deliver = [] { QCoreApplication::sendPostedEvents(); };
    {
        QXLocationServer poller(source);
        timing.runUntilIdle();
        EXPECT_EQ(source->requests, 1) << "the first poll comes at once";
        timing.advance(999ms);
        EXPECT_EQ(source->requests, 1);
        timing.advance(1ms);
        EXPECT_EQ(source->requests, 2) << "then one every second";
        timing.advance(1s);
        deliver();
        EXPECT_EQ(posts, 0) << "undecided at start: nothing to announce";
        source->status = 3;
        timing.advance(1s);
        deliver();
        EXPECT_EQ(posts, 1);
        EXPECT_EQ(QXLocationServer::getLocationServerStatus(), 1);
        source->status = 4;
        const int requests = source->requests;
        // Three polls with status 4 go on asking for the location but neither change the status
        // nor announce anything.
        timing.advance(3s);
        deliver();
        EXPECT_EQ(source->requests, requests + 3);
        EXPECT_EQ(QXLocationServer::getLocationServerStatus(), 1) << "status 4 keeps the value";
        source->status = 2;
        timing.advance(1s);
        deliver();
        // One post for -1 to 1 and one for 1 to 0. A post from the status 4 polls in between would
        // make it more.
        EXPECT_EQ(posts, 2);
    }
    // The poller was destroyed at the end of the scope, while the test's own pointer keeps the
    // fake alive to show that its count stands still.
    const int requests = source->requests;
    timing.advance(5s);
    EXPECT_EQ(source->requests, requests) << "a poller gone polls no more";
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(log->contains("Location Server Status -1 -- > 1"));
    EXPECT_TRUE(log->contains("Location Server Status 1 -- > 0"));
    EXPECT_TRUE(log->contains("--default--4"));
    // The lambda holds references to locals, and the address of posts was its token, so it has to
    // go before they do.
    NotificationCenter::defaultCenter().removeObserver(&posts);
}

TEST(LocationServer, TipShowsOnlyWhileThePermissionIsMissing)
{
    QWidget mainWindow;
    mainWindow.setGeometry(0, 0, 800, 600);
    mainWindow.show();
    LocationTipsWinController* tip = LocationTipsWinController::sharedLocationTipWindow();
    // Undecided counts as missing, so the tip shows before any poll has been made.
    QXLocationServer::resetStatusForTesting();
    checkLocationTips(&mainWindow);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(isFloatingLevel(tip));
    test::LogCapture log;
    tip->confirmBtnClickAction();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(test::openedPanes(log),
              QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"});

    auto source = std::make_shared<FakeLocation>();
    source->status = 3;
    {
        test::FakeTiming timing;
        QXLocationServer poller(source);
        // A single poll sets the process-wide status to 1, which stays after the poller is gone.
        timing.runUntilIdle();
        EXPECT_EQ(QXLocationServer::getLocationServerStatus(), 1);
    }
    checkLocationTips(&mainWindow);
    // The confirm button had hidden the tip, and with the permission granted the check must not
    // bring it back.
    EXPECT_FALSE(tip->isVisible());
}
