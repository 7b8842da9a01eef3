#pragma once
// A session view against a simulated receiver (control side and direct-cast port) on 127.0.0.2,
// with a fake in place of casting from the session.
//
// SessionTest runs on the fake clock and the in-memory network: the receiver's ports, the client's
// sockets and the link ping's echoes (answered in 1 ms) are the test's own, every timer waits for
// the test to advance the clock, and the test needs neither root nor a namespace. A fixture whose
// tests also need real ports (Qt's own sockets) calls useRealPorts() in its constructor: it is then
// in its own network namespace, still on the fake clock. LiveSessionTest is the session on the wall
// clock with real sockets and the real ping, for the tests that cast for real.
#include "ChannelFixture.h"

#include "model/QuorixGlobal.h"
#include "SimDirectCastServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/session/ConnectSucceedViewController.h"

#include "platform/api/PermissionStore.h"
#include "platform/api/SleepWatcher.h"
#include "platform/testing/FakeIcmpEcho.h"
#include "session/DirectCastChannel.h"

#include <QFile>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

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
    void prepareScreenCapture(std::function<void(platform::CapturePreparation)> done) override
    {
        ++preparations;
        if (holdPreparation)
            pendingPreparation = std::move(done);
        else
            done(preparation);
    }
    bool getPauseMark() const override { return paused; }
    void checkExtendedDisplay(std::function<void(QString)> done) override
    {
        ++extendedChecks;
        done(extendedUnavailable);
    }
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
    SoundOff castSoundOff(QString* detail) override
    {
        if (detail)
            *detail = soundOffDetail;
        return soundOff;
    }

    // What asking for the screen answers (at once unless held: then the test answers).
    platform::CapturePreparation preparation;
    bool holdPreparation = false;
    std::function<void(platform::CapturePreparation)> pendingPreparation;
    int preparations = 0;
    QString hidden; // a Wayland desktop when set
    QString extendedUnavailable; // a desktop that cannot be extended when set
    int extendedChecks = 0;
    bool made = false;
    bool mirroring = false;
    bool paused = false;
    bool awake = false;
    bool driverOutput = false;
    SoundOff soundOff = SoundOff::None; // why the next cast would have no sound
    QString soundOffDetail;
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

template <class Channel>
class SessionTestOn : public Channel {
protected:
    static constexpr int64_t kModeratorFeatures = int64_t(1) << 20;
    static constexpr bool kFakeClock = std::is_base_of_v<FakeClockChannelTest, Channel>;

    void SetUp() override
    {
        Channel::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        if constexpr (kFakeClock) {
            echoes.emplace(this->timing.timing());
            direct.setClock([this] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  this->timing.clock().now().time_since_epoch()).count());
            });
        } else {
            // Unprivileged ICMP echo for every group of this namespace.
            if (QFile f(QStringLiteral("/proc/sys/net/ipv4/ping_group_range")); f.open(QIODevice::WriteOnly))
                f.write("0 2147483647\n");
            if (!QuorixGlobal::getPingQueue())
                QuorixGlobal::createPingQueue();
        }
        if (this->fakeNetwork_)
            direct.setPortMaker(fakeSimPorts(*this->fakeNetwork_));
        ASSERT_TRUE(direct.listen(QHostAddress(kReceiverIp)));
        main = std::make_unique<MainWindow>();
        QuorixGlobal::setOnlyWindow(main.get());
        fake = std::make_shared<FakeCast>();
        SessionParts::setFactory([this](ConnectedSession&) { return sessionParts(); });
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
        Channel::TearDown();
    }

    // The parts every session of the test gets: the fake cast, and on the fake clock the fake echoes.
    // Fixtures that replace more parts start from these.
    SessionParts sessionParts()
    {
        SessionParts parts;
        parts.cast = fake;
        if (echoes)
            parts.pingEchoes = echoes->echoes();
        return parts;
    }

    // Connects like the device list: command socket up, receiver current, view in the window, set-up.
    void connectSession(bool moderator)
    {
        auto device = this->makeCurrent(moderator);
        device->setMDevicename(QStringLiteral("Room 4"));
        device->setIsConnect(true);
        device->setHardCodeState(1);
        device->setMServer_features(moderator ? kModeratorFeatures : 0);
        this->connectCommandSocket();
        view = new ConnectSucceedViewController;
        main->setContentView(view);
        view->viewDidLoad();
        view->setConnectSucceedDelegate(&delegate);
        if (moderator) {
            ASSERT_TRUE(this->waitFor([&] { return this->receiver.masterControl().openConnections() == 1; }));
        }
        ASSERT_TRUE(this->waitFor([&] { return direct.acceptedConnections() >= 1; }));
    }

    int masterMessages(const char* key) { return int(this->receiver.masterControl().messagesWith(key).size()); }

    // The client reads the direct-cast socket once per heartbeat: two more heartbeats give the next
    // command a read of its own.
    void settleDirectCast()
    {
        const size_t beats = direct.heartbeats().size();
        const auto twoMore = [&] { return direct.heartbeats().size() >= beats + 2; };
        if constexpr (kFakeClock)
            this->advanceUntil(twoMore, DirectCastChannel::kHeartbeat * 3, DirectCastChannel::kHeartbeat);
        else
            this->waitFor(twoMore);
    }

    // ---- on the fake clock
    // Lets `by` of fake time pass, in steps of at most a second with the I/O pumped after each.
    void elapse(std::chrono::milliseconds by)
        requires kFakeClock
    {
        test::settle(this->timing, kQuiet);
        while (by.count() > 0) {
            const auto step = std::min(by, std::chrono::milliseconds(1000));
            this->timing.advance(step);
            test::settle(this->timing, kQuiet);
            by -= step;
        }
    }
    // Pumps, then lets fake time pass in `step`s (pumping after each) until `done` holds; false
    // when `limit` of fake time passed first.
    bool within(std::chrono::milliseconds limit, const std::function<bool()>& done,
                std::chrono::milliseconds step = std::chrono::milliseconds(100))
        requires kFakeClock
    {
        test::settle(this->timing, kQuiet);
        return this->advanceUntil(done, limit, step);
    }
    // Fake time since the test began, in milliseconds.
    qint64 nowMs()
        requires kFakeClock
    {
        return qint64(std::llround(this->secondsSinceStart() * 1000.0));
    }

    static constexpr std::chrono::milliseconds kQuiet {10}; // what settling waits for, in wall time

    bool screenRecording = true; // what the permission store says of screen recording
    sim::SimDirectCastServer direct;
    std::optional<FakeIcmpHosts> echoes; // on the fake clock
    std::unique_ptr<MainWindow> main;
    std::shared_ptr<FakeCast> fake;
    CountingDelegate delegate;
    QPointer<ConnectSucceedViewController> view;
};

using SessionTest = SessionTestOn<FakeNetworkChannelTest>;
using LiveSessionTest = SessionTestOn<ChannelTest>;

} // namespace quorix::test
