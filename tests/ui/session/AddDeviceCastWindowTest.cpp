// The add-receiver window: its outlets, what a screen reader hears of them, and actions that leave
// everything as it is.
#include "ui/session/AddDeviceCastWindowController.h"

#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"

#include "TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// The offscreen platform shows a window once its first expose event has been handled.
bool exposed(QWidget& window)
{
    // windowHandle() is null until the native window has been created, so it is tested before
    // isExposed() is called on it.
    return quorix::test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

} // namespace

TEST(AddDeviceCastWindow, OutletsAreNamedAndSpeak)
{
    AddDeviceCastWindowController window;
    window.show();
    // An assertion rather than an expectation: if the window never gets exposed, the checks below
    // would say nothing about a shown window.
    ASSERT_TRUE(exposed(window));
    EXPECT_FALSE(window.accessibleName().isEmpty());
    EXPECT_FALSE(window.windowTitle().isEmpty());

    // Pairs each object name with the pointer its accessor returns. The spelling counts, "tittle"
    // included, because the string is looked up literally.
    const std::vector<std::pair<const char*, QWidget*>> outlets = {
        {"addDevice_tittleLabel", window.addDevice_tittleLabel()},
        {"addDevice_enterDeviceTextField", window.addDevice_enterDeviceTextField()},
        {"addDevice_addDeviceButton", window.addDevice_addDeviceButton()},
        {"addDevice_deleteEnterDeviceButton", window.addDevice_deleteEnterDeviceButton()},
        {"addDevice_addDeviceMistakeImage", window.addDevice_addDeviceMistakeImage()},
        {"addDevice_addDeviceMistakeLabel", window.addDevice_addDeviceMistakeLabel()},
        {"addDevice_addingCircular", window.addDevice_addingCircular()},
    };
    for (const auto& [name, outlet] : outlets) {
        // The lookup by object name must give the very widget the accessor gives. Renaming an
        // outlet on one side only makes findChild return null or another widget, and the streamed
        // name tells which.
        EXPECT_EQ(window.findChild<QWidget*>(QString::fromLatin1(name)), outlet) << name;
        EXPECT_FALSE(outlet->accessibleName().isEmpty()) << name;
    }
    EXPECT_EQ(window.addDevice_addDeviceButton()->accessibleName(), window.addDevice_addDeviceButton()->title());
    // The clear button shows only a picture: its tooltip says what it does.
    EXPECT_TRUE(window.addDevice_deleteEnterDeviceButton()->text().isEmpty());
    EXPECT_EQ(window.addDevice_deleteEnterDeviceButton()->toolTip(),
              window.addDevice_deleteEnterDeviceButton()->accessibleName());
}

// Sends each action twice, by a real click and by a direct call with a null argument, then
// compares the whole visible state. The typed address serves as the witness: a clear that worked
// would empty it.
TEST(AddDeviceCastWindow, ActionsChangeNothing)
{
    AddDeviceCastWindowController window;
    window.show();
    ASSERT_TRUE(exposed(window));
    QTest::keyClicks(window.addDevice_enterDeviceTextField(), QStringLiteral("10.0.0.7"));

    QTest::mouseClick(window.addDevice_deleteEnterDeviceButton(), Qt::LeftButton);
    QTest::mouseClick(window.addDevice_addDeviceButton(), Qt::LeftButton);
    window.addDevice_addDeviceButtonClickAction(nullptr);
    window.addDevice_deleteEnterDeviceButtonClickAction(nullptr);

    // isHidden() reads the widget's own flag, so it does not depend on whether the window around
    // it is visible.
    EXPECT_EQ(window.addDevice_enterDeviceTextField()->text(), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(window.addDevice_addDeviceMistakeImage()->isHidden());
    EXPECT_TRUE(window.addDevice_addDeviceMistakeLabel()->isHidden());
    EXPECT_TRUE(window.addDevice_addingCircular()->isHidden());
    EXPECT_FALSE(window.addDevice_addingCircular()->isAnimating());
    EXPECT_TRUE(window.isVisible());
}

// Esc in the text field closes the window, as its title bar's Close does.
TEST(AddDeviceCastWindow, EscInTheTextFieldClosesTheWindow)
{
    AddDeviceCastWindowController window;
    window.show();
    ASSERT_TRUE(exposed(window));
    // Found by name and cast to QLineEdit in one step; a wrong name or another type gives null,
    // which the assertion stops before the keys are sent.
    QLineEdit* field = window.findChild<QLineEdit*>(QStringLiteral("addDevice_enterDeviceTextField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("10.0.0.7"));
    // The key goes to the field, not to the window, so the field must let it take effect there
    // even with text typed. The window lives on the stack and is still asked afterwards, so
    // closing must not delete it.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}
