// Every window of the shell and every control a user can act on carries a name that assistive
// technology reads out, icon-only buttons explain themselves in a tooltip, and no shown text is a
// bare localisation key.
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/TipWindows.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

QString accessibleName(QWidget* widget)
{
    // Asks the accessibility interface instead of the widget's accessibleName property, so names
    // Qt derives itself, such as a button's text or a window's title, count too. A widget without
    // an interface yields an empty string and is reported as nameless.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

bool isActionable(QWidget* w)
{
    // One successful cast is enough. Labels and plain containers fail both, so problemsOf checks a
    // label's text but asks no name of it.
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<DWCustomBtn*>(w);
}

// Checks one window and its visible controls; returns the problems found, one per line.
QStringList problemsOf(QWidget* window)
{
    QStringList problems;
    const QString where = window->objectName();
    // Both must be filled: the title is read from the widget, the name through the accessibility
    // interface.
    if (window->windowTitle().isEmpty() || accessibleName(window).isEmpty())
        problems << where + QStringLiteral(": window without a title");
    // Letters, an underscore, then only letters or underscores, over the whole text. "some_id"
    // matches; "Done." and "Enter again" do not, because of the dot and the space.
    static const QRegularExpression bareKey(QStringLiteral("^[A-Za-z]+_[A-Za-z_]+$"));
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // The windows are not shown by this test, so isVisible() would be false for all their
        // children. isHidden() skips just the widgets hidden themselves; a child of a hidden
        // container is still checked.
        if (w->isHidden())
            continue;
        // Widgets without an object name are reported by class name, so that a problem line still
        // points somewhere.
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (auto* label = qobject_cast<QLabel*>(w); label && bareKey.match(label->text()).hasMatch())
            problems << where + QStringLiteral("/") + name + QStringLiteral(": shows the key ") + label->text();
        if (!isActionable(w))
            continue;
        if (accessibleName(w).isEmpty())
            problems << where + QStringLiteral("/") + name + QStringLiteral(": control without an accessible name");
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (bareKey.match(button->text()).hasMatch())
                problems << where + QStringLiteral("/") + name + QStringLiteral(": shows the key ") + button->text();
            // Independent of the name check above: an icon-only button with an accessible name but
            // no tooltip is still a problem.
            if (button->text().isEmpty() && w->toolTip().isEmpty())
                problems << where + QStringLiteral("/") + name + QStringLiteral(": icon-only button without a tooltip");
        }
    }
    return problems;
}

} // namespace

TEST(Accessibility, EveryWindowAndControlHasANameAndNoTextIsABareKey)
{
    MainWindow main;
    KeyboardReqWindow keyboardTip;
    // problemsOf dereferences each pointer at once, so the shared accessors must return a window
    // here, not null.
    const QList<QWidget*> windows = {
        &main,
        AboutWindowController::sharedInteractionTipWindow(),
        OtherTipWindowController::sharedOtherTipWindow(),
        GetingLogsWindowController::sharedGetingLogsWindow(),
        UpdatingTipsWindowController::sharedUpdatingTipsWindow(),
        &keyboardTip,
        GetPermissionWindowController::sharedGetPermissionWindow(),
        AlertWindowController::sharedAlertWindow(),
        LocalNetworkPermissionWin::sharedTipWindow(),
        LocationTipsWinController::sharedLocationTipWindow(),
    };
    // Gives this window sample texts to check. The last argument has the form of a bare key, so it
    // would be reported if it turned up in a visible label or button.
    OtherTipWindowController::sharedOtherTipWindow()->setMessage(QStringLiteral("Done."), QStringLiteral("OK"),
                                                                 QStringLiteral("some_id"));
    QStringList problems;
    for (QWidget* window : windows)
        problems << problemsOf(window);
    // Problems are gathered over all windows first, so one failing run lists them all.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Accessibility, ACustomViewButtonIsNamedByItsTitle)
{
    DWCustomBtn link;
    // Only the title is set, with no accessible name, so the name read below has to come from the
    // title.
    link.setDefaultTitle(QStringLiteral("Enter again"));
    EXPECT_EQ(accessibleName(&link), "Enter again");
}
