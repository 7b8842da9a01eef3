#pragma once
// A session view against a simulated receiver (control side and direct-cast port) on 127.0.0.2
// inside the test's own network namespace, with a fake in place of casting from the session.
#include "ChannelFixture.h"

#include "ConnectSucceedViewController.h"
#include "MainWindow.h"
#include "QuorixGlobal.h"
#include "SimDirectCastServer.h"

#include "DirectCastChannel.h"
#include "system/SleepWatcher.h"

#include <QFile>
#include <QLabel>
#include <QPointer>

namespace quorix::test {

// Records what the session asks of casting; a cast "runs" while `mirroring` is set.
class FakeCast : public SessionCastControl {
public:
    bool isMirroring() const override { return mirroring; }
    void startCastOperator(int sender) override
    {
        starts.push_back(sender);
        mirroring = !mirroring; // the cast button toggles
    }
    void resetCastStaus(bool, bool, bool) override
    {
        ++stops;
        mirroring = false;
    }
    void stopForDisconnect() override
    {
        ++disconnectStops;
        mirroring = false;
    }
    bool isCastPanelShown() const override { return panelShown; }

    bool mirroring = false;
    bool panelShown = false;
    std::vector<int> starts;
    int stops = 0;
    int disconnectStops = 0;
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
        SessionParts::setFactory([fake = fake](ConnectSucceedViewController&) {
            SessionParts parts;
            parts.cast = fake;
            return parts;
        });
        UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "true");
    }
    void TearDown() override
    {
        delete view.data();
        SessionParts::setFactory(nullptr);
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
        if (moderator)
            ASSERT_TRUE(waitUntil([&] { return receiver.masterControl().openConnections() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return direct.acceptedConnections() >= 1; }));
    }

    int masterMessages(const char* key) { return int(receiver.masterControl().messagesWith(key).size()); }

    sim::SimDirectCastServer direct;
    std::unique_ptr<MainWindow> main;
    std::shared_ptr<FakeCast> fake;
    CountingDelegate delegate;
    QPointer<ConnectSucceedViewController> view;
};

} // namespace quorix::test
