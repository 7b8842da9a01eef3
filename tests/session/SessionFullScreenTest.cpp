// Full screen asked from the casting panel, against the simulated receiver's moderator channel on the
// fake clock: what
// goes on the wire and which tip shows, by the moderator's policy and the receiver's cast status.
#include "SessionFixture.h"

#include "base/Localization.h"
#include "ui/session/MasterControlWindows.h"

namespace quorix::test {
namespace {

TEST_F(SessionTest, FullScreenFollowsThePolicyAndTheReceiversCastStatus)
{
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    const struct {
        int policy;
        int castStatus;
        const char* sends; // "requestCast" (type 8), "exitFullscreen" or nothing
        const char* tip;   // the tip's identifier, or none shown
    } cases[] = {
        {0, 1, nullptr, "fullScreen_forbid"},
        {0, 2, nullptr, "fullScreen_forbid"},
        {0, 0, nullptr, "fullScreen_forbid"},
        {1, 1, "requestCast", nullptr},
        {1, 2, "exitFullscreen", nullptr},
        {1, 0, nullptr, nullptr},
        {4, 1, "requestCast", nullptr},
        {4, 2, "exitFullscreen", nullptr},
        {2, 2, "exitFullscreen", nullptr}, // already full screen: leaves it without asking
        {2, 0, nullptr, nullptr},
        {3, 1, nullptr, nullptr},
        {5, 2, nullptr, nullptr},
        {2, 1, "requestCast", "cast_initiativeFullScreen"},
    };
    int requests = 0, exits = 0;
    auto fullScreenRequests = [&] {
        int n = 0;
        for (const auto& m : receiver.masterControl().messagesWith("requestCast"))
            n += m.object.value("requestCast").toInt() == 8;
        return n;
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.policy) + "/" + std::to_string(c.castStatus);
        tip->close();
        request->show(); // an open invitation window is closed by a refusal
        device->setSendfileModel(c.policy);
        device->setCastStatus(c.castStatus);
        view->session().cast_fullScreenOperator();

        if (c.sends && std::string(c.sends) == "requestCast")
            ++requests;
        else if (c.sends)
            ++exits;
        ASSERT_TRUE(pump([&] { return fullScreenRequests() == requests && masterMessages("exitFullscreen") == exits; }))
            << what;
        EXPECT_EQ(tip->isVisible(), c.tip != nullptr) << what;
        if (c.tip) {
            EXPECT_EQ(tip->buttonIdentifier(), c.tip) << what;
            if (std::string(c.tip) == "fullScreen_forbid") {
                EXPECT_FALSE(request->isVisible()) << what;
                EXPECT_EQ(tip->masterConWarn_multiText()->text(), localized("Master_Forbid")) << what;
            }
        }
        request->close();
    }
    EXPECT_TRUE(view->session().isRequestTimerRunning()) << "the moderator has 11 s to answer";
    EXPECT_EQ(tip->masterConWarn_multiText()->text(), localized("Master_Request"));

    // Nothing else went out; the moderator's yes closes the request tip.
    elapse(std::chrono::milliseconds(300));
    EXPECT_EQ(fullScreenRequests(), requests);
    EXPECT_EQ(masterMessages("exitFullscreen"), exits);
    receiver.masterControl().replyCastRequest(1);
    ASSERT_TRUE(pump([&] { return !tip->isVisible(); }));
    EXPECT_FALSE(view->session().isRequestTimerRunning());
}

} // namespace
} // namespace quorix::test
