// The discovery probe on the wire: the client runs in the lab's client host ("en0" on
// 10.77.0.2/24), simulated receivers in hosts of their own on the same subnet. The probe and
// analysis timers and the reply ages run on a fake clock that the tests advance; the datagrams are
// real and get the wall time they need in between (FakeTimeIo.h).
#include "FakeTimeIo.h"
#include "NetworkLab.h"
#include "SimDiscoveryResponder.h"
#include "TestSupport.h"

#include "discovery/QXDeviceDiscovery.h"
#include "discovery/QXNet.h"
#include "model/DataManage.h"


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
using quorix::test::FakeTiming;
using quorix::test::pumpUntil;
using namespace std::chrono_literals;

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
    double atSeconds; // on the fake clock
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
    }

    void TearDown() override
    {
        if (lab_)
            QXDeviceDiscovery::sharedQXDeviceCommand().resetForTesting();
        for (auto& r : receivers_)
            r->stop();
    }

    double now() { return timing_.clock().secondsSince1970(); }

    // Moves the fake clock on by `by` and lets the datagrams that its ticks sent be answered.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 1000ms)
    {
        quorix::test::advanceWithIo(timing_, by, step);
    }

    // A receiver host with a responder that logs every datagram it hears on the fake clock.
    SimDiscoveryResponder& addReceiver(const QString& name, QString* address = nullptr)
    {
        const QString ip = lab_->addReceiver();
        EXPECT_FALSE(ip.isEmpty());
        auto responder = std::make_unique<SimDiscoveryResponder>();
        responder->setName(name);
        const bool started = lab_->inReceiver(ip, [&] { return responder->start(QHostAddress(ip)); });
        EXPECT_TRUE(started);
        const int index = int(receivers_.size());
        responder->onRequest = [this, index](const sim::ServiceRequest& r) { heard_[index].push_back({now(), r}); };
        heard_.emplace_back();
        if (address)
            *address = ip;
        receivers_.push_back(std::move(responder));
        return *receivers_.back();
    }

    void startDiscovery()
    {
        QXDeviceDiscovery::sharedQXDeviceCommand().getDeviceList([this](const std::vector<Device>& devices, int64_t status) {
            lists_.push_back({now(), devices, status});
        });
    }

    bool listed(const QString& ip) const
    {
        if (lists_.empty())
            return false;
        for (const Device& d : lists_.back().devices)
            if (d.mHostIp() == ip)
                return true;
        return false;
    }

    struct List {
        double atSeconds; // on the fake clock
        std::vector<Device> devices;
        int64_t status;
    };

    FakeTiming timing_;
    NetworkLab* lab_ = nullptr;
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
    auto probes = [&] { return tap.datagrams().size(); };
    startDiscovery();
    ASSERT_TRUE(pumpUntil(timing_, [&] { return probes() == 1; })); // at once

    // Silent receiver: a probe every 0.6 s, never earlier. The client's own broadcast comes back to
    // its socket on Linux; were that echo taken for a reply, the cadence would drop to 5 s here.
    for (size_t i = 2; i <= 5; ++i) {
        advance(599ms);
        EXPECT_EQ(probes(), i - 1) << "probe " << i << " came early";
        timing_.advance(1ms);
        EXPECT_TRUE(pumpUntil(timing_, [&] { return probes() == i; })) << "probe " << i;
    }
    for (const auto& d : tap.datagrams()) {
        EXPECT_EQ(d.bytes, wireProbe());
        EXPECT_EQ(d.from, lab_->clientAddress());
        EXPECT_EQ(d.fromPort, 48689);
        EXPECT_EQ(d.to, lab_->broadcastAddress());
    }
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), lab_->broadcastAddress());
    ASSERT_FALSE(lists_.empty());
    EXPECT_TRUE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusNoReceiver); // on a network, nobody there

    // The receiver answers the next probe: from its reply on, probes every 5 s, and it is listed.
    ASSERT_TRUE(pumpUntil(timing_, [&] { return receiver.probesReceived() == 5; })); // all heard while silent
    receiver.setMode(SimDiscoveryResponder::Mode::Reply);
    advance(600ms);
    const size_t answered = 6; // the probe that drew the first reply
    ASSERT_TRUE(pumpUntil(timing_, [&] { return probes() == answered; }));
    ASSERT_TRUE(pumpUntil(timing_, [&] { return QXDeviceDiscovery::sharedQXDeviceCommand().probeInterval() == 5.0; }));
    advance(600ms); // the analysis tick still due at the fast interval lists it
    ASSERT_TRUE(pumpUntil(timing_, [&] { return !lists_.back().devices.empty(); }));
    for (size_t i = 1; i <= 2; ++i) {
        advance(i == 1 ? 4399ms : 4999ms);
        EXPECT_EQ(probes(), answered + i - 1) << "a probe came within 5 s";
        timing_.advance(1ms);
        EXPECT_TRUE(pumpUntil(timing_, [&] { return probes() == answered + i; })) << "no probe after 5 s";
    }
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
    std::vector<SimDiscoveryResponder*> bad;
    for (const QByteArray& bytes : malformed) {
        bad.push_back(&addReceiver(QStringLiteral("bad")));
        bad.back()->setMode(SimDiscoveryResponder::Mode::Raw);
        bad.back()->setRawReply(bytes);
    }
    startDiscovery();
    // Every receiver has heard the first probe and its answer is in before the first analysis.
    ASSERT_TRUE(pumpUntil(timing_, [&] {
        for (SimDiscoveryResponder* r : bad)
            if (r->probesReceived() < 1)
                return false;
        return leaving.probesReceived() >= 1;
    }));
    quorix::test::settle(timing_);
    advance(600ms);
    ASSERT_TRUE(listed(keptIp) && listed(leavingIp));
    advance(5000ms);
    ASSERT_EQ(lists_.back().devices.size(), 2u);
    EXPECT_EQ(lists_.back().devices[0].mDevicename(), "Alpha");
    EXPECT_EQ(lists_.back().devices[1].mDevicename(), "zulu");

    // "Alpha" falls silent; it leaves at the first analysis tick 16 s or more after its last reply.
    leaving.setMode(SimDiscoveryResponder::Mode::Silent);
    const double silentFrom = now();
    const double lastReply = heard_[1].back().atSeconds;
    for (int i = 0; i < 23 && listed(leavingIp); ++i)
        advance(1000ms);
    ASSERT_FALSE(listed(leavingIp));
    const double goneAt = lists_.back().atSeconds;
    EXPECT_GE(goneAt - lastReply, 16.0);
    EXPECT_LE(goneAt - lastReply, 16.0 + 5.0 + 1.0); // the next analysis tick, give or take one step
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
    ASSERT_TRUE(pumpUntil(timing_, [&] { return receiver.probesReceived() >= 1; }));
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), lab_->broadcastAddress());
    EXPECT_TRUE(lab_->removeClientInterface(QStringLiteral("bridge100")));
}

TEST_F(DiscoveryLab, StopEndsProbingAndAStartAfterwardsBindsAgain)
{
    SimDiscoveryResponder& receiver = addReceiver(QStringLiteral("Room"));
    startDiscovery();
    advance(600ms);
    ASSERT_TRUE(!lists_.empty() && !lists_.back().devices.empty());
    QXDeviceDiscovery::sharedQXDeviceCommand().stopGetDeviceList();
    const int probes = receiver.probesReceived();
    advance(15000ms);
    EXPECT_EQ(receiver.probesReceived(), probes);
    EXPECT_FALSE(QXDeviceDiscovery::sharedQXDeviceCommand().isSearching());
    EXPECT_EQ(timing_.runner().pendingCount(), 0u);

    lists_.clear();
    startDiscovery(); // fresh fast intervals, new socket bound to 48689 again
    EXPECT_DOUBLE_EQ(QXDeviceDiscovery::sharedQXDeviceCommand().probeInterval(), 0.6);
    advance(600ms);
    ASSERT_TRUE(!lists_.empty() && !lists_.back().devices.empty());
    EXPECT_EQ(heard_[0].back().request.fromPort, 48689);
}

TEST_F(DiscoveryLab, WithoutANetworkTheEmptyListSaysSo)
{
    ASSERT_TRUE(lab_->setClientLinkUp(false));
    startDiscovery();
    advance(600ms);
    const bool reported = !lists_.empty();
    ASSERT_TRUE(lab_->setClientLinkUp(true));
    ASSERT_TRUE(reported);
    EXPECT_TRUE(lists_.back().devices.empty());
    EXPECT_EQ(lists_.back().status, QXDeviceDiscovery::kStatusNoNetwork);
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), "255.255.255.255"); // no usable interface
}
