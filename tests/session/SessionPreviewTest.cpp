// The preview button and the moderator's preview orders against the simulated receiver's moderator
// channel: which tip shows, what goes on the wire and which window opens, by the receiver's state,
// the moderator's policy, a protected receiver and the room camera.
#include "SessionFixture.h"
#include "base/NotificationNames.h"

#include "base/Localization.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/MasterControlWindows.h"

#include <QJsonObject>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

// Records the windows the session asks for.
class FakePreview : public SessionPreviewControl {
public:
    bool hasLandscapeWindow() const override { return landscape; }
    bool hasPortraitWindow() const override { return portrait; }
    // The flag is added before it is cleared, so a close counts 1 when that window is open and 0
    // when it is not. Closing both orientations with one window open therefore still adds just 1.
    void closeLandscapeWindow() override { closes += landscape; landscape = false; }
    void closePortraitWindow() override { closes += portrait; portrait = false; }
    // Forgets both windows without touching the close count, so that count reflects the two close
    // calls alone.
    void dropWindows() override { landscape = portrait = false; }
    void openWindow(bool inPortrait, const QString& ip, int type) override
    {
        opens.push_back({inPortrait, ip, type});
        (inPortrait ? portrait : landscape) = true;
        // Publishes the opening's type in the global preview state, which the tests read back: 1
        // after a press of the button, 0 once a close notice has been taken.
        QuorixGlobal::setIsHostPreview(type);
    }
    bool bringToFront(bool inPortrait) override
    {
        // The attempt is recorded even when there is no such window to raise; the return value
        // tells the caller which of the two happened.
        raised.push_back(inPortrait);
        return inPortrait ? portrait : landscape;
    }
    struct Open {
        bool portrait;
        QString ip;
        int type;
    };
    std::vector<Open> opens;
    std::vector<bool> raised;
    bool landscape = false, portrait = false;
    int closes = 0;
};

// Puts one FakePreview into the sessions built during a test and keeps hold of it, so a test can
// both inspect what the session asked for and change the window state behind its back.
class SessionPreviewTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        preview = std::make_shared<FakePreview>();
        // The base fixture's parts are kept and just the preview is replaced. The factory has to
        // be in place before connectSession, or the session would be built without this fake.
        SessionParts::setFactory([this](ConnectedSession&) {
            SessionParts parts = sessionParts();
            parts.preview = preview;
            return parts;
        });
        // This state is global and outlives a test, so it is set to the same value before and
        // after each one.
        QuorixGlobal::setByomState(-1);
    }
    // GoogleTest runs this even after a skipped or failed SetUp, when preview is still null, so it
    // touches the globals and the base fixture but not the fake.
    void TearDown() override
    {
        QuorixGlobal::setByomState(-1);
        QuorixGlobal::setIsHostPreview(0);
        SessionTest::TearDown();
    }
    int previewRequests()
    {
        int n = 0;
        // Full-screen requests travel under the same key with type 8, so the value has to be
        // compared as well. The count covers the messages recorded so far, which is why callers
        // compare it with a running total.
        for (const auto& m : receiver.masterControl().messagesWith("requestCast"))
            n += m.object.value("requestCast").toInt() == 9;
        return n;
    }

    std::shared_ptr<FakePreview> preview;
};

TEST_F(SessionPreviewTest, ThePreviewButtonFollowsTheReceiverAndTheModerator)
{
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    const struct {
        // At 0 this refuses the press under its own tip, even with mirror model 1, which opens the
        // preview in the third row.
        int hardCode;
        int mirrorModel;
        // Matters for model 3: {1, 3, true, 0} opens at once, while {1, 3, false, 0} has to ask
        // the moderator first.
        bool protectedReceiver;
        int byom;
        bool opens;
        bool asks;       // request 9 to the moderator
        const char* tip; // the tip's identifier, or none shown
    } cases[] = {
        {0, 1, false, 0, false, false, "IfpForbid_forbid_hardCode"},
        {1, 0, false, 0, false, false, "cast_forbid"},
        {1, 1, false, 0, true, false, nullptr},
        {1, 2, false, 0, true, false, nullptr},
        {1, 3, true, 0, true, false, nullptr},
        {1, 7, false, 0, false, false, nullptr},
        {1, 1, false, 1, false, false, "forbid_byomExcludeReverse"},
        {1, 3, false, 0, false, true, "ifp_initiativeRequest"},
    };
    // A running total, not a count per row. The asking row must stay last, because the checks
    // after the loop need its timer and its unanswered request.
    int requests = 0;
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.hardCode) + "/" + std::to_string(c.mirrorModel) + "/"
                                 + std::to_string(c.protectedReceiver) + "/" + std::to_string(c.byom);
        tip->close();
        preview->opens.clear();
        // A window left from the previous row would be raised instead of opened, and the row would
        // then see no opening.
        preview->dropWindows();
        QuorixGlobal::setIsHostPreview(0);
        device->setHardCodeState(c.hardCode);
        device->setMirrorModel(c.mirrorModel);
        device->setVarsenSafetyVer(c.protectedReceiver);
        QuorixGlobal::setByomState(c.byom);
        view->connectSucceed_ifpButton()->click();

        requests += c.asks;
        ASSERT_TRUE(pump([&] { return previewRequests() == requests; })) << what;
        // An assertion that stops the test, since the lines below index the first opening. The
        // expected flag converts to a size of 0 or 1.
        ASSERT_EQ(preview->opens.size(), size_t(c.opens)) << what;
        if (c.opens) {
            EXPECT_EQ(preview->opens[0].type, 1) << what;
            EXPECT_EQ(preview->opens[0].ip, kReceiverIp) << what;
            EXPECT_FALSE(preview->opens[0].portrait) << what;
            EXPECT_TRUE(view->session().isStartPreviewFlag()) << what;
        }
        EXPECT_EQ(tip->isVisible(), c.tip != nullptr) << what;
        if (c.tip) {
            EXPECT_EQ(tip->buttonIdentifier(), c.tip) << what;
        }
    }
    EXPECT_TRUE(view->session().isRequestTimerRunning()) << "the moderator has 11 s to answer";

    // The moderator's yes opens the preview; a second press raises it instead of opening another.
    receiver.masterControl().replyCastRequest(1);
    // The last row cleared the list and opened nothing, so this single opening comes from the
    // moderator's answer.
    ASSERT_TRUE(pump([&] { return preview->opens.size() == 1; }));
    EXPECT_EQ(preview->opens[0].type, 1);
    // Half a turn still means the landscape window, so the press below finds the one already open.
    device->setServerRotation(180);
    view->connectSucceed_ifpButton()->click();
    EXPECT_EQ(preview->opens.size(), 1u);
    // The list is not cleared between rows, so one entry also shows that no row of the table tried
    // to raise a window.
    EXPECT_EQ(preview->raised, std::vector<bool>{false});
}

TEST_F(SessionPreviewTest, TheModeratorOpensAndClosesThePreviewThroughTheHeartbeat)
{
    receiver.masterControl().setClientInfoReply(
        {{"rotation", 90}, {"supportMirror", 1}, {"deviceName", "Sim Receiver"}, {"platform", "android"}});
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    // The rotation has to arrive before the order to open does, because the orientation expected
    // below depends on it.
    ASSERT_TRUE(within(8s, [&] { return device->serverRotation() == 90; }, 1s));
    QJsonObject state{{"castMode", 1}, {"castState", 0}, {"mirrorMode", 1}, {"multiScreen", 0}, {"hardCodeState", 1},
                      {"mirrorControl", 1}};
    receiver.masterControl().setHeartbeatState(state);
    ASSERT_TRUE(within(8s, [&] { return !preview->opens.empty(); }, 1s));
    EXPECT_TRUE(preview->opens[0].portrait) << "a receiver rotated 90 is previewed upright";
    // The moderator's order opens with type 2, where the button gives type 1.
    EXPECT_EQ(preview->opens[0].type, 2);
    EXPECT_TRUE(view->session().isStartPreviewFlag());

    // An order to close within 3.0 s of the opening is ignored.
    device->setMirrorControl(0);
    view->session().mirrorControlChange();
    elapse(100ms);
    EXPECT_EQ(preview->closes, 0);
    // Ends the hold by hand instead of letting 3.0 s pass; the same order, repeated, now closes
    // the window.
    view->session().resetStartPreviewFlag();
    view->session().mirrorControlChange();
    ASSERT_TRUE(within(1s, [&] { return preview->closes == 1; }));

    // The window's close notice drops it and holds off the next order for 3.0 s.
    NotificationCenter::defaultCenter().post(notification::ifpWindowWillClose);
    // The fake leaves the state at 2 when it closes a window, so the 0 comes from the notice. It
    // is read with no pumping in between, so the notice must be handled within the post.
    EXPECT_EQ(QuorixGlobal::getIsHostPreview(), 0);
    EXPECT_TRUE(view->session().isExitPreviewFlag());
}

TEST_F(SessionPreviewTest, ALateCloseNoticeOfTheLastWindowLeavesAPreviewOpenedSinceAlone)
{
    connectSession(false);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    device->setMirrorModel(1);
    view->connectSucceed_ifpButton()->click();
    ASSERT_EQ(preview->opens.size(), 1u);
    // The window closes (and goes); its notice is due 0.1 s later. The user opens the preview
    // again before that.
    preview->landscape = false;
    // Together with the cleared window flag this imitates a window that has gone while its notice
    // is still outstanding; calling the fake's close would have left the state at 1.
    QuorixGlobal::setIsHostPreview(0);
    view->connectSucceed_ifpButton()->click();
    ASSERT_EQ(preview->opens.size(), 2u);
    NotificationCenter::defaultCenter().post(QStringLiteral("ifpWindowWillClose"));
    EXPECT_TRUE(preview->landscape) << "the new window is still the session's";
    // The second opening set this to 1 again, and the stale notice must not reset it while a
    // window is open.
    EXPECT_EQ(QuorixGlobal::getIsHostPreview(), 1);
    EXPECT_FALSE(view->session().isExitPreviewFlag());
    view->connectSucceed_ifpButton()->click(); // raises the open window rather than opening a third
    EXPECT_EQ(preview->opens.size(), 2u);

    // Once that window goes too, its notice clears the state.
    preview->landscape = false;
    NotificationCenter::defaultCenter().post(QStringLiteral("ifpWindowWillClose"));
    EXPECT_EQ(QuorixGlobal::getIsHostPreview(), 0);
    EXPECT_TRUE(view->session().isExitPreviewFlag());
}

} // namespace
} // namespace quorix::test
