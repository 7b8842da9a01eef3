// The discovery probe on the wire: the client runs in the lab's client host ("en0" on
// 10.77.0.2/24), simulated receivers in hosts of their own on the same subnet.
#include "NetworkLab.h"
#include "SimDiscoveryResponder.h"
#include "TestSupport.h"

#include "DataManage.h"
#include "QXDeviceDiscovery.h"
#include "QXNet.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quorix;
using quorix::sim::SimDiscoveryResponder;
using quorix::test::NetworkLab;
using quorix::test::waitUntil;

namespace {

// The probe as the receivers know it: command 0, text length 14, "FindVelkarion:", zero padding.
QByteArray wireProbe()
{
    QByteArray b(50, '\0');
    b[15] = 14;
    b.replace(20, 14, "FindVelkarion:");
    return b;
}

struct Heard {
    qint64 atMs;
    sim::ServiceRequest request;
};

class DiscoveryLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab_ = NetworkLab::instance();
        if (!lab_)
            GTEST_SKIP() << "the network lab needs root and the ip tool";
        NetworkLab::installHostFacts();
        DataManage::sharedDataManage().resetForTesting();
        clock_.start();
    }

    void TearDown() override
    {
        if (lab_)
            QXDeviceDiscovery::sharedQXDeviceCommand().resetForTesting();
        for (auto& r : receivers_)
            r->stop();
    }

    // A receiver host with a responder that logs every datagram it hears on the test's clock.
    SimDiscoveryResponder& addReceiver(const QString& name, QString* address = nullptr)
    {
        const QString ip = lab_->addReceiver();
        EXPECT_FALSE(ip.isEmpty());
        auto responder = std::make_unique<SimDiscoveryResponder>();
        responder->setName(name);
        const bool started = lab_->inReceiver(ip, [&] { return responder->start(QHostAddress(ip)); });
        EXPECT_TRUE(started);
        const int index = int(receivers_.size());
        responder->onRequest = [this, index](const sim::ServiceRequest& r) { heard_[index].push_back({clock_.elapsed(), r}); };
        heard_.emplace_back();
        if (address)
            *address = ip;
        receivers_.push_back(std::move(responder));
        return *receivers_.back();
    }

    void startDiscovery()
    {
        QXDeviceDiscovery::sharedQXDeviceCommand().getDeviceList([this](const std::vector<Device>& devices, int64_t status) {
            lists_.push_back({clock_.elapsed(), devices, status});
        });
    }

    struct List {
        qint64 atMs;
        std::vector<Device> devices;
        int64_t status;
    };

    NetworkLab* lab_ = nullptr;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<SimDiscoveryResponder>> receivers_;
    std::vector<std::vector<Heard>> heard_;
    std::vector<List> lists_;
};

} // namespace

TEST_F(DiscoveryLab, ProbesAtOnceThenEveryPointSixSecondsThenEveryFiveAfterAReply)
{
    SimDiscoveryResponder& receiver = addReceiver(QStringLiteral("Lab Room"));
    receiver.setMode(SimDiscoveryResponder::Mode::Silent);
    const qint64 start = clock_.elapsed();
    startDiscovery();

    // Silent receiver: probes at once and every 0.6 s. The client's own broadcast comes back to
    // its socket on Linux; were that echo taken for a reply, the cadence would drop to 5 s here.
    ASSERT_TRUE(waitUntil([&] { return heard_[0].size() >= 5; }, 4000));
    const auto& silent = heard_[0];
    EXPECT_LT(silent[0].atMs - start, 100);
    for (size_t i = 1; i < 5; ++i) {
        const qint64 gap = silent[i].atMs - silent[i - 1].atMs;
        EXPECT_NEAR(double(gap), 600.0, 100.0) << "probe " << i;
    }
    for (const Heard& h : silent) {
        EXPECT_EQ(h.request.bytes, wireProbe());
        EXPECT_EQ(h.request.from.toString(), lab_->clientAddress());
        EXPECT_EQ(h.request.fromPort, 48689);
        if (!h.request.to.isNull())
            EXPECT_EQ(h.request.to.toString(), lab_->broadcastAddress());
    }
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), lab_->broadcastAddress());
    ASSERT_FALSE(lists_.empty());
    EXPECT_TRUE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusNoReceiver); // on a network, nobody there

    // The receiver answers: from its reply on, probes every 5 s, and it is listed.
    receiver.setMode(SimDiscoveryResponder::Mode::Reply);
    const size_t answeredAt = heard_[0].size();
    ASSERT_TRUE(waitUntil([&] { return heard_[0].size() >= answeredAt + 3; }, 13000));
    const auto& after = heard_[0];
    EXPECT_NEAR(double(after[answeredAt + 1].atMs - after[answeredAt].atMs), 5000.0, 150.0);
    EXPECT_NEAR(double(after[answeredAt + 2].atMs - after[answeredAt + 1].atMs), 5000.0, 150.0);
    EXPECT_DOUBLE_EQ(QXDeviceDiscovery::sharedQXDeviceCommand().probeInterval(), 5.0);
    EXPECT_DOUBLE_EQ(QXDeviceDiscovery::sharedQXDeviceCommand().analysisInterval(), 5.0);
    ASSERT_FALSE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().devices[0].mDevicename(), "Lab Room");
    EXPECT_EQ(lists_.back().devices[0].mPort(), 8121);
    EXPECT_EQ(lists_.back().devices[0].mServer_features(), 0x00100001);
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusFound);
}

TEST_F(DiscoveryLab, SortedListNeverHoldsMalformedRepliesAndLosesASilentReceiverInTime)
{
    QString keptIp, leavingIp;
    addReceiver(QStringLiteral("zulu"), &keptIp);
    SimDiscoveryResponder& leaving = addReceiver(QStringLiteral("Alpha"), &leavingIp);
    const std::vector<QByteArray> malformed{
        QByteArray("0:Quendor402:8121"), QByteArray("two:fields"), QByteArray("0:Bad\xff\xfe:8121"), QByteArray(),
        QByteArray::fromHex("00000000ffffffff80c0e0f0f8")};
    for (const QByteArray& bytes : malformed) {
        SimDiscoveryResponder& bad = addReceiver(QStringLiteral("bad"));
        bad.setMode(SimDiscoveryResponder::Mode::Raw);
        bad.setRawReply(bytes);
    }
    startDiscovery();

    auto listed = [&](const QString& ip) {
        if (lists_.empty())
            return false;
        for (const Device& d : lists_.back().devices)
            if (d.mHostIp() == ip)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return listed(keptIp) && listed(leavingIp); }, 3000));
    QTest::qWait(1300); // a few more ticks: the bad replies have surely arrived by now
    ASSERT_EQ(lists_.back().devices.size(), 2u);
    EXPECT_EQ(lists_.back().devices[0].mDevicename(), "Alpha");
    EXPECT_EQ(lists_.back().devices[1].mDevicename(), "zulu");

    // "Alpha" falls silent; it leaves at the first analysis tick 16 s or more after its last reply.
    leaving.setMode(SimDiscoveryResponder::Mode::Silent);
    const qint64 silentFrom = clock_.elapsed();
    const qint64 lastReply = heard_[1].back().atMs;
    ASSERT_TRUE(waitUntil([&] { return !listed(leavingIp); }, 23000));
    const qint64 goneAt = lists_.back().atMs;
    EXPECT_GE(goneAt - lastReply, 16000 - 50);
    EXPECT_LE(goneAt - lastReply, 16000 + 5000 + 300);
    EXPECT_GE(goneAt, silentFrom);
    EXPECT_TRUE(listed(keptIp));
    for (const List& l : lists_)
        for (const Device& d : l.devices)
            EXPECT_NE(d.mDevicename(), "bad");
}

TEST_F(DiscoveryLab, AnIdleHotspotBridgeDoesNotRedirectTheProbe)
{
    // A sharing bridge that carries no IPv4 address sets the hotspot flag; the probe must still
    // reach the receivers' subnet broadcast, not host .15 of some other subnet.
    ASSERT_TRUE(lab_->addClientInterface(QStringLiteral("bridge100"), QStringLiteral("fd00:77::1/64")));
    EXPECT_TRUE(QXNet::flagWithOpenHotSpot());
    SimDiscoveryResponder& receiver = addReceiver(QStringLiteral("Hotspot Room"));
    startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return receiver.probesReceived() >= 1; }, 2000));
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), lab_->broadcastAddress());
    EXPECT_TRUE(lab_->removeClientInterface(QStringLiteral("bridge100")));
}

TEST_F(DiscoveryLab, StopEndsProbingAndAStartAfterwardsBindsAgain)
{
    SimDiscoveryResponder& receiver = addReceiver(QStringLiteral("Room"));
    startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return !lists_.empty() && !lists_.back().devices.empty(); }, 3000));
    QXDeviceDiscovery::sharedQXDeviceCommand().stopGetDeviceList();
    const int probes = receiver.probesReceived();
    QTest::qWait(1500);
    EXPECT_EQ(receiver.probesReceived(), probes);
    EXPECT_FALSE(QXDeviceDiscovery::sharedQXDeviceCommand().isSearching());

    lists_.clear();
    startDiscovery(); // fresh fast intervals, new socket bound to 48689 again
    EXPECT_DOUBLE_EQ(QXDeviceDiscovery::sharedQXDeviceCommand().probeInterval(), 0.6);
    ASSERT_TRUE(waitUntil([&] { return !lists_.empty() && !lists_.back().devices.empty(); }, 3000));
    EXPECT_EQ(heard_[0].back().request.fromPort, 48689);
}
