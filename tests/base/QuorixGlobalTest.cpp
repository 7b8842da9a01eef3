/*
 * Covers process-wide state: start values, queues, UI hooks, feature bits, the text parsers and
 * the stored aspect setting. The fixture resets the state around each of its tests, while the
 * parser and settings tests run without it. The casting flag is stored at once but its hook runs
 * later on the main queue, so that test waits, whereas the mouse overlay hook runs within the
 * call. One case needs an application to go away and therefore watches a separate process.
 */
#include "base/Dispatch.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

using quorix::QuorixGlobal;

class QuorixGlobalTest : public ::testing::Test {
protected:
    // The values are static and outlive a test. Resetting before and after keeps state from
    // leaking in from earlier tests or out to later ones.
    void SetUp() override { QuorixGlobal::resetForTesting(); }
    void TearDown() override { QuorixGlobal::resetForTesting(); }
};

TEST_F(QuorixGlobalTest, EveryValueStartsAtItsStartValue)
{
    EXPECT_EQ(QuorixGlobal::getOnlyWindow(), nullptr);
    EXPECT_EQ(QuorixGlobal::getSearchView(), nullptr);
    EXPECT_EQ(QuorixGlobal::getPingQueue(), nullptr);
    EXPECT_EQ(QuorixGlobal::getHistoryQueue(), nullptr);
    EXPECT_EQ(QuorixGlobal::getCaptureQueue(), nullptr);
    // Checks for null and not just for empty, so a text that was never set can be told from one
    // set to "".
    EXPECT_TRUE(QuorixGlobal::getLanguage().isNull());
    EXPECT_TRUE(QuorixGlobal::getSharedFilePath().isNull());
    EXPECT_TRUE(QuorixGlobal::getMacCpuChipBrand().isNull());
    EXPECT_EQ(QuorixGlobal::getH264Decoder(), nullptr);
    // The braced list deduces a single function pointer type, so a getter with another return type
    // cannot be added to it.
    for (auto get : {QuorixGlobal::getIsHostPreview, QuorixGlobal::getCastSourceType, QuorixGlobal::getByomState,
                     QuorixGlobal::getServerType, QuorixGlobal::getTolvikAtvVersion, QuorixGlobal::getVirtualDisplayID})
        EXPECT_EQ(get(), 0);
    EXPECT_EQ(QuorixGlobal::getDefaultAudioId(), 0u);
    for (auto get : {QuorixGlobal::getIsSupportMasterCon, QuorixGlobal::getIsAnnotation, QuorixGlobal::getIsCasting,
                     QuorixGlobal::getIsFirstSearchDevice, QuorixGlobal::getIsConnectByIp, QuorixGlobal::getIsConnectByPin,
                     QuorixGlobal::getIsWindowReceiver, QuorixGlobal::getIsRecasting, QuorixGlobal::getIsPauseCast,
                     QuorixGlobal::getIsPPTSlideShow, QuorixGlobal::getIsCreatedVirtualDisplay,
                     QuorixGlobal::getIsPlayHostPreviewAudio, QuorixGlobal::getIsCamExInstalled})
        EXPECT_FALSE(get());
    // These two flags start out true, unlike the group above, so they are checked on their own.
    EXPECT_TRUE(QuorixGlobal::getIsKeepAspectRatio());
    EXPECT_TRUE(QuorixGlobal::getIsCastAutoAccept());
}

TEST_F(QuorixGlobalTest, VirtualDisplayIdWidensUnsigned)
{
    // The value is 4294967280. Passing through a signed 32-bit integer would turn it into -16.
    QuorixGlobal::setVirtualDisplayID(0xfffffff0u);
    EXPECT_EQ(QuorixGlobal::getVirtualDisplayID(), int64_t(0xfffffff0u));
}

TEST_F(QuorixGlobalTest, MissingWindowKeepsTheEarlierOneAndAGoneWindowReadsAsNone)
{
    auto* window = new QObject;
    QuorixGlobal::setOnlyWindow(window);
    QuorixGlobal::setOnlyWindow(nullptr);
    EXPECT_EQ(QuorixGlobal::getOnlyWindow(), window);
    // The test still owns the window. Its deletion must be noticed, so that the getter gives null
    // and not a dangling pointer.
    delete window;
    EXPECT_EQ(QuorixGlobal::getOnlyWindow(), nullptr);
}

TEST_F(QuorixGlobalTest, QueuesAreMadeOnceWithTheirLabels)
{
    QuorixGlobal::createHistoryQueue();
    QuorixGlobal::createPingQueue();
    QuorixGlobal::createCaptureQueue();
    auto* ping = QuorixGlobal::getPingQueue();
    ASSERT_NE(ping, nullptr);
    // A second create keeps the existing queue, so pointers handed out earlier stay valid.
    QuorixGlobal::createPingQueue();
    EXPECT_EQ(QuorixGlobal::getPingQueue(), ping);
    EXPECT_EQ(QuorixGlobal::getHistoryQueue()->label(), "com.QuorixPub.HistoryQueue");
    EXPECT_EQ(ping->label(), "com.QuorixPub.PingQueue");
    EXPECT_EQ(QuorixGlobal::getCaptureQueue()->label(), "com.QuorixPub.CaptureQueue");
}

TEST_F(QuorixGlobalTest, TasksQueuedWhenTheApplicationGoesFinishWhileItExists)
{
    QProcess probe;
    quorix::test::endsWithTest(probe);
    // The end of an application cannot be staged inside the running test process, so a probe
    // program goes through it. A crash shows in the exit status, a lost task in the missing
    // output, and a hang in the 10 second limit.
    probe.start(QStringLiteral(QUORIX_EXIT_DRAIN_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "task ran with the application");
}

TEST_F(QuorixGlobalTest, CastingFlagSwitchesTheStatusIconOnTheMainQueueFromAnyThread)
{
    std::vector<std::pair<bool, bool>> calls; // (active, on main thread)
    quorix::QuorixGlobalUiHooks hooks;
    // The hook runs on the main thread, where the test also reads the list, so the vector needs no
    // lock.
    hooks.setStatusItemActive = [&](bool active) { calls.emplace_back(active, quorix::isMainThread()); };
    QuorixGlobal::setUiHooks(hooks);
    // After the join the setter has returned, so the flag must already read true. The hook call
    // may still be waiting in the main queue, hence the wait that follows.
    std::thread([] { QuorixGlobal::setIsCasting(true); }).join();
    EXPECT_TRUE(QuorixGlobal::getIsCasting());
    ASSERT_TRUE(quorix::test::waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0], std::make_pair(true, true));
    QuorixGlobal::setIsCasting(false);
    // Even a caller on the main thread gets the hook deferred, so the second entry appears only
    // during the next wait.
    EXPECT_TRUE(calls.size() == 1); // never inside the call itself
    ASSERT_TRUE(quorix::test::waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1], std::make_pair(false, true));
}

TEST_F(QuorixGlobalTest, MouseOverlayGoesThroughTheUiHook)
{
    QuorixGlobal::setIgnoreWindowMouseEvent(true); // no hook: nothing happens
    std::vector<bool> calls;
    quorix::QuorixGlobalUiHooks hooks;
    hooks.setIgnoreWindowMouseEvent = [&](bool on) { calls.push_back(on); };
    QuorixGlobal::setUiHooks(hooks);
    QuorixGlobal::setIgnoreWindowMouseEvent(true);
    // No waiting is needed before the comparison, because this hook is called directly.
    QuorixGlobal::setIgnoreWindowMouseEvent(false);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(QuorixGlobalTest, ModeratorSupportIsFeatureBit20)
{
    EXPECT_TRUE(QuorixGlobal::isSupportMasterCon(1 << 20));
    EXPECT_TRUE(QuorixGlobal::isSupportMasterCon(0x7fffffffffffffffLL));
    // This is 1048575, with bits 0 to 19 set and bit 20 clear. Together with 1 << 21, which is
    // larger but also lacks the bit, it rules out a plain comparison of size.
    EXPECT_FALSE(QuorixGlobal::isSupportMasterCon((1 << 20) - 1));
    EXPECT_FALSE(QuorixGlobal::isSupportMasterCon(1 << 21));
}

TEST(QuorixGlobalHex, ReadsLikeScanfPercentX)
{
    struct Case { std::optional<QString> text; int64_t expected; };
    // The digits are read as 32 bits and then widened with their sign, so ffffffff gives -1 and
    // 80000000 gives -2147483648. Leading spaces and 0x are accepted, and reading stops at the
    // first other character: "12zz" gives 0x12, which is 18, and "zz" gives 0.
    const Case cases[] = {
        {std::nullopt, 0},      {QString(""), 0},          {QString("100000"), 1048576},
        {QString("ffffffff"), -1}, {QString("0x1F"), 31},  {QString("  7fffffff"), 2147483647},
        {QString("80000000"), -2147483648LL}, {QString("zz"), 0}, {QString("12zz"), 0x12},
        {QString("a00001"), 0xa00001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuorixGlobal::numberWithHexString(c.text), c.expected) << (c.text ? c.text->toStdString() : "<none>");
}

TEST(QuorixGlobalJson, ParsesObjectsAndArraysAndRejectsTheRest)
{
    const QVariant obj = QuorixGlobal::dictionaryWithJsonString(QString(R"({"a":1,"b":{"c":"d"}})"));
    // The type of the variant tells an object from an array. Absent, empty, cut off or malformed
    // text gives an invalid variant.
    ASSERT_EQ(obj.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(obj.toMap().value("a").toInt(), 1);
    EXPECT_EQ(obj.toMap().value("b").toMap().value("c").toString(), "d");
    EXPECT_EQ(QuorixGlobal::dictionaryWithJsonString(QString("[1,2]")).toList().size(), 2);
    EXPECT_FALSE(QuorixGlobal::dictionaryWithJsonString(std::nullopt).isValid());
    EXPECT_FALSE(QuorixGlobal::dictionaryWithJsonString(QString("")).isValid());
    EXPECT_FALSE(QuorixGlobal::dictionaryWithJsonString(QString("{\"a\":")).isValid());
    EXPECT_FALSE(QuorixGlobal::dictionaryWithJsonString(QString("not json")).isValid());
}

TEST(KeepAspectSetting, InitStoresOneOnlyOverZeroOrAbsent)
{
    auto& d = quorix::UserDefaults::standard();
    // The standard settings are shared by the whole process, so a value stored earlier has to go
    // first.
    d.remove("kKeepScreenRatioKey");
    EXPECT_EQ(quorix::settings::getKeepAspectValue(), 0); // absent reads as 0
    quorix::settings::initKeepAspectValue();
    EXPECT_EQ(d.integer("kKeepScreenRatioKey"), 1);

    // A stored 0 is treated like an absent value, so the next init turns it into 1. Any caller
    // that stores 0 has to reckon with that.
    quorix::settings::setKeepAspectValue(0);
    quorix::settings::initKeepAspectValue();
    EXPECT_EQ(quorix::settings::getKeepAspectValue(), 1);

    // Init leaves a nonzero value as it is and does not reduce 7 to 1.
    quorix::settings::setKeepAspectValue(7);
    quorix::settings::initKeepAspectValue();
    EXPECT_EQ(quorix::settings::getKeepAspectValue(), 7);
}
