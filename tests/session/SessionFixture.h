#pragma once
// A session view against a simulated receiver (control side and direct-cast port) on 127.0.0.2
// inside the test's own network namespace, with a fake in place of casting from the session.
#include "ChannelFixture.h"

#include "model/QuorixGlobal.h"
#include "SimDirectCastServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/session/ConnectSucceedViewController.h"

#include "platform/api/PermissionStore.h"
#include "platform/api/SleepWatcher.h"
#include "session/DirectCastChannel.h"

#include <QFile>
#include <QLabel>
#include <QPointer>

namespace quorix::test {

// Records what the session view asks of the cast coordinator; a cast "runs" while `mirroring` is set.
class FakeCast : public SessionCastControl {
public:
    bool hasCastManager() const override { return made || mirroring; }
    bool isBusy() const override { return mirroring; }
    void makeCastManager(const std::shared_ptr<Device>& device, MonitorCallback monitorBlock,
                         AnsweredCallback answeredBlock) override
    {
        starts.push_back(device ? device->mHostIp() : QString());
        made = mirroring = true;
        monitor = std::move(monitorBlock);
        answered = std::move(answeredBlock);
    }
    void stopCastPack(bool cleanup) override
    {
        ++stops;
        cleanups.push_back(cleanup);
        mirroring = false;
    }
    void dropCastManager() override
    {
        ++drops;
        made = mirroring = false;
    }
    void setMirrorPause(bool pause) override { pauses.push_back(pause); paused = pause; }
    QString desktopHiddenReason() override { return hidden; }
    bool getPauseMark() const override { return paused; }
    void createVirtualDisplayAsync(double timeoutSeconds, DisplayCompletion completion) override
    {
        displayTimeouts.push_back(timeoutSeconds);
        displayCompletions.push_back(std::move(completion));
    }
    QStringList virtualDisplayModes() const override { return modes; }
    std::size_t virtualDisplayMode() const override { return mode; }
    void setVirtualDisplayMode(std::size_t index, std::function<void(bool)> done) override
    {
        modeRequests.push_back(index);
        modeAnswers.push_back(std::move(done));
    }
    void keepScreenOn() override { ++keepAwakes; awake = true; }
    void stopWakeTimer() override { awake = false; }
    std::uint32_t mute_on() override { driverOutput = true; return 7; }
    void mute_off() override { driverOutput = false; }

    QString hidden; // a Wayland desktop when set
    bool made = false;
    bool mirroring = false;
    bool paused = false;
    bool awake = false;
    bool driverOutput = false;
    std::vector<QString> starts; // the receiver of each coordinator made
    std::vector<bool> cleanups;
    std::vector<bool> pauses;
    std::vector<double> displayTimeouts;
    std::vector<DisplayCompletion> displayCompletions;
    QStringList modes {QStringLiteral("1920 x 1080 60 Hz"), QStringLiteral("1440 x 900 60 Hz")};
    std::size_t mode = 0; // the chosen one
    std::vector<std::size_t> modeRequests;
    std::vector<std::function<void(bool)>> modeAnswers;
    MonitorCallback monitor;
    AnsweredCallback answered;
    int stops = 0;
    int drops = 0;
    int keepAwakes = 0;
};

class CountingDelegate : public ConnectSucceedOperator {
public:
    void disConnectOperator() override { ++calls; }
    int calls = 0;
};

class SessionTest : public ChannelTest {
protected:
    static constexpr int64_t kModeratorFeatures = int64_t(1) << 20;

    void SetUp() override
    {
        ChannelTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Unprivileged ICMP echo for every group of this namespace.
        if (QFile f(QStringLiteral("/proc/sys/net/ipv4/ping_group_range")); f.open(QIODevice::WriteOnly))
            f.write("0 2147483647\n");
        if (!QuorixGlobal::getPingQueue())
            QuorixGlobal::createPingQueue();
        ASSERT_TRUE(direct.listen(QHostAddress(kReceiverIp)));
        main = std::make_unique<MainWindow>();
        QuorixGlobal::setOnlyWindow(main.get());
        fake = std::make_shared<FakeCast>();
        SessionParts::setFactory([fake = fake](ConnectedSession&) {
            SessionParts parts;
            parts.cast = fake;
            return parts;
        });
        UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "true");
        platform::PermissionStore::shared().setDisplayProbe([this] { return screenRecording; });
        QuorixGlobal::setIsRecasting(false);
        QuorixGlobal::setIsHostPreview(0);
        QuorixGlobal::setCastSourceType(0);
    }
    void TearDown() override
    {
        delete view.data();
        SessionParts::setFactory(nullptr);
        platform::PermissionStore::shared().setDisplayProbe(nullptr);
        direct.close();
        ChannelTest::TearDown();
    }

    // Connects like the device list: command socket up, receiver current, view in the window, set-up.
    void connectSession(bool moderator)
    {
        auto device = makeCurrent(moderator);
        device->setMDevicename(QStringLiteral("Room 4"));
        device->setIsConnect(true);
        device->setHardCodeState(1);
        device->setMServer_features(moderator ? kModeratorFeatures : 0);
        connectCommandSocket();
        view = new ConnectSucceedViewController;
        main->setContentView(view);
        view->viewDidLoad();
        view->setConnectSucceedDelegate(&delegate);
        if (moderator) {
            ASSERT_TRUE(waitUntil([&] { return receiver.masterControl().openConnections() == 1; }));
        }
        ASSERT_TRUE(waitUntil([&] { return direct.acceptedConnections() >= 1; }));
    }

    int masterMessages(const char* key) { return int(receiver.masterControl().messagesWith(key).size()); }

    // The client reads the direct-cast socket once per heartbeat: two more heartbeats give the next
    // command a read of its own.
    void settleDirectCast()
    {
        const size_t beats = direct.heartbeats().size();
        waitUntil([&] { return direct.heartbeats().size() >= beats + 2; }, 4000);
    }

    bool screenRecording = true; // what the permission store says of screen recording
    sim::SimDirectCastServer direct;
    std::unique_ptr<MainWindow> main;
    std::shared_ptr<FakeCast> fake;
    CountingDelegate delegate;
    QPointer<ConnectSucceedViewController> view;
};

} // namespace quorix::test
