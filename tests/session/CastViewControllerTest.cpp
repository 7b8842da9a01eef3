// The casting panel on the offscreen platform: its set-up by the receiver's kind and the session's
// state, pause and resume around the window's miniaturising, the buttons handed to the session view,
// the gear menu and the keyboard viewer the receiver toggles. The pause delays run on a fake clock.
#include "base/Localization.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "FakeTimeIo.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/session/CastViewController.h"
#include "ui/session/WindowMiniaturizeNotice.h"

#include "platform/api/SettingsPaneOpener.h"
#include "platform/testing/FakeTiming.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <thread>

namespace quorix {
namespace {

using namespace std::chrono_literals;

// Takes the session view's place as the panel's delegate. Each callback appends one short name to
// `calls`, so a single list comparison checks which actions were forwarded, in what order and how
// often.
class RecordingOperator : public CastOperator {
public:
    void cast_disConnectOperator() override { record("disconnect"); }
    void cast_pauseCastOperator() override { record("pause"); }
    void cast_stopCastOperator() override { record("stop"); }
    void cast_fullScreenOperator() override { record("fullScreen"); }
    void cast_fileShareOperator() override { record("fileShare"); }
    void cast_byomBtnClickOperator() override { record("byom"); }

    void record(const char* name) { calls << QString::fromLatin1(name); }
    QStringList calls;
};

// Posts the bare name with no window attached, so a test decides by hand when the window counts as
// gone, apart from the minimized flag the click sets.
void postMiniaturized() { NotificationCenter::defaultCenter().post(notification::NSWindowDidMiniaturizeNotification); }

// Device, globals, user defaults and the settings opener are process-wide and outlive a test, so
// SetUp puts each one the panel tests change back to a known value before a panel is made.
class CastPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = std::make_shared<Device>();
        device->setMDevicename(QStringLiteral("Room 4"));
        device->setMHostIp(QStringLiteral("10.77.0.9"));
        DataManage::sharedDataManage().setCurConnectDevice(device);
        QuorixGlobal::setIsSupportMasterCon(true);
        // Server type -1 and bridge state 0 are the baseline: with a moderator and an ordinary
        // receiver, all three optional buttons are shown and the camera button can be clicked.
        QuorixGlobal::setServerType(-1);
        QuorixGlobal::setByomState(0);
        QuorixGlobal::setIsPauseCast(false);
        // The keyboard viewer test leaves 1 under this key, and with that value a toggle goes
        // straight to the settings without showing the tip.
        UserDefaults::standard().remove(QStringLiteral("qxShowKbodTip"));
        platform::SettingsPaneOpener::clearForTesting();
    }
    void TearDown() override { DataManage::sharedDataManage().setCurConnectDevice(nullptr); }

    // Set the device and globals before calling this, since the tests expect a new panel to show
    // them already. The panel is shown here because Qt reports a child as visible only when its
    // window is shown too. The caller owns the panel and must let it go before the fixture, whose
    // `op` it points to.
    std::unique_ptr<CastViewController> makePanel()
    {
        auto panel = std::make_unique<CastViewController>();
        panel->setCastDelegate(&op);
        panel->show();
        return panel;
    }

    // Built with the fixture, so the fake clock is in place before any panel exists. Time passes
    // only when a test advances it.
    test::FakeTiming timing;
    std::shared_ptr<Device> device;
    RecordingOperator op;
};

TEST_F(CastPanelTest, SetUpShowsTheReceiverAndHidesWhatItsKindCannotDo)
{
    // Full screen needs a single-screen receiver and a moderator. Server type 2 with rx type 0
    // hides all three buttons; the same server type with rx type 1 brings back full screen and
    // file share but not the camera button, which rx type 1 hides under server type -1 as well.
    const struct {
        const char* what;
        int multiScreen;
        bool moderator;
        int serverType;
        int rxType;
        bool fullScreen, fileShare, byom;
    } cases[] = {
        {"ordinary receiver", 0, true, -1, 0, true, true, true},
        {"multi-screen receiver", 1, true, -1, 0, false, true, true},
        {"receiver without a moderator", 0, false, -1, 0, false, true, true},
        {"server type 2", 0, true, 2, 0, false, false, false},
        {"server type 2 of rx type 1", 0, true, 2, 1, true, true, false},
        {"rx type 1", 0, true, -1, 1, true, true, false},
    };
    // Each row writes all four inputs before its own panel is made, so nothing carries over from
    // the row before.
    for (const auto& c : cases) {
        device->setMultiScreenModel(c.multiScreen);
        device->setRxType(c.rxType);
        QuorixGlobal::setIsSupportMasterCon(c.moderator);
        QuorixGlobal::setServerType(c.serverType);
        auto panel = makePanel();
        EXPECT_EQ(panel->cast_fullScreenButton()->isVisible(), c.fullScreen) << c.what;
        EXPECT_EQ(panel->cast_fullScreenLabel()->isVisible(), c.fullScreen) << c.what;
        EXPECT_EQ(panel->isFullScreenVisible(), c.fullScreen) << c.what;
        EXPECT_EQ(panel->cast_fileShareButton()->isVisible(), c.fileShare) << c.what;
        EXPECT_EQ(panel->cast_byomBtn()->isVisible(), c.byom) << c.what;
        EXPECT_EQ(panel->cast_connectDeviceName()->text(), "Room 4");
        EXPECT_EQ(panel->cast_connectDeviceIp()->text(), "10.77.0.9");
        EXPECT_EQ(panel->cast_imageViewLabel()->text(), localized("Cast_ImageViewLabel"));
        EXPECT_FALSE(panel->cast_waitingRoomTips()->isVisible());
        EXPECT_FALSE(panel->cast_volumeAdjustSlider()->isVisible());
        EXPECT_FALSE(panel->cast_volumeBackGroundImage()->isVisible());
        EXPECT_FALSE(panel->isPauseCast());
    }
}

TEST_F(CastPanelTest, EveryControlIsNamedAndIconButtonsSayWhatTheyDo)
{
    auto panel = makePanel();
    // The search goes through all descendants, so a button added to the panel later is checked
    // here without a change to the test.
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->objectName().isEmpty());
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
    }
    EXPECT_EQ(panel->cast_setButton()->property("identifier").toString(), "castViewSetButton");
}

TEST_F(CastPanelTest, CameraButtonFollowsTheBridgeState)
{
    // Only -1 disables the button. The 7 stands for a state with no picture of its own: the image
    // stays empty and the button stays enabled.
    const struct { int state; const char* image; bool enabled; } cases[] = {
        {1, "ic_camera_open", true}, {0, "ic_camera_close", true}, {-1, "ic_camera_disable", false}, {7, "", true},
    };
    for (const auto& c : cases) {
        QuorixGlobal::setByomState(c.state);
        auto panel = makePanel();
        EXPECT_EQ(panel->cast_byomBtn()->property("image").toString(), c.image) << c.state;
        EXPECT_EQ(panel->cast_byomBtn()->isEnabled(), c.enabled) << c.state;
    }
}

TEST_F(CastPanelTest, ButtonsGoToTheSessionViewAndTheSettersChangeTheOutlets)
{
    auto panel = makePanel();
    // A click on a disabled button does nothing in Qt, so the last of these relies on the
    // fixture's bridge state 0. Pause is left out because it has its own timing and tests.
    panel->cast_disconnectButton()->click();
    panel->cast_stopButton()->click();
    panel->cast_fullScreenButton()->click();
    panel->cast_fileShareButton()->click();
    panel->cast_byomBtn()->click();
    EXPECT_EQ(op.calls, (QStringList {"disconnect", "stop", "fullScreen", "fileShare", "byom"}));

    panel->setSignalImage(QStringLiteral("ic_signal_red"));
    panel->setDeviceName(QStringLiteral("Room 5"));
    panel->setFullScreenCancelLook(true);
    panel->setWaitingRoomTipVisible(true);
    // Choosing the disabled picture must also disable the button, as bridge state -1 does at
    // set-up.
    panel->setByomImage(QStringLiteral("ic_camera_disable"));
    EXPECT_EQ(panel->cast_signalImage()->property("image").toString(), "ic_signal_red");
    EXPECT_EQ(panel->cast_connectDeviceName()->text(), "Room 5");
    EXPECT_EQ(panel->cast_fullScreenButton()->property("image").toString(), "connected_control_cancel_full_btn_normal");
    EXPECT_EQ(panel->cast_fullScreenLabel()->text(), localized("ConnectSucceed_CancelFullScreenLabel"));
    EXPECT_TRUE(panel->cast_waitingRoomTips()->isVisible());
    EXPECT_FALSE(panel->cast_byomBtn()->isEnabled());
    // Look and visibility are separate: the first call restores the ordinary picture, the second
    // hides the button together with its label.
    panel->setFullScreenCancelLook(false);
    panel->setFullScreenVisible(false);
    EXPECT_EQ(panel->cast_fullScreenButton()->property("image").toString(), "ic_main_control_screen_full_normal");
    EXPECT_FALSE(panel->isFullScreenVisible());
    EXPECT_FALSE(panel->cast_fullScreenLabel()->isVisible());

    // Without a delegate the buttons do nothing.
    panel->setCastDelegate(nullptr);
    panel->cast_stopButton()->click();
    // The five names from the first half are still in the list, so an unchanged size means the
    // stop click added nothing.
    EXPECT_EQ(op.calls.size(), 5);
}

// A pause has two halves. The panel, the global flag and the window change within the click, while
// the delegate is called only once the miniaturize notification has come and a further delay has
// run out.
TEST_F(CastPanelTest, PauseShowsAtOnceAndReachesTheSessionViewOnlyAfterTheWindowHasGone)
{
    auto panel = makePanel();
    panel->cast_pauseButton()->click();
    EXPECT_TRUE(panel->isPauseCast());
    EXPECT_TRUE(QuorixGlobal::getIsPauseCast()) << "the remote control ignores the receiver from the click on";
    EXPECT_TRUE(panel->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(panel->cast_imageViewLabel()->text(), localized("PauseCast_ImageViewLabel"));
    EXPECT_EQ(panel->cast_pauseButton()->property("image").toString(), "ic_share_play_normal");
    EXPECT_EQ(panel->cast_pauseButton()->property("alternateImage").toString(), "ic_share_play_pressed");
    timing.advance(100ms);
    EXPECT_TRUE(op.calls.isEmpty()) << "not at the click";

    // Both posts come before the delay ends, so a wait started twice would show as two entries in
    // `calls`.
    postMiniaturized();
    postMiniaturized(); // a second window going changes nothing
    // Stopping 1 ms short and then adding that 1 ms pins the delay exactly: nothing at 299 ms, the
    // call at 300 ms.
    timing.advance(std::chrono::milliseconds(CastViewController::kPauseAfterMiniaturizeMs) - 1ms);
    EXPECT_TRUE(op.calls.isEmpty()) << "0.3 s after the window has gone, not earlier";
    timing.advance(1ms);
    EXPECT_EQ(op.calls, QStringList {"pause"});
    // The clock now stands at 100 + 300 + 1700 = 2100 ms after the click, well past the 1500 ms at
    // which the fallback would have fired.
    timing.advance(std::chrono::milliseconds(CastViewController::kPauseFallbackMs) + 200ms);
    EXPECT_EQ(op.calls, QStringList {"pause"}) << "applied once: no fallback after the miniaturise";

    op.calls.clear();
    // The delegate gets the same call for resume as for pause, so only the panel's own state tells
    // the two apart. The list was cleared first, so the one entry is the resume.
    panel->cast_pauseButton()->click();
    EXPECT_EQ(op.calls, QStringList {"pause"}) << "resume goes at once";
    EXPECT_FALSE(panel->isPauseCast());
    EXPECT_FALSE(QuorixGlobal::getIsPauseCast());
    EXPECT_EQ(panel->cast_imageViewLabel()->text(), localized("Cast_ImageViewLabel"));
    EXPECT_EQ(panel->cast_pauseButton()->property("image").toString(), "ic_share_pause_normal");
}

TEST_F(CastPanelTest, APauseWithoutAMiniaturizeIsAppliedAfterTheFallbackDelayOnce)
{
    auto panel = makePanel();
    // Capturing starts before the click so that the fallback's message cannot be missed.
    test::LogCapture log;
    panel->cast_pauseButton()->click();
    timing.advance(std::chrono::milliseconds(CastViewController::kPauseFallbackMs) - 1ms);
    EXPECT_TRUE(op.calls.isEmpty()) << "not before the fallback delay";
    timing.advance(1ms);
    EXPECT_EQ(op.calls, QStringList {"pause"});
    EXPECT_TRUE(log->contains("the window did not miniaturize within 1500 ms; the cast pauses all the same"));
    // The click's mark must be down once the fallback has sent the pause, before the late
    // notification arrives; that notification must not send a second one.
    EXPECT_FALSE(panel->isClickPauseCast());
    postMiniaturized(); // the window manager's late answer
    timing.advance(std::chrono::milliseconds(CastViewController::kPauseAfterMiniaturizeMs) + 200ms);
    EXPECT_EQ(op.calls, QStringList {"pause"});
}

// The two rounds cancel at different stages: first while only the fallback is running, then during
// the wait after the miniaturize. A call sent in either would reach a session view that was never
// told of the pause.
TEST_F(CastPanelTest, AResumeBeforeThePauseWasAppliedSendsNothing)
{
    for (const bool miniaturized : {false, true}) {
        op.calls.clear();
        auto panel = makePanel();
        panel->cast_pauseButton()->click();
        if (miniaturized)
            postMiniaturized(); // the 0.3 s wait has begun
        panel->cast_pauseButton()->click();
        EXPECT_FALSE(panel->isPauseCast());
        EXPECT_FALSE(QuorixGlobal::getIsPauseCast());
        // 1700 ms covers both the 300 ms wait and the 1500 ms fallback, so a timer that survived
        // the resume would have fired by now.
        timing.advance(std::chrono::milliseconds(CastViewController::kPauseFallbackMs) + 200ms);
        EXPECT_TRUE(op.calls.isEmpty()) << miniaturized;
        // Both rounds share one clock, so a timer left by the first panel would run on into the
        // second.
        EXPECT_EQ(timing.runner().pendingCount(), 0u) << miniaturized;
    }
}

TEST_F(CastPanelTest, InTheWaitingRoomPauseOnlyForwards)
{
    // Set before the panel is made. With this status the click reaches the delegate without any
    // advance of the clock, and neither the panel's state nor its window changes.
    device->setWaitStaus(1);
    auto panel = makePanel();
    panel->cast_pauseButton()->click();
    EXPECT_EQ(op.calls, QStringList {"pause"});
    EXPECT_FALSE(panel->isPauseCast());
    EXPECT_FALSE(panel->isClickPauseCast());
    EXPECT_FALSE(QuorixGlobal::getIsPauseCast());
    EXPECT_FALSE(panel->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(panel->cast_imageViewLabel()->text(), localized("Cast_ImageViewLabel"));
    EXPECT_EQ(panel->cast_pauseButton()->property("image").toString(), "ic_share_pause_normal");
}

TEST_F(CastPanelTest, AReleasedPanelStopsObserving)
{
    auto panel = makePanel();
    // Compared as a difference, since other objects may observe this notification too. The
    // keyboard toggle is expected to have no observer left at all. One left behind would be called
    // for a destroyed panel.
    const int before = NotificationCenter::defaultCenter().observerCount(notification::NSWindowDidMiniaturizeNotification);
    panel.reset();
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(notification::NSWindowDidMiniaturizeNotification), before - 1);
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(notification::toggleKeyboardViewer), 0);
}

TEST_F(CastPanelTest, GearMenuHasTheSessionEntriesAndItsAspectEntryReachesTheRunningCast)
{
    // The stored value runs opposite to the tick: 0 shows the entry checked, and triggering it
    // stores 1.
    settings::setKeepAspectValue(0);
    auto panel = makePanel();
    // The handler is called with a null event, so it must not depend on one. Despite its name,
    // setButtonMenu() is then used to read the menu.
    panel->castView_buttonExpand_mouseDownOperator(nullptr);
    QMenu* menu = panel->setButtonMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->objectName();
    EXPECT_EQ(entries, (QStringList {"QuorixMenuItem_About", "QuorixMenuItem_DeviceName", "QuorixMenuItem_CastRequest",
                                     "QuorixMenuItem_MaintainAspectRatio", "QuorixMenuItem_Log"}));
    auto* aspect = menu->findChild<QAction*>(QStringLiteral("QuorixMenuItem_MaintainAspectRatio"));
    ASSERT_NE(aspect, nullptr);
    EXPECT_TRUE(aspect->isChecked());

    QStringList posted;
    // The list's address serves as the observer key, so one removeObserver call drops both
    // registrations. That must happen before the list goes out of scope, because the callback
    // writes to it by reference.
    for (const char* name : {"maintainAspectRatioSetChange", "changeAspectAtCasting"})
        NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), &posted,
                                                        [&](const Notification& n) { posted << n.name; });
    aspect->trigger();
    NotificationCenter::defaultCenter().removeObserver(&posted);
    // The order counts: the settings change is announced before the running cast is told.
    EXPECT_EQ(posted, (QStringList {"maintainAspectRatioSetChange", "changeAspectAtCasting"}));
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
}

TEST_F(CastPanelTest, KeyboardViewerShowsTheTipUntilItIsDeclinedThenTogglesTheSettings)
{
    auto panel = makePanel();
    auto toggle = [] { NotificationCenter::defaultCenter().post(notification::toggleKeyboardViewer); };

    toggle();
    // A QPointer becomes null when its object is destroyed, so the later check proves that the old
    // tip was deleted and not just hidden.
    QPointer<KeyboardReqWindow> first = panel->keybodWindows();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    toggle();
    EXPECT_FALSE(first) << "a new tip replaces the old one";
    ASSERT_TRUE(panel->keybodWindows());
    EXPECT_TRUE(panel->keybodWindows()->isVisible());
    EXPECT_TRUE(platform::SettingsPaneOpener::openedPanes().isEmpty());

    // The tip's never-show-again box, then its button.
    panel->keybodWindows()->cbShow()->setChecked(true);
    // Called directly in place of a click. With the box ticked it stores 1, which is what sends
    // later toggles to the settings.
    panel->keybodWindows()->openSys();
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("qxShowKbodTip")), 1);
    platform::SettingsPaneOpener::quitSettingsApplication();

    toggle();
    EXPECT_TRUE(platform::SettingsPaneOpener::isSettingsApplicationRunning());
    EXPECT_TRUE(platform::SettingsPaneOpener::lastOpenedPane().endsWith("Virtual_Keyboard"));
    // The list of opened panes grows with each opening, so an equal size after the next toggle
    // shows that it closed the settings without opening them again.
    const auto opened = platform::SettingsPaneOpener::openedPanes().size();
    toggle();
    EXPECT_FALSE(platform::SettingsPaneOpener::isSettingsApplicationRunning());
    EXPECT_EQ(platform::SettingsPaneOpener::openedPanes().size(), opened) << "the second toggle only quits";
    toggle();
    EXPECT_TRUE(platform::SettingsPaneOpener::isSettingsApplicationRunning());
}

TEST_F(CastPanelTest, AToggleFromAnotherThreadMakesTheTipOnTheMainThread)
{
    auto panel = makePanel();
    // The join makes sure the post has returned before the check. There is still no tip, because
    // its creation waits for the main thread, where Qt requires widgets to be made.
    std::thread([] { NotificationCenter::defaultCenter().post(notification::toggleKeyboardViewer); }).join();
    EXPECT_FALSE(panel->keybodWindows());
    // Pumping lets the main thread do the waiting work. The assertion stops the test here if no
    // tip appears, since the next line dereferences it.
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return panel->keybodWindows() != nullptr; }));
    EXPECT_EQ(panel->keybodWindows()->thread(), panel->thread());
}

} // namespace
} // namespace quorix
