// The discovery probe on the wire: the client runs in the lab's client host ("en0" on
// 10.77.0.2/24), simulated receivers in hosts of their own on the same subnet.
#include "NetworkLab.h"
#include "SimDiscoveryResponder.h"
#include "TestSupport.h"

#include "discovery/QXDeviceDiscovery.h"
#include "discovery/QXNet.h"
#include "model/DataManage.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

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

int64_t realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A listener on a receiver host's UDP 48689 (beside the simulator) that notes when the kernel took
// each datagram in, so the probe times do not depend on how soon a busy test process reads them.
class ProbeTap {
public:
    struct Datagram {
        int64_t kernelNs;
        QByteArray bytes;
        QString from;
        quint16 fromPort;
        QString to;
    };

    // Call with the thread in the receiver's host.
    bool open()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(48689);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
        reader_ = std::thread([this] { run(); });
        return true;
    }

    ~ProbeTap()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    std::vector<Datagram> datagrams()
    {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[2048];
            char control[256];
            sockaddr_in from{};
            iovec iov{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &msg, 0);
            if (n < 0)
                continue;
            Datagram d{realtimeNs(), QByteArray(buffer, int(n)), {}, ntohs(from.sin_port), {}};
            char text[INET_ADDRSTRLEN] = {};
            d.from = QString::fromLatin1(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text));
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    d.kernelNs = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    memcpy(&info, CMSG_DATA(c), sizeof info);
                    d.to = QString::fromLatin1(inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text));
                }
            }
            std::lock_guard lock(mutex_);
            datagrams_.push_back(d);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<Datagram> datagrams_;
};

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
    QString address;
    SimDiscoveryResponder& receiver = addReceiver(QStringLiteral("Lab Room"), &address);
    receiver.setMode(SimDiscoveryResponder::Mode::Silent);
    ProbeTap tap;
    ASSERT_TRUE(lab_->inReceiver(address, [&] { return tap.open(); }));
    auto msSince = [](int64_t fromNs, int64_t ns) { return double(ns - fromNs) / 1e6; };
    const int64_t start = realtimeNs();
    startDiscovery();

    // Silent receiver: probes at once and every 0.6 s. The client's own broadcast comes back to
    // its socket on Linux; were that echo taken for a reply, the cadence would drop to 5 s here.
    ASSERT_TRUE(waitUntil([&] { return tap.datagrams().size() >= 5; }, 4000));
    const auto silent = tap.datagrams();
    EXPECT_LT(msSince(start, silent[0].kernelNs), 100.0);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_NEAR(msSince(silent[0].kernelNs, silent[i].kernelNs), 600.0 * double(i), 100.0) << "probe " << i;
    for (const auto& d : silent) {
        EXPECT_EQ(d.bytes, wireProbe());
        EXPECT_EQ(d.from, lab_->clientAddress());
        EXPECT_EQ(d.fromPort, 48689);
        EXPECT_EQ(d.to, lab_->broadcastAddress());
    }
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), lab_->broadcastAddress());
    ASSERT_FALSE(lists_.empty());
    EXPECT_TRUE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusNoReceiver); // on a network, nobody there

    // The receiver answers: from its reply on, probes every 5 s, and it is listed.
    receiver.setMode(SimDiscoveryResponder::Mode::Reply);
    ASSERT_TRUE(waitUntil([&] { return !lists_.back().devices.empty(); }, 2000));
    const size_t answered = tap.datagrams().size() - 1; // the probe that drew the first reply
    ASSERT_TRUE(waitUntil([&] { return tap.datagrams().size() >= answered + 3; }, 11000));
    const auto after = tap.datagrams();
    EXPECT_NEAR(msSince(after[answered].kernelNs, after[answered + 1].kernelNs), 5000.0, 150.0);
    EXPECT_NEAR(msSince(after[answered + 1].kernelNs, after[answered + 2].kernelNs), 5000.0, 150.0);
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
    EXPECT_LE(goneAt - lastReply, 16000 + 5000 + 600);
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

TEST_F(DiscoveryLab, WithoutANetworkTheEmptyListSaysSo)
{
    ASSERT_TRUE(lab_->setClientLinkUp(false));
    startDiscovery();
    const bool reported = waitUntil([&] { return !lists_.empty(); }, 2000);
    ASSERT_TRUE(lab_->setClientLinkUp(true));
    ASSERT_TRUE(reported);
    EXPECT_TRUE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusNoNetwork);
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), "255.255.255.255"); // no usable interface
}
