// The cast coordinator over fake streams and sessions: which stream it picks, what a video
// connection coming up or going down does, pause, the aspect change, and the order of a stop.
#include "cast/manager/CastManager.h"

#include "model/QuorixGlobal.h"
#include "TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace quorix;

namespace {

using Log = std::vector<std::string>;

// Writes its calls into the log that FakeParts owns and shares with the other fakes, so a test can
// compare the order of calls across objects. The log is held by reference: a stream must not be
// called once its FakeParts is gone.
class FakeCapture : public CastCaptureStream {
public:
    explicit FakeCapture(Log& log) : log_(log) {}
    void startScreenCapture() override { log_.push_back("capture.start"); }
    // The two texts tell the stop that is part of a restart from the one that ends the cast.
    void stopScreenCapture(bool ending) override { log_.push_back(ending ? "capture.stop(end)" : "capture.stop"); }
    void setPauseResumeMark(bool pause) override { log_.push_back(pause ? "capture.pause" : "capture.resume"); }
    void startScreenOfScaleChangedPack() override { log_.push_back("capture.scale"); }
    void clearDelegate() override { log_.push_back("capture.clearDelegate"); }

private:
    Log& log_;
};

// Only start and stop go into the log. The pause mark is just kept and given back, so a pause
// leaves no audio line in an expected log.
class FakeAudio : public CastAudioSource {
public:
    explicit FakeAudio(Log& log) : log_(log) {}
    void start() override { log_.push_back("audio.start"); }
    void stop() override { log_.push_back("audio.stop"); }
    void setPauseMark(bool pause) override { paused_ = pause; }
    bool getPauseMark() const override { return paused_; }

private:
    Log& log_;
    bool paused_ = false;
};

// Stands in for one receiver's session. It keeps the delegate and the monitor it is given, so a
// test can call them and play the events a receiver would cause.
class FakeSession : public CastSession {
public:
    FakeSession(Log& log, QString ip) : log_(log), ip_(std::move(ip)) {}
    void startMrror() override { log_.push_back("session.start " + ip_.toStdString()); busy_ = true; }
    // Leaves busy_ set, like a session whose socket closes later; the checks that isBusy() is
    // still true after a stop depend on this.
    void stopMirror() override { log_.push_back("session.stop " + ip_.toStdString()); }
    bool isBusy() const override { return busy_; }
    void sendScreenChange() override { log_.push_back("session.screenChange " + ip_.toStdString()); }
    void setDelegate(RTSP2Operator* d) override { delegate = d; }
    void setMonitorCallback(MirrorMonitorBlock b) override { monitor = std::move(b); }
    const QString& hostIp() const override { return ip_; }

    RTSP2Operator* delegate = nullptr;
    MirrorMonitorBlock monitor;
    bool busy_ = false;

private:
    Log& log_;
    QString ip_;
};

// Makes the fakes and records what was asked for. All parts made by one factory write into its
// single log, so one comparison covers both which calls were made and their order.
class FakeParts : public CastPartsFactory {
public:
    std::shared_ptr<CastCaptureStream> makeCaptureStream(VideoStreamType kind, bool extend) override
    {
        madeKind = kind;
        madeExtend = extend;
        log.push_back("make.capture");
        return std::make_shared<FakeCapture>(log);
    }
    std::shared_ptr<CastAudioSource> makeAudioStream() override
    {
        log.push_back("make.audio");
        return std::make_shared<FakeAudio>(log);
    }
    std::shared_ptr<CastSession> makeSession(const std::shared_ptr<Device>&, const QString& ip, VideoStreamType,
                                             const std::shared_ptr<CastCaptureStream>& capture,
                                             const std::shared_ptr<CastAudioSource>& audio) override
    {
        // Both streams have to exist before a session is made, as the session is handed them.
        EXPECT_TRUE(capture && audio);
        log.push_back("make.session " + ip.toStdString());
        auto s = std::make_shared<FakeSession>(log, ip);
        // The factory keeps its own reference, so a test can still reach a session after the
        // coordinator has let go of it. The index follows the order of creation: 0 is the first
        // receiver.
        sessions.push_back(s);
        return s;
    }
    void createModelessVirtualDisplay(std::function<void(bool)> done) override
    {
        log.push_back("display.create");
        // Answers at once, so the result is already in place when the call returns.
        done(true);
    }
    void cleanupVirtualDisplay() override { log.push_back("display.cleanup"); }
    std::vector<CastReceiver> extraReceivers() const override { return extras; }
    // Records the call but leaves extras as it is; a test that wants a receiver gone from the list
    // changes extras itself.
    void removeExtraReceiver(const QString& ip) override { log.push_back("lists.remove " + ip.toStdString()); }
    void clearReceiverLists() override { log.push_back("lists.clear"); }

    Log log;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<CastReceiver> extras;
    // Empty until a capture stream is asked for, so a comparison with a kind fails if none was
    // made.
    std::optional<VideoStreamType> madeKind;
    bool madeExtend = false;
};

struct Reports : CastManagerOperator {
    void monitorCallBack(const std::shared_ptr<Device>&, std::int32_t code) override { codes.push_back(code); }
    std::vector<std::int32_t> codes;
};

// The environment variable and the QuorixGlobal values belong to the whole process, so SetUp puts
// them at a known start before each test: an Intel machine, cast source 0, the display already
// made.
class CastManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QUORIX_EMULATED_MACOS");
        QuorixGlobal::setMacCpuChipBrand(QStringLiteral("Intel"));
        QuorixGlobal::setCastSourceType(0);
        QuorixGlobal::setIsCreatedVirtualDisplay(true); // the one-time display is its own test
    }
    void TearDown() override { unsetenv("QUORIX_EMULATED_MACOS"); }

    // Uses the parts and the settings of the moment, so a test changes those before the call. The
    // constructor already starts the first session; the delegate is set only afterwards.
    std::unique_ptr<CastManager> makeManager(const QString& ip = QStringLiteral("10.0.0.2"))
    {
        auto m = std::make_unique<CastManager>(CastReceiver{nullptr, ip}, parts);
        m->setCastManagerDelegate(&reports);
        return m;
    }
    FakeSession& session(int i) { return *parts->sessions.at(i); }
    // Reports a video state the way session i would, with that session's own address, by which the
    // coordinator can tell the receivers apart. 1 means up and 0 means down.
    void videoState(int i, int state) { session(i).delegate->videoConnectiongChanged(nullptr, session(i).hostIp(), state); }

    std::shared_ptr<FakeParts> parts = std::make_shared<FakeParts>();
    Reports reports;
};

} // namespace

TEST_F(CastManagerTest, StreamKindFollowsTheSystem)
{
    struct Case {
        const char* version;
        const char* brand;
        qint64 castSource;
        VideoStreamType kind;
        bool extend;
    };
    // From 12.3 on the kind is ScreenCaptureKit for either brand tried. In the 12.2 rows "Apple"
    // gives ScreenInput and "Intel" gives DisplayStream, so 12.2 and 12.3 mark the two sides of
    // the switch. The extended display needs cast source 1 and a system that has it: the last row
    // asks for it on 10.13 and gets false.
    const Case cases[] = {
        {"13.0", "Intel", 0, VideoStreamType::ScreenCaptureKit, false},
        {"12.3", "unknow", 1, VideoStreamType::ScreenCaptureKit, true},
        {"12.2", "Apple", 0, VideoStreamType::ScreenInput, false},
        {"12.2", "Intel", 1, VideoStreamType::DisplayStream, true},
        {"11.0", "unknow", 0, VideoStreamType::DisplayStream, false},
        {"10.13", "Intel", 1, VideoStreamType::DisplayStream, false}, // no extended display before 10.14
    };
    for (const auto& c : cases) {
        setenv("QUORIX_EMULATED_MACOS", c.version, 1);
        QuorixGlobal::setMacCpuChipBrand(QString::fromLatin1(c.brand));
        QuorixGlobal::setCastSourceType(c.castSource);
        // A new factory for each row, so a kind recorded for the row before cannot satisfy the
        // check.
        parts = std::make_shared<FakeParts>();
        auto m = makeManager();
        EXPECT_EQ(m->videoStreamType(), c.kind) << c.version << " " << c.brand;
        // The coordinator's own answer and the value it passed to the factory are checked
        // separately, as they could drift apart.
        EXPECT_EQ(parts->madeKind, c.kind) << c.version << " " << c.brand;
        EXPECT_EQ(m->isCastSourceExtendDisplay(), c.extend) << c.version << " " << c.brand;
        EXPECT_EQ(parts->madeExtend, c.extend) << c.version << " " << c.brand;
    }
}

TEST_F(CastManagerTest, ModelessDisplayIsMadeOncePerProcess)
{
    QuorixGlobal::setIsCreatedVirtualDisplay(false);
    auto first = makeManager();
    // The first coordinator found the flag false and made the display; by now the flag is true, so
    // this one makes none and the count stays at 1.
    auto second = makeManager();
    EXPECT_EQ(std::count(parts->log.begin(), parts->log.end(), "display.create"), 1);
    EXPECT_TRUE(QuorixGlobal::getIsCreatedVirtualDisplay());

    // An extended-display cast only marks it (the session view made that display).
    QuorixGlobal::setIsCreatedVirtualDisplay(false);
    QuorixGlobal::setCastSourceType(1);
    // Drops the "display.create" left by the first half, which would otherwise be counted again
    // below.
    parts->log.clear();
    auto third = makeManager();
    EXPECT_EQ(std::count(parts->log.begin(), parts->log.end(), "display.create"), 0);
    EXPECT_TRUE(QuorixGlobal::getIsCreatedVirtualDisplay());
}

TEST_F(CastManagerTest, CreationStartsAudioAndTheFirstSessionButNotTheCapture)
{
    auto m = makeManager();
    // Comparing the whole log also proves what is absent: there is no "capture.start", because the
    // capture waits for a video connection to come up.
    EXPECT_EQ(parts->log, (Log{"make.capture", "make.audio", "audio.start", "make.session 10.0.0.2",
                               "session.start 10.0.0.2"}));
    EXPECT_EQ(session(0).delegate, m.get());
    EXPECT_TRUE(m->isBusy());
    EXPECT_EQ(m->getRtsp2ByIp(QStringLiteral("10.0.0.2")).get(), &session(0));
    EXPECT_EQ(m->getRtsp2ByIp(QStringLiteral("10.0.0.9")), nullptr);

    // The first session's codes reach the delegate.
    session(0).monitor(MIRROR_SOCKET_CONNECT_SUCCESS);
    session(0).monitor(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    // The plain numbers pin the values of the two constants as well as the order of arrival.
    EXPECT_EQ(reports.codes, (std::vector<std::int32_t>{0, -8}));
    // ... and a code arriving after the coordinator is gone reaches nobody.
    auto monitor = session(0).monitor;
    m.reset();
    monitor(MIRROR_SOCKET_CLOSE_BY_ERROR);
    EXPECT_EQ(reports.codes.size(), 2u);
}

TEST_F(CastManagerTest, EveryVideoConnectionUpRestartsTheCapture)
{
    parts->extras = {CastReceiver{nullptr, QStringLiteral("10.0.0.3")}};
    auto m = makeManager();
    m->castMoreConfirmBtnClickEvent();
    ASSERT_EQ(parts->sessions.size(), 2u);
    EXPECT_EQ(m->liveSessionCount(), 2u);
    EXPECT_FALSE(session(1).monitor); // extra receivers report no codes
    parts->log.clear();

    videoState(0, 1);
    videoState(1, 1);
    videoState(1, 7); // other states are ignored
    // Two connections up give two stop and start pairs; the stop comes first even though no
    // capture was running the first time. State 7 adds nothing.
    EXPECT_EQ(parts->log, (Log{"capture.stop", "capture.start", "capture.stop", "capture.start"}));

    // The second receiver's video goes down: only its session ends.
    parts->log.clear();
    videoState(1, 0);
    // No capture line appears here, as the first receiver is still being served.
    EXPECT_EQ(parts->log, (Log{"session.stop 10.0.0.3", "lists.remove 10.0.0.3"}));
    EXPECT_EQ(m->liveSessionCount(), 1u);
    EXPECT_EQ(m->getRtsp2ByIp(QStringLiteral("10.0.0.3")), nullptr);

    // The first receiver's too: it is forgotten, but still answers isBusy.
    videoState(0, 0);
    EXPECT_EQ(m->liveSessionCount(), 0u);
    EXPECT_TRUE(m->isBusy());
}

TEST_F(CastManagerTest, ReconcilingStopsWhatIsNoLongerWanted)
{
    parts->extras = {CastReceiver{nullptr, QStringLiteral("10.0.0.3")}, CastReceiver{nullptr, QStringLiteral("10.0.0.4")}};
    auto m = makeManager();
    m->castMoreConfirmBtnClickEvent();
    EXPECT_EQ(m->liveSessionCount(), 3u);
    parts->extras = {CastReceiver{nullptr, QStringLiteral("10.0.0.4")}};
    parts->log.clear();
    m->castMoreConfirmBtnClickEvent();
    EXPECT_EQ(parts->log, (Log{"session.stop 10.0.0.3"}));
    EXPECT_EQ(m->liveSessionCount(), 2u);
}

TEST_F(CastManagerTest, PauseAndAspectChangeReachTheStreamsAndSessions)
{
    parts->extras = {CastReceiver{nullptr, QStringLiteral("10.0.0.3")}};
    auto m = makeManager();
    m->castMoreConfirmBtnClickEvent();
    EXPECT_FALSE(m->getPauseMark());
    parts->log.clear();
    m->setMirrorPause(true);
    EXPECT_TRUE(m->getPauseMark());
    m->setMirrorPause(false);
    EXPECT_FALSE(m->getPauseMark());
    m->sendScreenChange();
    // The pause goes to the capture stream and not to the sessions; the aspect change goes to each
    // live session, the first receiver before the extra one.
    EXPECT_EQ(parts->log, (Log{"capture.pause", "capture.resume", "session.screenChange 10.0.0.2",
                               "session.screenChange 10.0.0.3"}));
}

TEST_F(CastManagerTest, StopTearsDownInOrder)
{
    for (bool cleanup : {false, true}) {
        parts = std::make_shared<FakeParts>();
        auto m = makeManager();
        // Brings the video up first, so that the stop meets a capture that has been started.
        videoState(0, 1);
        parts->log.clear();
        m->stopCastPack(cleanup);
        // The order matters: the sessions end before the streams that feed them, the capture is
        // stopped before its delegate is cleared, and the display goes last, after everything that
        // used it.
        Log expected{"session.stop 10.0.0.2", "capture.stop(end)", "capture.clearDelegate", "audio.stop",
                     "lists.clear"};
        if (cleanup)
            expected.push_back("display.cleanup");
        EXPECT_EQ(parts->log, expected) << cleanup;
        EXPECT_EQ(m->liveSessionCount(), 0u);
        EXPECT_TRUE(m->isBusy()); // the first session drops its socket a moment later

        // A video report that was already on its way starts nothing.
        parts->log.clear();
        videoState(0, 1);
        EXPECT_TRUE(parts->log.empty());

        // A second stop only adds the clean-up when asked.
        m->stopCastPack(true);
        // The sessions and streams are not stopped twice. In the first pass this is the only
        // clean-up; in the second the display was already cleaned up above, and asking again
        // repeats just that call.
        EXPECT_EQ(parts->log, Log{"display.cleanup"});
    }
    // Before 10.14 there is no virtual display to remove.
    setenv("QUORIX_EMULATED_MACOS", "10.13", 1);
    parts = std::make_shared<FakeParts>();
    auto m = makeManager();
    m->stopCastPack(true);
    // The clean-up was asked for with true, so its absence comes from the system version alone.
    EXPECT_EQ(std::count(parts->log.begin(), parts->log.end(), "display.cleanup"), 0);
}
