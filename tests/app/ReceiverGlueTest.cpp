// The client's own receiver as the application starts it: the ports and the key after the
// one-second check, the restart when a port was taken at launch, and the routing of what the
// current receiver sends (its screen to the decoder, the room camera and microphone to the camera
// bridge, its sound to the player that is made and dropped) while other hosts are shut out.
// The client and the receivers are hosts of the test's own network lab.
#include "app/ReceiverGlue.h"

#include "AirPlayTestSender.h"
#include "media/H264Decoder.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "NetworkLab.h"
#include "platform/api/ListeningPorts.h"
#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorix {
namespace {

using namespace std::chrono_literals;
using namespace quorix::airplay::test;

class FakeBridge : public CameraBridge {
public:
    void decodeCameraFrame(const uint8_t*, int length, bool frameFlag, const QString& ip) override
    {
        std::lock_guard lock(mutex);
        units.push_back({length, frameFlag, ip});
    }
    void resetResampleValue() override { ++resets; }
    void sendAudioData(const QByteArray& pcm) override
    {
        std::lock_guard lock(mutex);
        chunks.push_back(pcm);
    }
    struct Unit {
        int length;
        bool frame;
        QString ip;
    };
    size_t unitCount()
    {
        std::lock_guard lock(mutex);
        return units.size();
    }
    size_t chunkCount()
    {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    std::mutex mutex;
    std::vector<Unit> units;
    std::vector<QByteArray> chunks;
    std::atomic<int> resets{0};
};

// Whether a UDP port is free again on this host (its socket closed).
bool udpPortFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Another program listening on a TCP port until released. Started with posix_spawn rather than
// QProcess: Qt starts its children with a raw clone that ThreadSanitizer does not see, after which
// it no longer sees this thread's locks either (scripts/tsan.sh runs this test).
class PortHolder {
public:
    explicit PortHolder(uint16_t port)
    {
        if (::pipe2(stdin_, O_CLOEXEC) != 0)
            return;
        const std::string script = "import socket,sys\n"
                                   "s=socket.socket()\n"
                                   "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                   "s.bind(('0.0.0.0'," + std::to_string(port) + "))\n"
                                   "s.listen()\n"
                                   "sys.stdin.read()\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdin_[0], STDIN_FILENO);
        const char* argv[] = {"python3", "-c", script.c_str(), nullptr};
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(stdin_[0]);
        stdin_[0] = -1;
    }
    ~PortHolder() { release(); }
    bool started() const { return pid_ > 0; }
    // Ends the program (its standard input closes) and waits for it; true when it ended normally.
    bool release()
    {
        if (stdin_[1] >= 0)
            ::close(std::exchange(stdin_[1], -1));
        if (pid_ <= 0)
            return false;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int stdin_[2] = {-1, -1};
    pid_t pid_ = -1;
};

struct PictureCount : H264DecoderDelegate {
    void h264Decoder(const DecodedPicture&) override { ++pictures; }
    int pictures = 0;
};

class ReceiverGlueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab = test::NetworkLab::instance();
        if (!lab)
            GTEST_SKIP() << "needs root and the ip tool for a network lab";
        if (rx1.isEmpty()) {
            rx1 = lab->addReceiver();
            rx2 = lab->addReceiver();
        }
        ASSERT_TRUE(dir.isValid());
        options.keyPath = dir.filePath(QStringLiteral("receiver-key.pem"));
        auto device = std::make_shared<Device>();
        device->setMHostIp(rx1);
        DataManage::sharedDataManage().setCurConnectDevice(device);
    }
    void TearDown() override
    {
        glue.reset();
        DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    }

    static bool listenedByUs(uint16_t port)
    {
        const auto l = platform::tcpPortListeners(port);
        return l.listened && l.byThisProcess;
    }
    std::string client() const { return lab->clientAddress().toStdString(); }

    // A connection made from a receiver host.
    TcpClient connectFrom(const QString& rx, uint16_t port)
    {
        TcpClient c;
        lab->inReceiver(rx, [&] { EXPECT_TRUE(c.connect(client(), port)) << "from " << rx.toStdString(); });
        return c;
    }

    static inline test::NetworkLab* lab = nullptr;
    static inline QString rx1, rx2;
    QTemporaryDir dir;
    ReceiverGlue::Options options;
    std::unique_ptr<ReceiverGlue> glue;
};

TEST_F(ReceiverGlueTest, ListensOnBothPortsAfterTheCheckWithAKeyOnlyTheUserReads)
{
    test::FakeTiming timing;
    glue = std::make_unique<ReceiverGlue>(options, timing.timing());
    EXPECT_TRUE(glue->startAirPlayRaopServicePack());
    EXPECT_EQ(QuorixGlobal::getH264Decoder(), glue->h264Decoder());
    timing.advance(1000ms);
    EXPECT_EQ(glue->restarts(), 0);
    EXPECT_TRUE(listenedByUs(51040));
    EXPECT_TRUE(listenedByUs(51030));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(options.keyPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReceiverGlueTest, APortHeldByAnotherProcessAtLaunchListensAfterTheCheck)
{
    // Another program holds the RTSP port while the service starts, and lets go before the check.
    PortHolder holder(51040);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(test::waitUntil([&] { return platform::tcpPortListeners(51040).listened; }, 10000));
    EXPECT_FALSE(platform::tcpPortListeners(51040).byThisProcess);

    test::FakeTiming timing;
    glue = std::make_unique<ReceiverGlue>(options, timing.timing());
    glue->startAirPlayRaopServicePack();
    EXPECT_FALSE(listenedByUs(51040));

    ASSERT_TRUE(holder.release());
    timing.advance(1000ms);
    EXPECT_EQ(glue->restarts(), 1);
    EXPECT_TRUE(listenedByUs(51040));
    EXPECT_TRUE(listenedByUs(51030));
}

TEST_F(ReceiverGlueTest, RoutesTheCurrentReceiversStreamsAndShutsOthersOut)
{
    glue = std::make_unique<ReceiverGlue>(options, Timing::main());
    ASSERT_TRUE(glue->startAirPlayRaopServicePack());
    FakeBridge bridge;
    glue->setCameraBridge(&bridge);
    PictureCount pictures;
    glue->h264Decoder()->setDelegate(&pictures);

    // Another host: both ports close the connection at once.
    TcpClient strangerRtsp = connectFrom(rx2, 51040);
    EXPECT_TRUE(strangerRtsp.waitClosed());
    TcpClient strangerMirror = connectFrom(rx2, 51030);
    EXPECT_TRUE(strangerMirror.waitClosed());

    // The current receiver: SETUP of its screen names the mirror port; its units go on by type.
    TcpClient rtsp = connectFrom(rx1, 51040);
    rtsp.sendAll(rtspRequest("SETUP", "rtsp://" + client() + "/1", 1, {}, streamsPlist(110)));
    auto reply = rtsp.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(readStreamsPlist(reply->body)["dataPort"], 51030u);

    TcpClient mirror = connectFrom(rx1, 51030);
    sim::SimPatternEncoder encoder({.width = 320, .height = 240});
    auto bytes = [](const QByteArray& b) { return Bytes(b.begin(), b.end()); };
    mirror.sendAll(mirrorUnit(0x100, bytes(encoder.configuration())));
    for (int i = 0; i < 8; ++i)
        mirror.sendAll(mirrorUnit(0x101, bytes(encoder.nextFrame())));
    mirror.sendAll(mirrorUnit(0x200, Bytes(40, 7)));
    mirror.sendAll(mirrorUnit(0x201, Bytes(900, 9)));
    mirror.sendAll(mirrorUnit(0x100, Bytes(1024, 1))); // too long for a configuration block: dropped
    mirror.sendAll(mirrorUnit(0x202, Bytes(64, 2)));   // no such stream here
    // 8 decoded, the first 5 dropped; a picture not yet shown gives way to a newer one.
    ASSERT_TRUE(test::waitUntil([&] {
        return glue->h264Decoder()->decodedPictures() == 8 && pictures.pictures >= 1 && bridge.unitCount() == 2;
    }));
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(pictures.pictures + int(glue->h264Decoder()->replacedPictures()), 3);
    {
        std::lock_guard lock(bridge.mutex);
        EXPECT_EQ(bridge.units[0].length, 40);
        EXPECT_FALSE(bridge.units[0].frame);
        EXPECT_TRUE(bridge.units[1].frame);
        EXPECT_EQ(bridge.units[1].ip, rx1);
    }

    // The room microphone (raw PCM) reaches the bridge; the receiver's sound makes a player that
    // goes again at its first packet.
    rtsp.sendAll(rtspRequest("SETUP", "rtsp://" + client() + "/1", 2, {}, streamsPlist(96, 0x1000)));
    reply = rtsp.readReply();
    ASSERT_TRUE(reply.has_value());
    const auto micPort = uint16_t(readStreamsPlist(reply->body)["dataPort"]);
    ASSERT_TRUE(test::waitUntil([&] { return bridge.resets == 1; }));
    std::unique_ptr<UdpSender> udp;
    lab->inReceiver(rx1, [&] { udp = std::make_unique<UdpSender>(rx1.toStdString()); });
    udp->send(micPort, rtpPacket(10, Bytes(1024, 5)), client());
    ASSERT_TRUE(test::waitUntil([&] { return bridge.chunkCount() == 1; }));

    TcpClient sound = connectFrom(rx1, 51040);
    sound.sendAll(rtspRequest("SETUP", "rtsp://" + client() + "/2", 1, {}, streamsPlist(96)));
    reply = sound.readReply();
    ASSERT_TRUE(reply.has_value());
    const auto soundPort = uint16_t(readStreamsPlist(reply->body)["dataPort"]);
    ASSERT_TRUE(test::waitUntil([&] { return glue->hasStreamPlayer(); }));
    const auto aac = encodeAacEld(2);
    udp->send(soundPort, rtpPacket(1, aac[0]), client());
    EXPECT_TRUE(test::waitUntil([&] { return !glue->hasStreamPlayer(); }));

    // Once the receiver changes, what its connections still send reaches no one, and every one of
    // them is closed within a second or so, the audio with its sockets.
    auto other = std::make_shared<Device>();
    other->setMHostIp(rx2);
    DataManage::sharedDataManage().setCurConnectDevice(other);
    mirror.sendAll(mirrorUnit(0x201, Bytes(100, 3)));
    udp->send(micPort, rtpPacket(11, Bytes(1024, 6)), client());
    EXPECT_TRUE(rtsp.waitClosed(3000));
    EXPECT_TRUE(sound.waitClosed(3000));
    EXPECT_TRUE(mirror.waitClosed(3000));
    EXPECT_EQ(bridge.unitCount(), 2u);
    EXPECT_EQ(bridge.chunkCount(), 1u);
    EXPECT_TRUE(udpPortFree(micPort));
    EXPECT_TRUE(udpPortFree(soundPort));
    glue.reset(); // the library's threads end before the bridge goes
}

} // namespace
} // namespace quorix
