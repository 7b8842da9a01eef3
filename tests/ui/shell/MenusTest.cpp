// The main menu's titles, check marks and actions, the status menu and the status icon.
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/IgnoreMouseView.h"
#include "ui/kit/MainWindow.h"
#include "ui/shell/ApplicationMenus.h"
#include "ui/shell/UiHooks.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Builds an ApplicationMenus on a real MainWindow, with counting callbacks in place of the
// application, then triggers its actions and reads back check marks, stored defaults and posted
// notifications. Settings and observers live in process-wide singletons, so the fixture clears
// both keys before a test and takes its observer off afterwards. The menus come to life in
// separate calls: initMenus fills the main menu, addListen makes it follow setting changes, and
// initSatausItem builds the status menu and icon. A test makes just the calls it needs.
const QString kAutoAccept = QStringLiteral("QuorixMacClientAutoAccept");
// Stored inverted: 0 means the ratio is kept and the item is checked, 1 means it is not.
const QString kKeepRatio = QStringLiteral("kKeepScreenRatioKey");

struct MenuFixture : testing::Test {
    MainWindow window;
    // Read through the isCasting callback when an action runs, so a test can change it after the
    // menus are built.
    bool casting = false;
    int shows = 0;
    int quits = 0;
    // Declared after window, so it is destroyed first and never outlives the window it was given.
    std::unique_ptr<ApplicationMenus> menus;
    int aspectPosts = 0;

    void SetUp() override
    {
        // A value left by an earlier test would change the check marks that initMenus sets.
        UserDefaults::standard().remove(kAutoAccept);
        UserDefaults::standard().remove(kKeepRatio);
        ApplicationMenus::Delegate d;
        d.isCasting = [this] { return casting; };
        d.showHideWindow = [this] { ++shows; };
        d.appQuit = [this] { ++quits; };
        menus = std::make_unique<ApplicationMenus>(&window, d);
        // The fixture's address is the observer's token, which TearDown hands back. The lambda
        // writes to a member, so a registration left behind would write into a destroyed fixture
        // at the next post.
        NotificationCenter::defaultCenter().addObserver(notification::changeAspectAtCasting, this,
                                                        [this](const Notification&) { ++aspectPosts; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }
};

} // namespace

// An absent setting counts as auto-accept and is written back as "true". A stored "true" or
// "false" checks its own item, and any other text checks neither item and stays stored as it is.
TEST_F(MenuFixture, AutoAcceptStartUpRules)
{
    struct Case {
        std::optional<QString> stored;
        bool autoOn, needOn;
        QString after;
    } cases[] = {
        {std::nullopt, true, false, QStringLiteral("true")},
        {QStringLiteral("true"), true, false, QStringLiteral("true")},
        {QStringLiteral("false"), false, true, QStringLiteral("false")},
        {QStringLiteral("maybe"), false, false, QStringLiteral("maybe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<absent>")).toStdString());
        if (c.stored)
            UserDefaults::standard().setValue(kAutoAccept, *c.stored);
        else
            UserDefaults::standard().remove(kAutoAccept);
        // A new object for each row, so no check mark carries over from the row before. Reading
        // the setting needs neither a window nor callbacks.
        ApplicationMenus fresh(nullptr, {});
        fresh.initMenus();
        EXPECT_EQ(fresh.castRequest_subMenuAutoAccept()->isChecked(), c.autoOn);
        EXPECT_EQ(fresh.castRequest_subMenuNeedAuth()->isChecked(), c.needOn);
        EXPECT_EQ(UserDefaults::standard().string(kAutoAccept), c.after);
    }
}

TEST_F(MenuFixture, TitlesAndOutletNames)
{
    menus->initMenus();
    EXPECT_EQ(menus->quit()->text(), "Quit Orvane");
    EXPECT_EQ(menus->helpSubItem()->text(), menus->help()->text());
    for (QAction* a : {menus->about(), menus->deviceName(), menus->castRequest(), menus->castRequest_subMenuAutoAccept(),
                       menus->castRequest_subMenuNeedAuth(), menus->allowBackControl(), menus->maintainAspectRatioItem(),
                       menus->help(), menus->reportIssue(), menus->getLogs()}) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_FALSE(a->text().isEmpty());
        // A title that still begins with the key prefix is taken for a key that found no text.
        EXPECT_FALSE(a->text().startsWith(QStringLiteral("Quorix"))) << "each key has an English text";
        // The lookup by object name must lead back to the same action, so each action has to sit
        // below the window in the object tree and must not share its name with one found earlier.
        EXPECT_EQ(window.findChild<QAction*>(a->objectName()), a);
    }
    EXPECT_EQ(window.windowTitle(), "Orvane");
}

TEST_F(MenuFixture, ChoosingACastRequestItemStoresItAndTheObserverFollowsOtherViews)
{
    menus->initMenus();
    menus->addListen();
    menus->castRequest_subMenuNeedAuth()->trigger();
    EXPECT_EQ(UserDefaults::standard().string(kAutoAccept), "false");
    EXPECT_TRUE(menus->castRequest_subMenuNeedAuth()->isChecked());
    EXPECT_FALSE(menus->castRequest_subMenuAutoAccept()->isChecked());

    // The notification carries no value: the observer reads the setting itself, so the new value
    // has to be stored before the post.
    UserDefaults::standard().setValue(kAutoAccept, QStringLiteral("true"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
    EXPECT_TRUE(menus->castRequest_subMenuAutoAccept()->isChecked());
    EXPECT_FALSE(menus->castRequest_subMenuNeedAuth()->isChecked());

    // The marks of the step before stay. At start-up the same kind of value leaves both items
    // unchecked, because there is no earlier choice to keep.
    UserDefaults::standard().setValue(kAutoAccept, QStringLiteral("odd"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
    EXPECT_TRUE(menus->castRequest_subMenuAutoAccept()->isChecked()) << "other values change nothing";
    EXPECT_EQ(UserDefaults::standard().string(kAutoAccept), "odd") << "the observer writes nothing";
}

TEST_F(MenuFixture, KeepAspectRatioFlipsTheSettingAndPostsOnlyWhileCasting)
{
    UserDefaults::standard().setValue(kKeepRatio, 1);
    menus->initMenus();
    menus->addListen();
    QAction* item = menus->maintainAspectRatioItem();
    EXPECT_FALSE(item->isChecked());

    test::LogCapture log;
    item->trigger();
    EXPECT_EQ(UserDefaults::standard().integer(kKeepRatio), 0);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(aspectPosts, 0) << "not casting: nothing is posted";
    EXPECT_TRUE(log->contains(QStringLiteral("ratio after edit= 0")));

    // The second trigger flips the setting back from 0 to 1 and now finds casting true, so exactly
    // one post is counted.
    casting = true;
    item->trigger();
    EXPECT_EQ(UserDefaults::standard().integer(kKeepRatio), 1);
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(aspectPosts, 1);

    // The setting changes from outside without a trigger; the item follows once the notification
    // arrives.
    UserDefaults::standard().setValue(kKeepRatio, 0);
    NotificationCenter::defaultCenter().post(notification::maintainAspectRatioSetChange);
    EXPECT_TRUE(item->isChecked());
}

TEST_F(MenuFixture, StatusMenuAndIconWithoutATray)
{
    menus->initMenus();
    test::LogCapture log;
    menus->initSatausItem();
    QMenu* status = menus->statusMenu();
    ASSERT_NE(status, nullptr);
    const auto items = status->actions();
    // An ASSERT, because the indexes below would run past a shorter list.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Quorix:v1.0.0");
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->text(), QXLocalized("Show"));
    EXPECT_EQ(items[2]->text(), QXLocalized("Quit"));
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    items[1]->trigger();
    items[2]->trigger();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(quits, 1);

    // The offscreen platform has no tray: the main window's menu bar carries the items.
    StatusItem* item = menus->statusItem();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isShownInTray());
    EXPECT_TRUE(window.menuBar()->actions().contains(status->menuAction()));
    EXPECT_TRUE(log->contains(QStringLiteral("no system tray")));

    EXPECT_EQ(item->iconName(), "icon_Quorix_normal");
    // The size is the pixel size divided by the pixel ratio, so a 42 by 36 picture at ratio 2
    // passes as well. It is the same in both states, so switching does not change the room the
    // icon takes.
    EXPECT_EQ(item->icon().deviceIndependentSize(), QSizeF(21, 18));
    item->setIsCasting(true);
    EXPECT_EQ(item->iconName(), "icon_Quorix_active");
    EXPECT_EQ(item->icon().deviceIndependentSize(), QSizeF(21, 18));
    EXPECT_FALSE(item->icon().isNull());
    std::thread([item] { item->setIsCasting(false); }).join(); // from another thread: on the main queue
    // The thread has ended by now, but its change may still be queued for the main thread, so the
    // name is waited for and not compared at once.
    EXPECT_TRUE(test::waitUntil([&] { return item->iconName() == "icon_Quorix_normal"; }, 2000));
}

TEST_F(MenuFixture, AboutOpensCentredOnTheMainWindow)
{
    menus->initMenus();
    window.setGeometry(100, 100, 420, 640);
    window.show();
    menus->about()->trigger();
    auto* about = AboutWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(menus->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    const QRect w = window.frameGeometry(), a = about->frameGeometry();
    // Centred (the window frame of a first showing is known only once it is shown: 2 px slack).
    EXPECT_NEAR(a.center().x(), w.center().x(), 2);
    EXPECT_NEAR(a.center().y(), w.center().y(), 2);
    // The window is a shared instance and would otherwise stay on screen for later tests.
    about->close();
}

TEST_F(MenuFixture, ProcessWideStateReachesTheIconAndTheShieldThroughItsHooks)
{
    installQuorixGlobalUiHooks();
    // The icon has to exist before the casting state changes, since the test looks for the change
    // on this very item. The main menu is not needed.
    menus->initSatausItem();
    QuorixGlobal::setOnlyWindow(&window);
    StatusItem* item = menus->statusItem();
    QuorixGlobal::setIsCasting(true);
    EXPECT_TRUE(test::waitUntil([&] { return item->iconName() == "icon_Quorix_active"; }, 2000));
    QuorixGlobal::setIsCasting(false);
    EXPECT_TRUE(test::waitUntil([&] { return item->iconName() == "icon_Quorix_normal"; }, 2000));

    window.show();
    // The shield is checked right after each call, whereas the icon above is given time to follow.
    QuorixGlobal::setIgnoreWindowMouseEvent(true);
    IgnoreMouseView* shield = ignoreMouseShield(&window);
    ASSERT_NE(shield, nullptr);
    EXPECT_TRUE(shield->isVisible());
    QuorixGlobal::setIgnoreWindowMouseEvent(false);
    EXPECT_FALSE(shield->isVisible());
    // The hooks are process-wide, so they are emptied while the window and menus still exist;
    // state changes in later tests then do not reach them.
    QuorixGlobal::setUiHooks({});
}
