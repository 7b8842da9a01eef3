#pragma once
// A simulated receiver's control side on 127.0.0.2, and a clean command socket, master-control
// channel and current receiver for every test. The receiver's fixed ports (8121, 57395, 8000,
// 18283) are real ones inside the test's own network namespace (loopback only), so they meet
// nothing else on the machine; or, for the channels that run on the client's socket factory, ports
// of the test's in-memory network (FakeNetworkChannelTest), which needs neither root nor a namespace.
#include "control/ConnectManage.h"
#include "control/QXGlobalSocket.h"
#include "FakeSimPorts.h"
#include "FakeTimeIo.h"
#include "FreshProcessState.h"
#include "LogCapture.h"
#include "model/DataManage.h"
#include "PrivateNetwork.h"
#include "SimControlReceiver.h"
#include "TestSupport.h"

#include "base/Log.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorix::test {

inline const QString kReceiverIp = QStringLiteral("127.0.0.2");

// Notifications of the given names, in the order they were posted.
class NotificationLog {
public:
    explicit NotificationLog(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification& n) { posted.push_back(n); });
    }
    ~NotificationLog() { NotificationCenter::defaultCenter().removeObserver(this); }
    int count(const QString& name) const
    {
        return int(std::count_if(posted.begin(), posted.end(), [&](const Notification& n) { return n.name == name; }));
    }
    const Notification* first(const QString& name) const
    {
        for (const auto& n : posted)
            if (n.name == name)
                return &n;
        return nullptr;
    }

    std::vector<Notification> posted;
};

// The log lines written while it lives.
class ChannelLog {
public:
    QStringList lines() const { return capture_->lines(); }
    int count(const QString& text) const { return capture_->count(text); }

private:
    LogCapture capture_;
};

class ChannelTest : public FreshProcessTest {
protected:
    void SetUp() override
    {
        if (fakeNetwork_)
            receiver.setPortMaker(fakeSimPorts(*fakeNetwork_));
        else if (!enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        FreshProcessTest::SetUp();
        UserDefaults::standard().remove("QuorixAuthWord");
        UserDefaults::standard().setValue("QuorixMacClientName", "Test Mac");
        QString error;
        ASSERT_TRUE(receiver.start(QHostAddress(kReceiverIp), {}, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        FreshProcessTest::TearDown();
        receiver.stop();
        letSocketsClose();
    }
    // Lets the sockets closed at the end finish closing.
    virtual void letSocketsClose() { waitUntil([] { return false; }, 50); }

    // Runs the event loop (and whatever else moves the test's sockets) until `done` holds.
    virtual bool waitFor(const std::function<bool()>& done) { return waitUntil(done); }

    // A current receiver at the simulator's address.
    std::shared_ptr<Device> makeCurrent(bool moderator)
    {
        auto device = std::make_shared<Device>();
        device->setMHostIp(kReceiverIp);
        device->setHaveHostModel(moderator);
        device->setHeart_beatPort(moderator ? ConnectManage::kMasterControlPort : 0);
        DataManage::sharedDataManage().setCurConnectDevice(device);
        return device;
    }

    // Connects the command socket and waits for it.
    void connectCommandSocket()
    {
        NotificationLog log({"TcpSocketdidConnectNotification"});
        ASSERT_TRUE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut(kReceiverIp, 8121, 3.0));
        ASSERT_TRUE(waitFor([&] { return log.count("TcpSocketdidConnectNotification") == 1; }));
        const int connections = receiver.commands().acceptedConnections();
        ASSERT_TRUE(waitFor([&] {
            const auto& commands = receiver.commands().commands();
            return !commands.empty() && commands.back().name == "auth" && commands.back().connection == connections;
        }));
    }

    sim::SimControlReceiver receiver;
    FakeSockets* fakeNetwork_ = nullptr; // the in-memory network the receiver's ports are on, if any
};

// The same with the channels' timers on a fake clock: tests advance it and pump the real socket
// I/O in between.
class FakeClockChannelTest : public ChannelTest {
protected:
    void TearDown() override
    {
        ChannelTest::TearDown();
        settle();
    }

    // Pumps the real I/O (and the fake runner's due tasks) until `done` holds.
    bool pump(const std::function<bool()>& done, int boundMs = 5000)
    {
        return pumpUntil(timing, done, std::chrono::milliseconds(boundMs));
    }
    bool waitFor(const std::function<bool()>& done) override { return pump(done); }
    // Lets the I/O in flight land, for checks that something did NOT happen: on the in-memory
    // network at once, on real sockets once they have been quiet for a moment.
    void settle() { settleIo(std::chrono::milliseconds(30)); }
    void letSocketsClose() override { settle(); }
    // Moves the fake clock on in `step`s, pumping the I/O after each, until `done` holds or
    // `limit` of fake time has passed.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(100))
    {
        for (auto passed = std::chrono::milliseconds(0); !done(); passed += step) {
            if (passed >= limit)
                return false;
            timing.advance(step);
            settleIo(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Moves the fake clock on by `by` in `step`s, letting the I/O settle after each.
    void advanceSettling(std::chrono::milliseconds by, std::chrono::milliseconds step)
    {
        settle();
        for (; by.count() > 0; by -= step) {
            timing.advance(std::min(by, step));
            settle();
        }
    }
    // Fake time since the test began.
    double secondsSinceStart() { return timing.clock().secondsSince(start_); }

    FakeTiming timing; // made before SetUp: every timer of the test runs on it
    const Clock::TimePoint start_ = timing.clock().now();

    // For a fixture whose every socket is on the in-memory network and whose delegates and peers
    // all answer from the event loop (no thread of their own): settling then runs what is in
    // flight to its end at once, without waiting for quiet on the wall clock.
    void settleWithoutWaiting() { ioIsFake_ = true; }

private:
    bool ioIsFake_ = false;

    void settleIo(std::chrono::milliseconds quiet)
    {
        if (ioIsFake_)
            drain(timing);
        else
            test::settle(timing, quiet);
    }
};

// The same on the test's in-memory network: the client's sockets and the receiver's ports meet
// there, moved along by the fake runner that the pumping above runs. A fixture whose tests also
// need real ports (a simulator part outside the receiver's control side, Qt's own sockets) calls
// useRealPorts() in its constructor and is back in the network namespace.
class FakeNetworkChannelTest : public FakeClockChannelTest {
protected:
    FakeNetworkChannelTest()
    {
        sockets_.emplace(timing.timing()); // before SetUp: every socket of the test is on it
        fakeNetwork_ = &*sockets_;
    }
    void useRealPorts()
    {
        fakeNetwork_ = nullptr;
        sockets_.reset();
    }
    FakeSockets& network() { return *sockets_; }

private:
    std::optional<FakeSockets> sockets_;
};

} // namespace quorix::test
