// A hostile host on the receivers' network floods the client's UDP 48689, in the network lab:
// datagrams come from 1,000 made-up addresses (10.78.x.y, sent with IP_TRANSPARENT from one flood
// host) while a real receiver answers the probes.
#include "LogCapture.h"
#include "NetworkLab.h"
#include "SimDiscoveryResponder.h"
#include "TestSupport.h"

#include "discovery/QXDeviceDiscovery.h"
#include "model/DataManage.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace quorix;
using quorix::sim::SimDiscoveryResponder;
using quorix::test::NetworkLab;
using quorix::test::waitUntil;

namespace {

constexpr int kSenders = 1000;

QString fakeAddress(int i)
{
    return QStringLiteral("10.78.%1.%2").arg(i / 250).arg(i % 250 + 1);
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The datagrams this process's network namespace has taken in on its UDP sockets: handed to a
// socket's reader, or dropped at a socket (a full buffer, no one on the port).
long long udpDatagramsTakenIn()
{
    QFile f(QStringLiteral("/proc/net/snmp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> names;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("Udp: "))
            continue;
        const QList<QByteArray> fields = line.mid(5).split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        long long total = 0;
        for (const char* name : {"InDatagrams", "InErrors", "NoPorts"})
            total += fields.value(names.indexOf(name)).toLongLong();
        return total;
    }
    return -1;
}

// Sends `payload(i)` from fakeAddress(i) to the client's 48689, for each i of `order`. Call with the
// thread in the flood host.
int sendFrom(const std::vector<int>& order, const QString& to, const std::function<QByteArray(int)>& payload)
{
    int sent = 0;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(48689);
    inet_pton(AF_INET, to.toLatin1().constData(), &dest.sin_addr);
    for (int i : order) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_IP, IP_TRANSPARENT, &one, sizeof one);
        int sndbuf = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(48689);
        inet_pton(AF_INET, fakeAddress(i).toLatin1().constData(), &from.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
            const QByteArray bytes = payload(i);
            if (sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == bytes.size())
                ++sent;
        }
        if (fd >= 0)
            close(fd);
    }
    return sent;
}

class DiscoveryFlood : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab_ = NetworkLab::instance();
        if (!lab_)
            GTEST_SKIP() << "the network lab needs root and the ip tool";
        NetworkLab::installHostFacts();
        DataManage::sharedDataManage().resetForTesting();
        // The made-up senders are on-link for the client, so its reverse-path check lets them in.
        ASSERT_TRUE(test::runProgram({"ip", "route", "replace", "10.78.0.0/16", "dev", lab_->clientInterface()}));
        realIp_ = lab_->addReceiver();
        real_ = std::make_unique<SimDiscoveryResponder>();
        real_->setName(QStringLiteral("Real Room"));
        ASSERT_TRUE(lab_->inReceiver(realIp_, [&] { return real_->start(QHostAddress(realIp_)); }));
        floodIp_ = lab_->addReceiver();
        QXDeviceDiscovery::sharedQXDeviceCommand().getDeviceList([this](const std::vector<Device>& devices, int64_t) {
            lists_.push_back(devices);
        });
        ASSERT_TRUE(waitUntil([&] { return realListed(); }, 3000));
        takenInBefore_ = udpDatagramsTakenIn();
    }

    void TearDown() override
    {
        if (!lab_)
            return;
        QXDeviceDiscovery::sharedQXDeviceCommand().resetForTesting();
        if (real_)
            real_->stop();
    }

    bool realListed() const
    {
        if (lists_.empty())
            return false;
        for (const Device& d : lists_.back())
            if (d.mHostIp() == realIp_)
                return true;
        return false;
    }

    NetworkLab* lab_ = nullptr;
    QString realIp_, floodIp_;
    std::unique_ptr<SimDiscoveryResponder> real_;
    std::vector<std::vector<Device>> lists_;
    std::atomic<bool> sentDone_{false};

    // Rounds of a flood sent from another thread, each one only once the client has taken in the
    // last: the sender reports a round with roundSent() and waits in waitUntilTakenIn(); the main
    // thread, running the client, calls checkTakenIn() while it waits.
    void roundSent(int datagrams)
    {
        std::lock_guard lock(roundsMutex_);
        sentSoFar_ += datagrams;
    }
    bool waitUntilTakenIn(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(roundsMutex_);
        return takenIn_.wait_for(lock, bound, [&] { return takenInSoFar_ >= sentSoFar_; });
    }
    void checkTakenIn()
    {
        const long long now = udpDatagramsTakenIn() - takenInBefore_;
        std::lock_guard lock(roundsMutex_);
        if (now > takenInSoFar_) {
            takenInSoFar_ = now;
            takenIn_.notify_all();
        }
    }
    long long takenInBefore_ = 0; // counted from SetUp, in the client's namespace
    std::mutex roundsMutex_;
    std::condition_variable takenIn_;
    long long sentSoFar_ = 0;   // guarded by roundsMutex_
    long long takenInSoFar_ = 0; // guarded by roundsMutex_
};

} // namespace

TEST_F(DiscoveryFlood, SixtyKilobyteDatagramsFromAThousandAddressesListNothingAndCostUnderTenMegabytes)
{
    test::LogCapture log;
    const long before = rssKiB();
    std::vector<int> order;
    for (int round = 0; round < 8; ++round)
        for (int i = 0; i < kSenders; ++i)
            order.push_back(i);
    const QByteArray big = "0:Flood:8121:" + QByteArray(60000 - 13, 'f'); // a reply's shape, too long
    int sent = 0;
    std::thread sender([&] {
        sent = lab_->inReceiver(floodIp_, [&] { return sendFrom(order, lab_->clientAddress(), [&](int) { return big; }); });
        sentDone_ = true;
    });
    waitUntil([&] { return sentDone_.load(); }, 60000);
    sender.join();
    EXPECT_EQ(sent, 8000);
    const size_t listsBefore = lists_.size();
    ASSERT_TRUE(waitUntil([&] { return lists_.size() >= listsBefore + 2; }, 12000)); // two analysis ticks
    const long grown = rssKiB() - before;
    RecordProperty("rss_growth_kib", int(grown));
    EXPECT_LT(grown, 10 * 1024) << "the client grew by " << grown << " KiB";
    for (size_t i = listsBefore; i < lists_.size(); ++i) {
        ASSERT_EQ(lists_[i].size(), 1u) << "list " << i;
        EXPECT_EQ(lists_[i][0].mHostIp(), realIp_);
    }
    EXPECT_TRUE(log->contains(QStringLiteral("over 1 KiB"))) << "the drops are counted and logged";
}

TEST_F(DiscoveryFlood, AThousandWellFormedSendersListAtMost256AndTheRealReceiverStays)
{
    // Sixteen rounds, each from all 1,000 senders in a different order, each sent once the client
    // has taken in the one before.
    int sent = 0;
    int roundsNotTakenIn = 0;
    const size_t listsBefore = lists_.size();
    std::thread sender([&] {
        sent = lab_->inReceiver(floodIp_, [&] {
            int n = 0;
            for (int round = 0; round < 16; ++round) {
                std::vector<int> order;
                for (int i = 0; i < kSenders; ++i)
                    order.push_back((i * 7 + round * 137) % kSenders);
                const int inRound = sendFrom(order, lab_->clientAddress(), [](int i) { return QStringLiteral("0:Fake %1:8121:0:0:100001:1e").arg(i).toUtf8(); });
                n += inRound;
                roundSent(inRound);
                if (roundsNotTakenIn == 0 && !waitUntilTakenIn(std::chrono::seconds(5)))
                    ++roundsNotTakenIn; // and the rounds left go without waiting
            }
            return n;
        });
        sentDone_ = true;
    });
    waitUntil([&] {
        checkTakenIn();
        return sentDone_.load();
    }, 120000);
    sender.join();
    EXPECT_EQ(sent, 16 * kSenders);
    EXPECT_EQ(roundsNotTakenIn, 0) << "datagrams of the flood were lost before the client's socket";
    const size_t afterFlood = lists_.size();
    ASSERT_TRUE(waitUntil([&] { return lists_.size() >= afterFlood + 1; }, 6000));
    size_t longest = 0;
    for (size_t i = listsBefore; i < lists_.size(); ++i) {
        EXPECT_LE(lists_[i].size(), QXDeviceDiscovery::kMaxListed) << "list " << i;
        longest = std::max(longest, lists_[i].size());
        bool real = false;
        for (const Device& d : lists_[i])
            real = real || d.mHostIp() == realIp_;
        EXPECT_TRUE(real) << "the real receiver is missing from list " << i;
    }
    EXPECT_EQ(longest, QXDeviceDiscovery::kMaxListed); // the flood did fill the list up to its bound
}
