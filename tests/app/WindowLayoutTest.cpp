// Every window of the client shows every control whole at its own size: each window class under
// src/ui is opened (through its catalogue entry, tests/app/windows/) with every text pseudo-translated
// 40 % longer and a 40-character receiver name, and every control a user can act on must lie inside
// the window and inside every view that clips it, be at least as large as its text needs, and not
// overlap another control or a text; every shown text must fit (elided texts excepted).
#include "WindowCatalogue.h"

#include "base/Localization.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/MainWindow.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

// The same checks run on the offscreen platform and on a Wayland compositor (WaylandWindowsTest.cpp),
// under a suite name of each binary's own.
#ifndef QUORIX_WINDOW_LAYOUT_SUITE
#define QUORIX_WINDOW_LAYOUT_SUITE WindowLayout
#endif

namespace quorix::test {

// Every text of this test binary is pseudo-translated, from the first one made.
[[maybe_unused]] static const bool kPseudo = [] {
    // This runs while the binary's statics are initialized, so the switch is on before a test body
    // makes its first window. The layout test asserts the flag before it relies on it.
    qputenv("QUORIX_PSEUDO_TRANSLATION", "1");
    setPseudoTranslationEnabled(true);
    return true;
}();

namespace {

// ---- the window classes under src/ui --------------------------------------------------------------

// Class name -> its direct bases, for every class declared in a header under src/ui.
std::map<QString, QStringList> declaredClasses()
{
    std::map<QString, QStringList> classes;
    // Only a declaration with a base list matches, so forward declarations and classes without
    // bases stay out of the map. An `enum class X : int {` does match, but its "base" leads to no
    // window root and windowClasses() drops it.
    static const QRegularExpression declaration(
        QStringLiteral(R"re(\bclass\s+(\w+)\s*(?:final\s*)?:\s*([^{;]+)\{)re"));
    QDirIterator it(QStringLiteral(QUORIX_SOURCE_DIR "/src/ui"), {QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = declaration.globalMatch(text);
        while (matches.hasNext()) {
            const auto m = matches.next();
            QStringList bases;
            for (QString base : m.captured(2).split(QLatin1Char(','))) {
                base.remove(QRegularExpression(QStringLiteral(R"(\b(public|protected|private|virtual)\b)")));
                base = base.trimmed();
                // Strips the namespace, because the map is keyed by bare class names. For
                // "ui::PopupWindow" the last "::" is at 2, and 2 + 2 leaves "PopupWindow". Without
                // a "::" the position is -1 + 0, and mid(-1) returns the whole name.
                base = base.mid(base.lastIndexOf(QLatin1String("::")) + (base.contains(QLatin1String("::")) ? 2 : 0));
                if (!base.isEmpty())
                    bases << base;
            }
            // A name declared in two headers keeps only the bases read last, since namespaces are
            // not part of the key.
            classes[m.captured(1)] = bases;
        }
    }
    return classes;
}

bool derivesFrom(const std::map<QString, QStringList>& classes, const QString& name, const QSet<QString>& roots, int depth = 0)
{
    // The roots are compared by name before the map is searched: Qt's own classes are not declared
    // under src/ui, so a lookup would never find them.
    if (roots.contains(name))
        return true;
    const auto it = classes.find(name);
    // An unknown base ends that branch. The depth limit ends a loop, which bare names make
    // possible: `class Foo : public other::Foo` is stored as Foo deriving from Foo.
    if (it == classes.end() || depth > 20)
        return false;
    for (const QString& base : it->second)
        if (derivesFrom(classes, base, roots, depth + 1))
            return true;
    return false;
}

// The window classes: anything that is a main window, a dialog or a pop-up, and any widget named as
// a window, a window's or view's controller, a panel or a page.
QStringList windowClasses()
{
    const auto classes = declaredClasses();
    static const QSet<QString> windowRoots{QStringLiteral("QMainWindow"), QStringLiteral("QDialog"), QStringLiteral("PopupWindow")};
    static const QSet<QString> widgetRoots{QStringLiteral("QWidget")};
    static const QRegularExpression windowName(QStringLiteral("(Window|Win|Controller|Panel|Page|Dialog)$"));
    QStringList found;
    for (const auto& [name, bases] : classes) {
        // A class under a window root counts whatever its name is; a class that is merely a
        // QWidget also needs one of the name endings. So a FooTip deriving from PopupWindow is
        // found and so is a FooPanel deriving from QWidget, but a FooButton deriving from QWidget
        // is not.
        const bool window = derivesFrom(classes, name, windowRoots)
            || (windowName.match(name).hasMatch() && derivesFrom(classes, name, widgetRoots));
        // PopupWindow is declared under src/ui and is itself a root, so it would pass the test
        // above; it is the base of the pop-ups and needs no entry.
        if (window && !windowRoots.contains(name))
            found << name;
    }
    return found;
}

// ---- the checks ------------------------------------------------------------------------------------

bool isControl(QWidget* w)
{
    // This has to come first, because a QScrollBar is also a QAbstractSlider and the last test
    // would accept it.
    if (qobject_cast<QScrollBar*>(w))
        return false;
    // The line edit inside a spin box or an editable combo box is part of that control, which is
    // already checked as a whole.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return !qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) && !qobject_cast<QComboBox*>(edit->parentWidget());
    // A read-only text edit is no control, and as it is no QLabel either, problemsOf() leaves it
    // out of both its lists.
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return !text->isReadOnly();
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<DWCustomBtn*>(w) || qobject_cast<QComboBox*>(w)
        || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

QString nameOf(const QWidget* w)
{
    // The checks' own test looks for this exact form, such as "outside (QPushButton)", so a change
    // here has to be made there too.
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    return w->objectName().isEmpty() ? cls : w->objectName() + QStringLiteral(" (") + cls + QLatin1Char(')');
}

QRect inWindow(const QWidget* w, const QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

bool isAncestor(const QWidget* a, const QWidget* b)
{
    for (const QWidget* p = b->parentWidget(); p; p = p->parentWidget())
        if (p == a)
            return true;
    return false;
}

QString shown(const QString& text)
{
    // The ampersand that marks a mnemonic is not drawn as a character, so "&Open" has to be
    // measured as "Open".
    QString t = text;
    return t.remove(QLatin1Char('&'));
}

// How wide and high `w`'s text needs it to be, or an empty size when it shows none.
QSize textNeeds(QWidget* w)
{
    if (auto* flat = qobject_cast<FlatButton*>(w)) {
        if (flat->title().isEmpty())
            return {};
        const QFontMetrics fm(flat->font());
        // The image takes its width plus 4 px of gap, and the title gets 4 px more. A title 80 px
        // wide beside a 16 px image therefore needs 80 + 20 + 4 = 104 px.
        const int image = flat->image().isNull() || flat->imagePosition() == FlatButton::NoImage ? 0
                                                                                              : flat->image().width() + 4;
        return {fm.horizontalAdvance(shown(flat->title())) + image + 4, fm.height()};
    }
    // These are button classes too, so they must be caught before the general case below. Their
    // size hint already counts the indicator and its spacing, which a measure of the text alone
    // would miss.
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return w->minimumSizeHint();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return {};
        const QFontMetrics fm(button->font());
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return {fm.horizontalAdvance(shown(button->text())) + icon + 6, fm.height()};
    }
    // A default QSize is -1 x -1, which isValid() rejects, so the caller skips the size check.
    // Combo boxes, sliders, spin boxes and line edits end here.
    return {};
}

bool clipsVerticallyOnly(const QWidget* ancestor)
{
    // A scroll area's viewport may scroll its content up and down, never sideways.
    auto* area = qobject_cast<const QAbstractScrollArea*>(ancestor ? ancestor->parentWidget() : nullptr);
    // A maximum above 0 means the content is higher than the viewport and can be scrolled to. With
    // nothing to scroll, the viewport counts as an ordinary clipping parent in all four
    // directions.
    return area && area->viewport() == ancestor && area->verticalScrollBar()->maximum() > 0;
}

QStringList problemsOf(QWidget* window, const WindowStage& stage)
{
    QStringList problems;
    const QRect windowRect = window->rect();
    // With an empty window every widget would be reported as outside it, so this one problem
    // stands for them all.
    if (windowRect.isEmpty())
        return {QStringLiteral("the window has no size")};

    std::vector<QWidget*> controls;
    std::vector<QWidget*> texts;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo() leaves out what is hidden inside the window, such as a page not on show.
        // Child windows are skipped because they have a frame of their own and are not clipped by
        // this one.
        if (!w->isVisibleTo(window) || w->isWindow())
            continue;
        // The control test goes first, so a widget lands in one list at most. Labels without text,
        // such as those that show only a picture, are not checked.
        if (isControl(w))
            controls.push_back(w);
        else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
            texts.push_back(w);
    }

    if (qEnvironmentVariableIsSet("QUORIX_LAYOUT_VERBOSE")) {
        for (QWidget* w : controls)
            qInfo("  control %s at %d,%d %dx%d", qPrintable(nameOf(w)), inWindow(w, window).x(), inWindow(w, window).y(), w->width(), w->height());
        for (QWidget* w : texts)
            qInfo("  text %s at %d,%d %dx%d: %s", qPrintable(nameOf(w)), inWindow(w, window).x(), inWindow(w, window).y(), w->width(), w->height(),
                  qPrintable(static_cast<QLabel*>(w)->text()));
    }

    // Reports at most one problem for each widget: no size, then outside the window, then cut by a
    // parent. The later tests would mostly repeat the first finding.
    auto checkWhole = [&](QWidget* w) {
        const QRect r = inWindow(w, window);
        if (r.isEmpty()) {
            problems << nameOf(w) + QStringLiteral(" has no size");
            return;
        }
        if (!windowRect.contains(r)) {
            problems << nameOf(w) + QStringLiteral(" lies outside the window: ") + QStringLiteral("%1,%2 %3x%4 in %5x%6")
                            .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(windowRect.width()).arg(windowRect.height());
            return;
        }
        // Every parent up to the window can clip, not just the nearest one. In the test below,
        // inBox covers x 180 to 219 of the window while its parent box covers 150 to 199: it lies
        // inside the window and is still cut.
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
            const QRect clip = inWindow(p, window);
            const bool cut = clipsVerticallyOnly(p) ? (r.left() < clip.left() || r.right() > clip.right()) : !clip.contains(r);
            if (cut) {
                problems << nameOf(w) + QStringLiteral(" is cut by ") + nameOf(p);
                return;
            }
        }
    };

    for (QWidget* w : controls) {
        checkWhole(w);
        const QSize needs = textNeeds(w);
        // One pixel is allowed for rounding: a button 40 px wide passes when its text needs 41 and
        // fails when it needs 42.
        if (needs.isValid() && (w->width() + 1 < needs.width() || w->height() + 1 < needs.height()))
            problems << nameOf(w) + QStringLiteral(" is %1x%2, its text needs %3x%4")
                            .arg(w->width()).arg(w->height()).arg(needs.width()).arg(needs.height());
    }
    for (QWidget* w : texts) {
        auto* label = static_cast<QLabel*>(w);
        checkWhole(w);
        const QRect c = label->contentsRect();
        const QFontMetrics fm(label->font());
        // An elided label shortens its text to the width it has, so only the height can be too
        // small. This has to be asked before the general QLabel cases, which would report the
        // width.
        if (qobject_cast<ElidedLabel*>(label)) {
            if (c.height() + 1 < fm.height())
                problems << nameOf(w) + QStringLiteral(" is too low for its text");
        } else if (label->wordWrap()) {
            // Wrapped text can always take more lines, so the question is how high it gets at the
            // width the label really has.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                problems << nameOf(w) + QStringLiteral(" needs %1 px height for its wrapped text, has %2").arg(needed).arg(label->height());
        } else {
            // Without wrapping, the minimum size hint is the size of the whole text with the
            // label's margins, so both directions count.
            const QSize needed = label->minimumSizeHint();
            if (needed.width() > label->width() + 1 || needed.height() > label->height() + 1)
                problems << nameOf(w) + QStringLiteral(" is %1x%2, its text \"%3\" needs %4x%5")
                                .arg(label->width()).arg(label->height()).arg(label->text()).arg(needed.width()).arg(needed.height());
        }
    }

    // No control overlaps another control or a text (a control inside another is part of it).
    auto overlapProblem = [&](QWidget* a, QWidget* b) {
        if (isAncestor(a, b) || isAncestor(b, a))
            return;
        const QRect both = inWindow(a, window).intersected(inWindow(b, window));
        if (both.isEmpty())
            return;
        // It is enough that one side of the shared area is 2 px or less: a strip 2 px wide and 30
        // px high passes for an allowed pair, one of 4 x 30 does not. A pair that was not allowed
        // is reported from the first shared pixel.
        if (stage.touchingAllowed(a->objectName(), b->objectName()) && (both.width() <= 2 || both.height() <= 2))
            return;
        problems << nameOf(a) + QStringLiteral(" overlaps ") + nameOf(b) + QStringLiteral(" by %1x%2").arg(both.width()).arg(both.height());
    };
    // j starts after i, so each pair of controls is reported once, with the one found first named
    // first. Two texts are not compared with each other.
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j)
            overlapProblem(controls[i], controls[j]);
        for (QWidget* t : texts)
            overlapProblem(controls[i], t);
    }
    return problems;
}

void settle()
{
    // Layouts post their requests as they change: a few passes let every nested one settle.
    for (int i = 0; i < 3; ++i) {
        // Laying out a parent can resize its children, which then post requests of their own;
        // those are only seen in the next pass.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QApplication::processEvents();
}

} // namespace

TEST(QUORIX_WINDOW_LAYOUT_SUITE, TheCatalogueNamesEveryWindowClassOfTheClient)
{
    const QStringList found = windowClasses();
    // If the scan found nothing, the loop over the found classes at the end would pass without
    // checking anything. The known names below guard against a scan that works only in part.
    ASSERT_GT(found.size(), 10) << "the scan of " QUORIX_SOURCE_DIR "/src/ui found almost nothing";
    for (const char* known : {"MainWindow", "CastViewController", "KeyboardReqWindow", "ShowDeviceViewController",
                              "ReceiveFileWindowController", "SpinnerTipWindow"})
        EXPECT_TRUE(found.contains(QLatin1String(known))) << known << " was not found by the scan";
    std::set<QString> listed;
    for (const WindowEntry& entry : WindowCatalogue::entries()) {
        // insert() returns false in `second` for a name that is already in the set, which is how a
        // double entry shows up.
        EXPECT_TRUE(listed.insert(entry.className).second) << entry.className.toStdString() << " is listed twice";
        EXPECT_TRUE(found.contains(entry.className))
            << entry.className.toStdString() << " is in the catalogue but no window class under src/ui has that name";
    }
    // The other direction: each class found needs an entry, and one made with QX_NOT_A_WINDOW
    // counts as well.
    for (const QString& name : found)
        EXPECT_TRUE(listed.count(name))
            << name.toStdString()
            << " is a window class under src/ui without an entry in the catalogue: add one to tests/app/windows/ "
               "(see tests/app/WindowCatalogue.h)";
}

// The checks themselves: a window with each kind of fault gets each one reported.
TEST(QUORIX_WINDOW_LAYOUT_SUITE, TheChecksFindControlsOutsideCutOverlappingOrTooSmallForTheirText)
{
    // The stage is here for its list of allowed pairs. It is declared before the window, so the
    // window is destroyed first and the stage's clean-up never meets it.
    WindowStage stage;
    QWidget window;
    window.resize(300, 200);
    auto* outside = new QPushButton(QStringLiteral("Connect"), &window);
    outside->setObjectName(QStringLiteral("outside"));
    // Reaches from x 260 to 350 in a window 300 px wide.
    outside->setGeometry(260, 10, 90, 30);
    auto* a = new QPushButton(QStringLiteral("A"), &window);
    a->setObjectName(QStringLiteral("a"));
    // Covers x 10 to 69 and y 10 to 39. The next button starts at 50,20, so the two share 20 x 20
    // px. The other widgets keep clear of each other, so each shows one kind of fault.
    a->setGeometry(10, 10, 60, 30);
    auto* b = new QPushButton(QStringLiteral("B"), &window);
    b->setObjectName(QStringLiteral("b"));
    b->setGeometry(50, 20, 60, 30);
    auto* small = new QPushButton(QStringLiteral("A very long button title"), &window);
    small->setObjectName(QStringLiteral("small"));
    small->setGeometry(10, 60, 40, 30);
    auto* cutText = new QLabel(QStringLiteral("A text far too long for its place"), &window);
    cutText->setObjectName(QStringLiteral("cutText"));
    cutText->setGeometry(10, 100, 50, 20);
    auto* elided = new ElidedLabel(QStringLiteral("A text far too long for its place"), &window);
    elided->setObjectName(QStringLiteral("elided"));
    elided->setGeometry(10, 130, 50, 20);
    auto* box = new QWidget(&window);
    box->setObjectName(QStringLiteral("box"));
    box->setGeometry(150, 100, 50, 50);
    auto* inBox = new QPushButton(QStringLiteral("X"), box);
    inBox->setObjectName(QStringLiteral("inBox"));
    inBox->setGeometry(30, 10, 40, 30);
    window.show();
    settle();

    const QString problems = problemsOf(&window, stage).join(QLatin1Char('\n'));
    EXPECT_TRUE(problems.contains(QStringLiteral("outside (QPushButton) lies outside the window"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("a (QPushButton) overlaps b (QPushButton)"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("small (QPushButton) is 40x30, its text needs"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("cutText (QLabel) is 50x20"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("inBox (QPushButton) is cut by box"))) << problems.toStdString();
    EXPECT_FALSE(problems.contains(QStringLiteral("elided"))) << "an elided text is readable as it is";

    stage.allowTouching(QStringLiteral("a"), QStringLiteral("b"));
    // The first button ends at x 69, so starting at 68 shares the two columns 68 and 69 over the
    // full height of 30.
    b->setGeometry(68, 10, 60, 30);
    EXPECT_FALSE(problemsOf(&window, stage).join(QLatin1Char('\n')).contains(QStringLiteral("overlaps b")))
        << "an allowed pair may overlap by 2 px";
    b->setGeometry(66, 10, 60, 30);
    EXPECT_TRUE(problemsOf(&window, stage).join(QLatin1Char('\n')).contains(QStringLiteral("overlaps b"))) << "but not by 4";
}

// The session view and the casting panel are laid out for 860 x 480; the main window's content is
// higher, and they sit in its middle.
TEST(QUORIX_WINDOW_LAYOUT_SUITE, TheSessionViewsSitInTheMiddleOfTheMainWindow)
{
    for (const char* name : {"ConnectSucceedViewController", "CastViewController"}) {
        SCOPED_TRACE(name);
        // This is a copy, and the iterator found below points into it, so it has to live as long
        // as `entry` is used.
        const auto entries = WindowCatalogue::entries();
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const WindowEntry& e) { return e.className == QLatin1String(name); });
        ASSERT_NE(entry, entries.end());
        // A new stage for each name, so the second view does not start from a main window the
        // first one has used.
        WindowStage stage;
        QWidget* window = entry->open(stage);
        settle();
        // A content view's entry returns the main window; a different window here would mean the
        // view was opened on its own.
        ASSERT_EQ(window, stage.main());
        QWidget* content = stage.main()->contentView();
        ASSERT_EQ(content->size(), MainWindow::kContentSize);
        auto* canvas = content->findChild<QWidget*>(QLatin1String(name) + QStringLiteral("_canvas"));
        ASSERT_TRUE(canvas);
        EXPECT_EQ(canvas->size(), QSize(860, 480));
        // The two centres are compared in the same coordinates only while the canvas is a direct
        // child of the content, since geometry() is relative to the parent.
        EXPECT_EQ(canvas->geometry().center(), content->rect().center());
        stage.tidyUp();
        settle();
    }
}

TEST(QUORIX_WINDOW_LAYOUT_SUITE, EveryWindowShowsEveryControlWholeWithLongTexts)
{
    // With normal texts the checks below could pass without having tried the longer ones.
    ASSERT_TRUE(pseudoTranslationEnabled());
    // One stage serves all entries, so what an entry leaves behind has to be gone before the next
    // one opens.
    WindowStage stage;
    int checked = 0;
    for (const WindowEntry& entry : WindowCatalogue::entries()) {
        // An entry made with QX_NOT_A_WINDOW has no function to call, and calling an empty
        // std::function throws.
        if (!entry.open)
            continue;
        SCOPED_TRACE(entry.className.toStdString());
        QWidget* window = entry.open(stage);
        ASSERT_NE(window, nullptr);
        settle();
        EXPECT_TRUE(window->isVisible()) << entry.className.toStdString() << " was not shown";
        // Must come before tidyUp(), which may delete the window and also forgets the pairs this
        // entry allowed to touch, so that an allowance does not reach the next entry.
        const QStringList problems = problemsOf(window, stage);
        EXPECT_TRUE(problems.isEmpty()) << entry.className.toStdString() << " at " << window->width() << "x"
                                        << window->height() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        ++checked;
        stage.tidyUp();
        settle();
    }
    // Guards against a run that passes because hardly any entries were registered.
    EXPECT_GT(checked, 10);
}

} // namespace quorix::test
