// A whole cast through the coordinator with the real parts, against simulated receivers on
// loopback inside a private network namespace. The screen is a synthetic one (the capture on real
// X servers has its own tests, and the demo lab shows it); sound is fed as PCM datagrams to the
// cast's PCM port as the virtual audio driver does.
#include "base/FdkAac.h"
#include "cast/manager/CastManager.h"
#include "cast/manager/ReceiverCastParts.h"
#include "model/DataManage.h"
#include "model/Device.h"

#include "model/QuorixGlobal.h"
#include "PrivateNetwork.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"
#include "video/VideoTestSupport.h"

#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <cmath>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

// How long the first pictures and sound may take: the encoder's start on a machine busy with other
// builds and tests can take several seconds.
constexpr int kFirstMediaLimitMs = 20000;

struct Reports : CastManagerOperator {
    void monitorCallBack(const std::shared_ptr<Device>&, std::int32_t code) override { codes.push_back(code); }
    std::vector<std::int32_t> codes;
};

// Sends a tone as the virtual audio driver does: 32-bit float stereo at 44,100 Hz, 220 frames a datagram.
class ToneFeeder {
public:
    ToneFeeder()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QByteArray pcm(220 * 2 * 4, '\0');
            auto* s = reinterpret_cast<float*>(pcm.data());
            for (int i = 0; i < 220; ++i, ++n_)
                s[2 * i] = s[2 * i + 1] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n_) / 44100.0));
            socket_.writeDatagram(pcm, QHostAddress::LocalHost, 51066);
        });
        timer_.start(5);
    }

private:
    QUdpSocket socket_;
    QTimer timer_;
    qint64 n_ = 0;
};

class CastEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!quorix::test::enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        QuorixGlobal::setCastSourceType(0);
        QuorixGlobal::setIsCreatedVirtualDisplay(true);
        QuorixGlobal::setIsPauseCast(false);
    }

    bool startReceiver(sim::SimCastReceiver& r, const char* ip)
    {
        QString error;
        const bool ok = r.start(QHostAddress(QString::fromLatin1(ip)), {}, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    std::unique_ptr<CastManager> cast(const QString& ip, std::vector<QString> extras = {}, QSize screen = {2880, 1800})
    {
        VideoCaptureStream::Environment env;
        screens = std::make_shared<quorix::test::FakeScreenProvider>(screen);
        env.screens = screens;
        parts = std::make_shared<ReceiverCastParts>(Timing::main(), env);
        for (const auto& e : extras)
            parts->addExtraReceiver({nullptr, e});
        auto m = std::make_unique<CastManager>(CastReceiver{nullptr, ip}, parts);
        m->setCastManagerDelegate(&reports);
        if (!extras.empty())
            m->castMoreConfirmBtnClickEvent();
        return m;
    }

    static bool configThenIdr(const sim::SimVideoServer& v)
    {
        const auto& u = v.units();
        const auto config = std::find_if(u.begin(), u.end(), [](const auto& x) { return x.type == 0x100; });
        return config != u.end() && std::any_of(config, u.end(), [](const auto& x) { return x.keyFrame; });
    }

    std::shared_ptr<ReceiverCastParts> parts;
    std::shared_ptr<quorix::test::FakeScreenProvider> screens;
    Reports reports;
};

// The payloads from the first configuration block on (what a receiver can decode).
template <class Units, class Payload>
std::vector<QByteArray> fromFirstBlock(const Units& units, Payload payloadOf)
{
    std::vector<QByteArray> out;
    for (const auto& u : units)
        if (!out.empty() || payloadOf(u).startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)))
            out.push_back(payloadOf(u));
    return out;
}

std::vector<const sim::RtspRequest*> ofMethod(const sim::SimControlServer& c, const char* method)
{
    std::vector<const sim::RtspRequest*> out;
    for (const auto& r : c.requests())
        if (r.method == method)
            out.push_back(&r);
    return out;
}

} // namespace

TEST_F(CastEndToEnd, CastsPictureAndSoundAndFollowsTheReceiversEncoderRequest)
{
    sim::SimCastReceiver rx;
    ASSERT_TRUE(startReceiver(rx, "127.0.0.1"));
    ToneFeeder tone;
    auto manager = cast(QStringLiteral("127.0.0.1"));

    ASSERT_TRUE(waitUntil([&] { return configThenIdr(rx.video()); }, kFirstMediaLimitMs));
    ASSERT_TRUE(waitUntil([&] { return rx.audio().stats().decodedFrames > 20; }, kFirstMediaLimitMs));
    EXPECT_EQ(rx.remoteControl().openConnections(), 1);
    EXPECT_EQ(rx.video().headerErrors(), 0);
    EXPECT_EQ(rx.audio().stats().decodeErrors, 0);
    EXPECT_GT(rx.audio().stats().peak, 0.1);
    EXPECT_EQ(rx.video().units().front().spsWidth, 1728); // 2880 x 1800 fitted into 1920 x 1080
    EXPECT_EQ(reports.codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});

    // The conversation's order.
    const auto& req = rx.control().requests();
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(req[0].method, "OPTIONS");
    EXPECT_EQ(req[0].cseq(), 1);
    EXPECT_EQ(req[1].method, "SETUP");
    EXPECT_EQ(req[1].cseq(), 2);
    EXPECT_EQ(sim::streamInteger(req[1].body, "type"), 110);
    const auto audioSetup = std::find_if(req.begin() + 2, req.end(), [](const auto& r) { return r.method == "SETUP"; });
    ASSERT_NE(audioSetup, req.end());
    EXPECT_EQ(sim::streamInteger(audioSetup->body, "audioFormat"), 16777216);
    EXPECT_TRUE(std::any_of(audioSetup, req.end(), [](const auto& r) { return r.method == "SET_PARAMETER"; }));

    // The receiver asks for 960 x 540 without the feature bit, which is ignored, then for 1280 x 720
    // at 30 with it. The requests go out one a heartbeat, in order: once the second one's picture
    // size is seen, the first one would long have shown its own.
    const auto configs = [&] {
        std::vector<int> widths;
        for (const auto& u : rx.video().units())
            if (u.type == 0x100)
                widths.push_back(u.spsWidth);
        return widths;
    };
    const std::size_t configsBefore = configs().size();
    const std::size_t optionsBefore = ofMethod(rx.control(), "OPTIONS").size();
    rx.control().queueEncoderRequest(R"({"casting_win_width":960,"casting_win_height":540,"Framerate":30,"feature":2})");
    rx.control().queueEncoderRequest(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1})");
    ASSERT_TRUE(waitUntil([&] { return ofMethod(rx.control(), "OPTIONS").size() > optionsBefore; }, 10000));
    QElapsedTimer sinceAsked; // from the first request's answer: the second goes with the next one
    sinceAsked.start();
    ASSERT_TRUE(waitUntil([&] {
        const auto u = configs();
        return std::find(u.begin() + std::ptrdiff_t(configsBefore), u.end(), 1152) != u.end();
    }, 3000));
    // One heartbeat period for the request to go out, then the new configuration within a second.
    EXPECT_LT(sinceAsked.elapsed(), 2300);
    const std::vector<int> widths = configs();
    EXPECT_TRUE(std::all_of(widths.begin() + std::ptrdiff_t(configsBefore), widths.end(), [](int w) { return w == 1152; }))
        << "only the request with the feature bit changes the picture";
    const auto resized = std::find_if(rx.video().units().rbegin(), rx.video().units().rend(),
                                      [](const auto& x) { return x.type == 0x100; });
    EXPECT_EQ(resized->spsHeight, 720);

    // OPTIONS every second: the mean of the last four gaps, as one late reading on a busy machine
    // makes one gap short and the next one long without the period changing.
    ASSERT_TRUE(waitUntil([&] { return ofMethod(rx.control(), "OPTIONS").size() >= 6; }, 10000));
    const auto options = ofMethod(rx.control(), "OPTIONS");
    const qint64 span = options.back()->receivedMs - options[options.size() - 5]->receivedMs;
    EXPECT_GE(span, 4 * 850);
    EXPECT_LE(span, 4 * 1150);

    // Stop: TEARDOWN, every link closed, the sound stops.
    manager->stopCastPack(true);
    ASSERT_TRUE(waitUntil([&] { return rx.control().requests().back().method == "TEARDOWN"; }));
    EXPECT_EQ(sim::streamInteger(rx.control().requests().back().body, "type"), 110);
    EXPECT_TRUE(waitUntil([&] {
        return rx.control().openConnections() == 0 && rx.video().openConnections() == 0 &&
               rx.remoteControl().openConnections() == 0;
    }));
    // The sound stops: while it plays a packet comes every few milliseconds.
    EXPECT_TRUE(waitUntil([&] { return rx.audio().sinceLastPacketMs() >= 500; }, 10000));
}

TEST_F(CastEndToEnd, AReceiverThatAsksForScrambledFrameHeadsGetsThemAfterAPlainConfiguration)
{
    auto device = std::make_shared<Device>();
    device->setVarsenSafetyVer(true);
    DataManage::sharedDataManage().setCurConnectDevice(device);
    sim::SimCastReceiver rx;
    ASSERT_TRUE(startReceiver(rx, "127.0.0.1"));
    auto manager = cast(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return rx.video().units().size() >= 3; }, kFirstMediaLimitMs));
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    const auto& u = rx.video().units();
    EXPECT_EQ(u.front().type, 0x100);
    EXPECT_TRUE(std::all_of(u.begin() + 1, u.end(), [](const auto& x) { return x.type == 0x103 || x.type == 0x100; }));
    EXPECT_EQ(rx.video().headerErrors(), 0);
}

TEST_F(CastEndToEnd, WithoutTheAacLibraryThePictureIsCastWithoutSound)
{
    // fdk-aac hidden as on a system without Debian's non-free section.
    ::setenv(FdkAac::kOverrideVariable, "/nonexistent/libfdk-aac.so.2", 1);
    struct Unhide {
        ~Unhide() { ::unsetenv(FdkAac::kOverrideVariable); }
    } unhide;
    sim::SimCastReceiver rx;
    ASSERT_TRUE(startReceiver(rx, "127.0.0.1"));
    ToneFeeder tone;
    auto manager = cast(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(manager->soundEncoderMissing().contains(QLatin1String("/nonexistent/libfdk-aac.so.2")))
        << manager->soundEncoderMissing().toStdString();
    ASSERT_TRUE(waitUntil([&] { return configThenIdr(rx.video()); }, kFirstMediaLimitMs));
    const auto units = rx.video().units().size();
    ASSERT_TRUE(waitUntil([&] { return rx.video().units().size() > units + 5; }, kFirstMediaLimitMs))
        << "the picture keeps coming";
    EXPECT_EQ(rx.audio().stats().decodedFrames, 0);
    EXPECT_EQ(rx.audio().stats().decodeErrors, 0);
    EXPECT_EQ(reports.codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
    manager->stopCastPack(true);

    // With the library there again, the next cast has its sound.
    ::unsetenv(FdkAac::kOverrideVariable);
    auto next = cast(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(next->soundEncoderMissing().isEmpty());
    next->stopCastPack(true);
}

TEST_F(CastEndToEnd, ClosedVideoLinkEndsTheCastWithTeardown)
{
    sim::SimCastReceiver rx;
    ASSERT_TRUE(startReceiver(rx, "127.0.0.1"));
    auto manager = cast(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return configThenIdr(rx.video()); }, kFirstMediaLimitMs));
    rx.video().dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !reports.codes.empty() && reports.codes.back() == MIRROR_SOCKET_CLOSE_BY_ERROR; }));
    ASSERT_TRUE(waitUntil([&] { return rx.control().requests().back().method == "TEARDOWN"; }));
    EXPECT_TRUE(waitUntil([&] { return rx.control().openConnections() == 0 && rx.remoteControl().openConnections() == 0; }));
    EXPECT_EQ(manager->liveSessionCount(), 0u);
    manager->stopCastPack(true);
}

TEST_F(CastEndToEnd, TwoReceiversGetTheirOwnSessionsAndTheSamePictures)
{
    sim::SimCastReceiver a, b;
    ASSERT_TRUE(startReceiver(a, "127.0.0.1"));
    ASSERT_TRUE(startReceiver(b, "127.0.0.2"));
    auto manager = cast(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.2")});
    ASSERT_TRUE(waitUntil([&] { return configThenIdr(a.video()) && configThenIdr(b.video()); }, kFirstMediaLimitMs));
    ASSERT_TRUE(waitUntil([&] { return a.video().units().size() > 10 && b.video().units().size() > 10; }, kFirstMediaLimitMs));
    EXPECT_EQ(manager->liveSessionCount(), 2u);
    EXPECT_EQ(a.control().requests().front().cseq(), 1);
    EXPECT_EQ(b.control().requests().front().cseq(), 1);
    const auto firstConfig = [](const sim::SimVideoServer& v) {
        return *std::find_if(v.units().begin(), v.units().end(), [](const auto& u) { return u.type == 0x100; });
    };
    EXPECT_EQ(firstConfig(a.video()).spsWidth, 1728);
    EXPECT_EQ(firstConfig(b.video()).spsWidth, 1728);
    manager->stopCastPack(true);
    EXPECT_TRUE(waitUntil([&] { return a.video().openConnections() == 0 && b.video().openConnections() == 0; }));
}

TEST_F(CastEndToEnd, AStalledExtraReceiverLosesFramesUpToAKeyFrameWhileTheFirstGetsEveryUnit)
{
    // Small socket buffers in this namespace: a receiver that stops reading is full at once.
    QFile wmem(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
    ASSERT_TRUE(wmem.open(QIODevice::WriteOnly));
    wmem.write("4096 16384 65536\n");
    wmem.close();

    sim::SimCastReceiver a, b;
    ASSERT_TRUE(startReceiver(a, "127.0.0.1"));
    ASSERT_TRUE(startReceiver(b, "127.0.0.2"));
    a.video().keepPayloads(true);
    b.video().close(); // the extra receiver's video port reads nothing until told
    quorix::test::StalledReceiver bVideo(QHostAddress(QStringLiteral("127.0.0.2")), 51030);

    auto manager = cast(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.2")}, {640, 480});
    screens->state->noise = true; // every picture hard to compress: about 50 KB a frame
    ASSERT_TRUE(waitUntil([&] { return b.control().requests().size() >= 4 && a.video().units().size() > 10; }, kFirstMediaLimitMs));

    // About three seconds of pictures (90 units) with the extra receiver stalled, long enough for its
    // queue to overflow: the first one goes on meanwhile.
    const std::size_t before = a.video().units().size();
    EXPECT_TRUE(waitUntil([&] { return a.video().units().size() - before >= 90; }, kFirstMediaLimitMs))
        << "the stalled receiver holds nobody back";

    bVideo.startReading();
    const auto keyFrames = [&] {
        int n = 0;
        for (const auto& u : bVideo.units())
            n += u.type() == 0x101 && quorix::test::holdsIdr(u.payload());
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return keyFrames() >= 2; }, 10000)) << "the extra receiver starts again at a key frame";
    const std::size_t atKeyFrame = bVideo.units().size();
    ASSERT_TRUE(waitUntil([&] { return bVideo.units().size() >= atKeyFrame + 10; }, 10000));
    manager->stopCastPack(true);
    ASSERT_TRUE(waitUntil([&] { return a.video().openConnections() == 0; }));

    const auto stalledUnits = bVideo.units();
    EXPECT_LT(stalledUnits.size() + 20, a.video().units().size()) << "the stalled receiver lost units";
    const auto stalled = fromFirstBlock(stalledUnits, [](const auto& u) { return u.payload(); });
    const auto first = fromFirstBlock(a.video().units(), [](const auto& u) { return u.payload; });
    const quorix::test::DecodeResult stalledDecode = quorix::test::decodeH264(stalled);
    const quorix::test::DecodeResult firstDecode = quorix::test::decodeH264(first);
    EXPECT_EQ(stalledDecode.errors, 0);
    EXPECT_EQ(firstDecode.errors, 0);
    const auto blocks = std::count_if(first.begin(), first.end(), [](const QByteArray& p) { return p.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)); });
    EXPECT_EQ(firstDecode.frames, int(first.size() - std::size_t(blocks))) << "every picture of the first receiver decodes";
    EXPECT_EQ(a.video().headerErrors(), 0);
}
