// The custom buttons, the text cells and the click shield.
#include "TestSupport.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IgnoreMouseView.h"
#include "ui/kit/TextCells.h"
#include "ui/kit/ViewIdentifier.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace quorix;

namespace {

void sendEnter(QWidget* w)
{
    // The event wants a local, a scene and a global position; the global one serves for the last
    // two. sendEvent delivers at once, so the widget has handled the enter when this returns.
    QEnterEvent e(QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &e);
}

void sendLeave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

QColor pixel(QWidget* w, int x, int y)
{
    // Renders the widget into an image. The image is in device pixels, so x and y match widget
    // coordinates only at a scale factor of 1.
    return w->grab().toImage().pixelColor(x, y);
}

// A flat button with immediate colour changes, easy to tell apart by its background.
std::unique_ptr<FlatButton> instantButton()
{
    // Zero durations let a test read the new colour straight after an event, without waiting. With
    // no border and no rounding, a pixel near the edge shows pure background.
    auto b = std::make_unique<FlatButton>(QStringLiteral("Go"));
    b->setOnAnimateDuration(0);
    b->setOffAnimateDuration(0);
    b->setBorderWidth(0);
    b->setCornerRadius(0);
    b->setNormalColor(FlatButton::Background, QColor(10, 200, 10));
    b->setHighlightColor(FlatButton::Background, QColor(200, 10, 10));
    b->resize(80, 30);
    return b;
}

} // namespace

// One row of the placement table: the position and hug setting passed in, and the origins expected
// for the image and the title.
struct PlacementCase {
    int position;
    bool hug;
    QPointF image;
    QPointF title;
};

TEST(FlatButton, ImageAndTitlePlacementFollowTheTables)
{
    // A 100 x 40 button, a 16 x 16 image, a 40 x 14 title, spacing 4 (y grows downwards).
    const QSizeF b(100, 40), i(16, 16), t(40, 14);
    // Hugging centres image and title as one block with the spacing counted twice: 16 + 8 + 40 =
    // 64, so ImageLeft starts at (100 - 64) / 2 = 18 and its title at 18 + 16 + 8 = 42. Without
    // hugging each goes to its own edge, 4 away: image at 4, title at 100 - 40 - 4 = 56. The bare
    // 9 expects both origins at zero.
    const PlacementCase cases[] = {
        {FlatButton::ImageOnly, false, {42, 12}, {0, 0}},
        {FlatButton::ImageOverlaps, true, {42, 12}, {30, 13}},
        {FlatButton::NoImage, false, {0, 0}, {30, 13}},
        {FlatButton::ImageLeft, true, {18, 12}, {42, 13}},
        {FlatButton::ImageLeading, false, {4, 12}, {56, 13}},
        {FlatButton::ImageRight, true, {66, 12}, {18, 13}},
        {FlatButton::ImageTrailing, false, {80, 12}, {4, 13}},
        {FlatButton::ImageBelow, true, {42, 23}, {30, 1}},
        {FlatButton::ImageBelow, false, {42, 20}, {30, 4}},
        {FlatButton::ImageAbove, true, {42, 1}, {30, 25}},
        {FlatButton::ImageAbove, false, {42, 4}, {30, 22}},
        {9, true, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " hug " << c.hug);
        // Without an image its origin has no meaning, so the {0, 0} in that row is only a filler.
        // The same goes for the title of ImageOnly below.
        if (c.position != FlatButton::NoImage) {
            EXPECT_EQ(FlatButton::imageOrigin(c.position, b, i, t, 4, c.hug), c.image);
        }
        if (c.position != FlatButton::ImageOnly) {
            EXPECT_EQ(FlatButton::titleOrigin(c.position, b, i, t, 4, c.hug), c.title);
        }
    }
}

TEST(FlatButton, PressIsTakenOnlyAfterAnEnterAndMomentaryShowsHighlightWhilePressed)
{
    auto b = instantButton();
    b->show();
    QSignalSpy clicked(b.get(), &QPushButton::clicked);

    // The flag is static and so shared by all flat buttons; an earlier test may have left it set,
    // which would let the first press through.
    FlatButton::setHoverFlag(false);
    QTest::mousePress(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b->state(), 0);
    EXPECT_EQ(clicked.count(), 0) << "no enter seen: the press is ignored";

    // The enter event is the only difference from the ignored press above.
    sendEnter(b.get());
    QTest::mousePress(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b->state(), 1);
    // Taken near the top edge, clear of the centred title, so the pixel is background.
    EXPECT_EQ(pixel(b.get(), 40, 2), QColor(200, 10, 10)) << "highlight colours while pressed";
    QTest::mouseRelease(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b->state(), 0);
    EXPECT_EQ(pixel(b.get(), 40, 2), QColor(10, 200, 10)) << "normal colours after the release";
    EXPECT_EQ(clicked.count(), 1);

    // A toggle keeps the state its press gave it.
    b->setMomentary(false);
    // No new enter is sent: the one above still holds. The state goes from 0 to 1 on the press
    // and, unlike in momentary mode, the release leaves it at 1.
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b->state(), 1);
    EXPECT_EQ(clicked.count(), 2);
}

TEST(FlatButton, ReleasingOutsideSendsNothingAndRestoresTheState)
{
    auto b = instantButton();
    b->show();
    QSignalSpy clicked(b.get(), &QPushButton::clicked);
    sendEnter(b.get());
    QTest::mousePress(b.get(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(b->state(), 1);
    QTest::mouseMove(b.get(), QPoint(200, 10));
    // A drag as the button would see it: no button caused the event, but the left one is held. At
    // x = 200 the pointer is well outside the button, which is 80 wide.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 10), b->mapToGlobal(QPointF(200, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b.get(), &move);
    // The state is restored by the move itself, before the release arrives.
    EXPECT_EQ(b->state(), 0);
    QTest::mouseRelease(b.get(), Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(b->mouseDown());
}

TEST(FlatButton, DisabledButtonLetsClicksThroughToTheViewBelow)
{
    QWidget window;
    window.resize(200, 100);
    auto* below = new QPushButton(QStringLiteral("Below"), &window);
    below->setGeometry(10, 10, 80, 30);
    // Same geometry as the button below and created after it, so it lies on top in the sibling
    // order and is hit first.
    auto* flat = new FlatButton(QStringLiteral("Top"), &window);
    flat->setGeometry(10, 10, 80, 30);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QSignalSpy belowClicked(below, &QPushButton::clicked);
    QSignalSpy flatClicked(flat, &QPushButton::clicked);

    // Set directly so that the press is accepted without an enter event being sent.
    FlatButton::setHoverFlag(true);
    // The click goes to the native window, so Qt picks the receiver by position. Sent straight to
    // a widget, it would bypass the very choice under test. The point (40, 20) lies inside both
    // buttons.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(flatClicked.count(), 1);
    EXPECT_EQ(belowClicked.count(), 0);

    flat->setEnabled(false);
    // Set again, so that a missing hover cannot be the reason why the flat button stays silent.
    FlatButton::setHoverFlag(true);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 20));
    // The spies count from the start of the test: the flat button stays at its one earlier click
    // and the button below gets its first.
    EXPECT_EQ(flatClicked.count(), 1);
    EXPECT_EQ(belowClicked.count(), 1);
}

TEST(FlatButton, SameColourTwiceStartsNoSecondAnimationAndConnectButtonBordersFollowThePointer)
{
    FlatButton b(QStringLiteral("Connect"));
    // A duration above zero keeps the animation running long enough for isAnimating to see it.
    b.setOffAnimateDuration(0.2);
    // Building the button may already have started animations, so the checks compare with this
    // count and not with zero.
    const int before = b.animationsStarted();
    b.setNormalColor(FlatButton::Background, QColor(1, 2, 3));
    EXPECT_EQ(b.animationsStarted(), before + 1);
    EXPECT_TRUE(b.isAnimating(FlatButton::Background));
    // The colour equals the one already set, so the counter stays and the target remains as it
    // was, even with the first animation still under way.
    b.setNormalColor(FlatButton::Background, QColor(1, 2, 3));
    EXPECT_EQ(b.animationsStarted(), before + 1);
    EXPECT_EQ(b.targetColor(FlatButton::Background), QColor(1, 2, 3));

    // The identifier is what makes the borders follow the pointer: the enter event sets both the
    // normal and the highlight border, and the leave event gives the normal one another grey.
    setViewIdentifier(&b, QStringLiteral("connectButton"));
    sendEnter(&b);
    EXPECT_EQ(b.normalColor(FlatButton::Border), QColor(153, 152, 152));
    EXPECT_EQ(b.highlightColor(FlatButton::Border), QColor(153, 152, 152));
    sendLeave(&b);
    EXPECT_EQ(b.normalColor(FlatButton::Border), QColor(209, 209, 210));
}

TEST(FlatButton, AfterAResizeOnlyTheTitleIsPlacedAnew)
{
    FlatButton b(QStringLiteral("Title"));
    QPixmap image(16, 16);
    image.fill(Qt::black);
    b.resize(100, 40);
    b.show(); // resize events reach shown widgets
    b.setImage(image);
    b.setImageHugsTitle(true);
    b.setImagePosition(FlatButton::ImageLeft);
    // Copies taken at 100 wide, to compare with after the resize.
    const QRectF image0 = b.imageRect(), title0 = b.titleRect();
    // Placed anew, a hugging image would move right by half the added width, 50 here. An unchanged
    // rectangle therefore shows that the old place was kept.
    b.resize(200, 40);
    EXPECT_EQ(b.imageRect(), image0);
    EXPECT_NE(b.titleRect(), title0);
    // Setting the value it already has is enough: the setter places the image anew even without a
    // real change, and with the new width.
    b.setSpacing(b.spacing());
    EXPECT_NE(b.imageRect(), image0) << "a spacing change places the image anew";
}

TEST(DWCustomBtn, CornerMaskRoundsOnlyTheChosenCorners)
{
    QWidget parent;
    // Owned by the parent, which deletes it at the end of the test.
    auto* b = new DWCustomBtn(&parent);
    b->resize(60, 40);
    b->setRadius(12);
    b->setDefaultBackgroundColor(Qt::black);
    b->setRectCorners(DWCustomBtn::TopLeft | DWCustomBtn::TopRight); // 3
    // The format needs an alpha channel, since the corner checks read transparency and not colour.
    QImage img(60, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the cut
    // corners and make them opaque.
    b->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The centre of pixel (0, 0) is about 16 from the corner's centre at (12, 12), so a radius of
    // 12 leaves it outside. The limit of 40 rather than 0 leaves room for soft edges.
    EXPECT_LT(img.pixelColor(0, 0).alpha(), 40) << "top-left is rounded";
    EXPECT_LT(img.pixelColor(59, 0).alpha(), 40) << "top-right is rounded";
    EXPECT_EQ(img.pixelColor(0, 39).alpha(), 255) << "bottom-left is square";
    EXPECT_EQ(img.pixelColor(59, 39).alpha(), 255) << "bottom-right is square";
    EXPECT_EQ(img.pixelColor(30, 20), QColor(Qt::black));
}

TEST(DWCustomBtn, ReleaseOutsideSendsNothingAndSettersRedrawOnlyOnChange)
{
    QWidget parent;
    auto* b = new DWCustomBtn(&parent);
    b->resize(60, 30);
    QSignalSpy clicked(b, &DWCustomBtn::clicked);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b->mouseDown());
    // The press was inside but x = 100 is beyond the width of 60. The button must drop its pressed
    // state without emitting clicked.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_FALSE(b->mouseDown()) << "back to its normal look";
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);

    // Counted from here because the presses above may have asked for redraws too. Of the four
    // setter calls only the first of each pair changes a value, hence two more.
    const int redraws = b->redrawRequests();
    b->setDefaultTitle(QStringLiteral("Re-enter"));
    b->setDefaultTitle(QStringLiteral("Re-enter"));
    b->setRadius(4);
    b->setRadius(4);
    EXPECT_EQ(b->redrawRequests(), redraws + 2);
}

namespace {

// Notes one word per call, so a test can read from the list which method was reached, in what
// order and how often.
struct RecordingOperator : ButtonExpandOperator {
    QStringList calls;
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls << "search"; }
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls << "connect"; }
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls << "cast"; }
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls << "show"; }
};

} // namespace

TEST(ButtonExpand, FirstPressAlwaysReachesTheDelegateLaterOnlyWhileInside)
{
    // These flags are shared between buttons; left over from another test, they could make the
    // first press below something other than a first press.
    ButtonExpand::resetSharedFlags();
    RecordingOperator op;
    ButtonExpand gear;
    // The identifier selects the delegate method: this one leads to the "show" call, and
    // "searchViewSetButton" further down to "search".
    setViewIdentifier(&gear, QStringLiteral("showViewSetButton"));
    gear.setButtonExpandDelegate(&op);
    QSignalSpy clicked(&gear, &QPushButton::clicked);

    QTest::mouseClick(&gear, Qt::LeftButton);
    EXPECT_EQ(op.calls, QStringList{"show"}) << "the first press without any enter event";
    // From the leave on, the pointer counts as outside and presses are dropped until an enter
    // comes.
    sendLeave(&gear);
    QTest::mouseClick(&gear, Qt::LeftButton);
    EXPECT_EQ(op.calls.size(), 1) << "pointer outside: ignored";
    sendEnter(&gear);
    // Changed on a live button without setting the delegate again, so the identifier has to be
    // looked up at the press and not remembered from before.
    setViewIdentifier(&gear, QStringLiteral("searchViewSetButton"));
    QTest::mouseClick(&gear, Qt::LeftButton);
    EXPECT_EQ(op.calls, (QStringList{"show", "search"}));
    EXPECT_EQ(clicked.count(), 0) << "a gear never sends its own action";

    // The pointer still counts as inside here, so only the missing delegate keeps the list at two
    // entries.
    gear.setButtonExpandDelegate(nullptr);
    QTest::mouseClick(&gear, Qt::LeftButton); // without a delegate nothing happens
    EXPECT_EQ(op.calls.size(), 2);
}

TEST(ButtonExpand, AnIdentifierOutsideTheTableMakesAnOrdinaryPushButton)
{
    ButtonExpand::resetSharedFlags();
    RecordingOperator op;
    ButtonExpand connect(QStringLiteral("Connect"));
    // The delegate is set as for a gear, but this identifier leads to none of its methods, so the
    // press takes the normal button path and clicked is emitted, with no enter event needed.
    setViewIdentifier(&connect, QStringLiteral("pinConnectButton"));
    connect.setButtonExpandDelegate(&op);
    QSignalSpy clicked(&connect, &QPushButton::clicked);
    QTest::mouseClick(&connect, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(op.calls.isEmpty());
}

// The top moves down by d and the height shrinks by twice d: 22 - 2 = 20 in the first case.
// Rounding is floor, not truncation: -4.3 becomes -5, so the second rectangle goes from y 10 to 5
// and from height 10 to 20.
TEST(TextCells, VerticalCentringArithmetic)
{
    // 13-point font, ascender 12.4, descender -3.1, field 22 high: d = floor(11 - 9.3) = 1.
    EXPECT_EQ(CustomTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 200, 22), 12.4, -3.1),
              QRectF(0, 1, 200, 20));
    // A negative d enlarges the rectangle.
    EXPECT_EQ(CustomTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 10, 100, 10), 12.4, -3.1),
              QRectF(0, 5, 100, 20)); // d = floor(5 - 9.3) = -5

    // Text 20 high in 60 leaves 40, half of it above, so the top is at 20. Only the vertical place
    // changes; x and width come from the title rectangle.
    const QRectF bounds(0, 0, 100, 60), title(2, 0, 96, 60);
    EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, title, 20), QRectF(2, 20, 96, 20));
    EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, title, 80), title) << "taller text: unchanged";
    // The base colour gives way to white only when both flags are true.
    EXPECT_EQ(VerticalTextFieldCell::textColor(Qt::red, true, true), QColor(Qt::white));
    EXPECT_EQ(VerticalTextFieldCell::textColor(Qt::red, true, false), QColor(Qt::red));
    EXPECT_EQ(VerticalTextFieldCell::textColor(Qt::red, false, true), QColor(Qt::red));
}

namespace {

// Pixels of `image` near white and near `color`.
std::pair<int, int> whiteAndColoured(const QImage& image, const QColor& color)
{
    int white = 0, coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White is tested first and the second test is an else, so a pixel counts at most
            // once. Blends from soft glyph edges may fall in neither group. For a colour of (200,
            // 0, 0), a pixel (230, 10, 10) differs by 50 in sum and counts as coloured.
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++white;
            else if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 60)
                ++coloured;
        }
    return {white, coloured};
}

QImage renderedOn(QWidget* w, const QColor& background)
{
    // The widget's own window background is left out of the rendering, so the given colour stays
    // behind whatever the widget paints.
    QImage image(w->size(), QImage::Format_RGB32);
    image.fill(background);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(TextCells, TheVerticalCellCentresItsLinesAndCutsTheLastOneThatFits)
{
    VerticalTextFieldCell cell(QStringLiteral("Projector"));
    cell.resize(200, 60);
    const QFontMetrics fm(cell.font());
    EXPECT_EQ(cell.shownTitleRect(), QRectF(0, (60 - fm.height()) / 2.0, 200, fm.height())) << "one line, centred";

    // Several lines, centred as a block.
    cell.setText(QStringLiteral("North\nSouth"));
    // Word wrap is off, yet the line break in the text still splits it.
    EXPECT_EQ(VerticalTextFieldCell::visibleLines(cell.text(), cell.font(), 200, 60, false), QStringList({"North", "South"}));
    // The last line adds only its height, not a full line spacing, as no line follows it.
    EXPECT_DOUBLE_EQ(cell.shownTitleRect().height(), fm.lineSpacing() + fm.height());
    EXPECT_DOUBLE_EQ(cell.shownTitleRect().center().y(), 30);

    // A wrapped text taller than the cell: the rectangle is the cell's own, the lines that fit are
    // drawn and the last of them ends in an ellipsis.
    const QString long_ = QStringLiteral("Conference Room West Wing Projector 4711 on the second floor beside the stairs");
    cell.setWordWrap(true);
    cell.setText(long_);
    // Wide enough for "Conference Room" but not for the next word, and exactly two lines high, so
    // the wrapped text has to be cut on the second line.
    cell.resize(fm.horizontalAdvance(QStringLiteral("Conference Room")) + 4, fm.height() + fm.lineSpacing());
    const QStringList lines = VerticalTextFieldCell::visibleLines(long_, cell.font(), cell.width(), cell.height(), true);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Conference Room");
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
    // The ellipsis counts towards the width: the text before it is shortened until both fit.
    EXPECT_LE(fm.horizontalAdvance(lines[1]), cell.width());
    EXPECT_EQ(cell.shownTitleRect(), QRectF(cell.contentsRect())) << "taller than the cell: unchanged";
    EXPECT_LE(cell.minimumSizeHint().height(), fm.height()) << "never asks for the height of its whole text";

    // Lower than one line: one line is still drawn.
    EXPECT_EQ(VerticalTextFieldCell::visibleLines(long_, cell.font(), 60, 2, false).size(), 1);
    // The minimum of one line holds only for real text; an empty string has no lines at all.
    EXPECT_TRUE(VerticalTextFieldCell::visibleLines(QString(), cell.font(), 60, 60, false).isEmpty());
}

TEST(TextCells, TheVerticalCellIsWhiteOnlyInAnEmphasisedSelection)
{
    VerticalTextFieldCell cell(QStringLiteral("HHHH Projector"));
    QFont big = cell.font();
    // Large bold strokes have solid cores, so some pixels reach the full text colour instead of a
    // blend with the background.
    big.setPixelSize(24);
    big.setBold(true);
    cell.setFont(big);
    QPalette palette = cell.palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    cell.setPalette(palette);
    cell.resize(300, 57);
    // Far from both text colours by whiteAndColoured's measure, so the background is counted in
    // neither group.
    const QColor blue(0, 0, 160);

    struct Case {
        bool highlighted;
        VerticalTextFieldCell::BackgroundStyle style;
        bool white;
    };
    using Style = VerticalTextFieldCell::BackgroundStyle;
    // All four combinations of the two settings; only highlighted together with Emphasized expects
    // white.
    for (const Case& c : {Case{false, Style::Normal, false}, Case{false, Style::Emphasized, false},
                          Case{true, Style::Normal, false}, Case{true, Style::Emphasized, true}}) {
        SCOPED_TRACE(testing::Message() << "highlighted " << c.highlighted << " emphasised " << int(c.style));
        cell.setHighlighted(c.highlighted);
        cell.setBackgroundStyle(c.style);
        EXPECT_EQ(cell.shownColor(), c.white ? QColor(Qt::white) : QColor(Qt::red));
        // shownColor tells what the cell means to use, the pixel counts what it really paints.
        // Each row needs one colour present and the other absent.
        const auto [white, red] = whiteAndColoured(renderedOn(&cell, blue), Qt::red);
        EXPECT_EQ(white > 0, c.white) << white;
        EXPECT_EQ(red > 0, !c.white) << red;
    }
}

TEST(TextCells, TheEditableFieldCentresItsTextDrawsItsCaretAndBackgroundAndKeepsItsHeight)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // A second widget to hold the focus, so that the field can later be looked at without it.
    auto* other = new QPushButton(QStringLiteral("Other"));
    layout->addWidget(other);
    auto* field = new CustomTextFieldCell;
    field->setInsertionPointColor(QColor(200, 0, 0));
    field->setViewBackgroundColor(QColor(0, 0, 120));
    layout->addWidget(field);
    layout->addStretch();
    page.resize(300, 200);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // Taken once the first layout rounds have settled. If the centring margins fed back into the
    // size hint, the further rounds would make the field grow past this value.
    const int height = field->height();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(field->height(), height) << "the margins that centre the text do not make the field grow";

    // A taller field: its text rectangle is the adjusted one, centred.
    field->setFixedHeight(40);
    // Lets the layout apply the new height before the text rectangle is read.
    QApplication::processEvents();
    const QFontMetricsF fm(field->font());
    // The function takes the descender as a negative number, while QFontMetricsF::descent() is
    // positive, hence the minus sign.
    const QRectF adjusted = CustomTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(field->rect()), fm.ascent(), -fm.descent());
    // The cast loses nothing: the field's rectangle starts at 0 and the offset is already a whole
    // number.
    EXPECT_EQ(field->textRect().top(), int(adjusted.top()));
    EXPECT_EQ(field->textRect().center().y(), field->rect().center().y());

    EXPECT_EQ(pixel(field, 2, 2), QColor(0, 0, 120)) << "the background colour";
    // Keyboard focus only takes hold in the active window, so the page is activated before either
    // widget asks for it.
    page.activateWindow();
    other->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus(); }));
    // The second number counts pixels near the caret colour. The background is far from that
    // colour, so a caret alone can raise the count from zero.
    EXPECT_EQ(whiteAndColoured(field->grab().toImage(), QColor(200, 0, 0)).second, 0) << "no caret without focus";
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    EXPECT_GT(whiteAndColoured(field->grab().toImage(), QColor(200, 0, 0)).second, 0) << "the caret in its colour";
}

TEST(IgnoreMouseView, ShieldSwallowsClicksFollowsTheWindowSizeAndNeverStacks)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* button = new QPushButton(QStringLiteral("Press"));
    button->setMinimumHeight(200);
    layout->addWidget(button);
    window.setCentralWidget(content);
    window.resize(300, 240);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // The position is worked out at each call, since the button moves when the window is resized.
    // Clicking the native window lets Qt find the topmost widget there, which is how the shield
    // gets in the way.
    auto clickButton = [&] {
        const QPoint at = button->mapTo(&window, button->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    };

    setIgnoreWindowMouseEvent(&window, true);
    // The repeated call must reuse the shield already there rather than lay a second one over it.
    setIgnoreWindowMouseEvent(&window, true);
    EXPECT_EQ(window.findChildren<IgnoreMouseView*>().size(), 1);
    clickButton();
    EXPECT_EQ(clicked.count(), 0);

    window.resize(600, 500);
    // The layout follows the resize with a delay; the wait ends once the content has really grown.
    ASSERT_TRUE(test::waitUntil([&] { return content->width() > 500; }, 2000));
    IgnoreMouseView* shield = ignoreMouseShield(&window);
    ASSERT_NE(shield, nullptr);
    EXPECT_EQ(shield->geometry(), content->rect()) << "the shield follows the window's size";
    clickButton();
    EXPECT_EQ(clicked.count(), 0);

    // One call switches it off although it was switched on twice: the setting is a state, not a
    // count.
    setIgnoreWindowMouseEvent(&window, false);
    clickButton();
    // Just the last click arrives; the two the shield took are not delivered later.
    EXPECT_EQ(clicked.count(), 1);
}
