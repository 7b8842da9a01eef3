// The preview windows against the simulated receiver's command port on the test's in-memory network
// (the screen pulled across networks and the snapshots, whose simulated sources listen with Qt's
// sockets, in the test's own network namespace): the start and stop commands, the pictures of the receiver's screen, the first-frame
// watchdog on a fake clock, and the exact lines of clicks, drags, long presses, keys, typed text,
// toolbar buttons and pen strokes.
#include "ChannelFixture.h"
#include "base/NotificationNames.h"

#include "media/H264Decoder.h"
#include "model/QuorixGlobal.h"
#include "SimPatternEncoder.h"
#include "ui/preview/HostPreviewWindowController.h"
#include "ui/preview/ProcessPreviewContext.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolBar>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

// The four quadrants of the simulated receiver's test pattern in a grab of the picture, each within
// 8 per channel.
void expectQuadrants(const QImage& grab)
{
    // Fractions of the picture in the order top left, top right, bottom left, bottom right, which
    // has to match the order of kQuadrants. In a grab of 1280 by 720 the second one is the pixel
    // 960,180. The centres lie far from the borders, where scaling and video compression mix
    // neighbouring colours.
    const std::pair<double, double> centres[4] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    for (int q = 0; q < 4; ++q) {
        const QColor c = grab.pixelColor(int(centres[q].first * grab.width()), int(centres[q].second * grab.height()));
        const auto want = sim::SimPatternEncoder::kQuadrants[size_t(q)];
        EXPECT_NEAR(c.red(), want.r, 8) << "quadrant " << q;
        EXPECT_NEAR(c.green(), want.g, 8) << "quadrant " << q;
        EXPECT_NEAR(c.blue(), want.b, 8) << "quadrant " << q;
    }
}

// Mouse events as the window system delivers them (QTest takes the point 0,0 for "the centre").
void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    // Qt reports the buttons that are down after the event, so a release of the single button
    // carries none while a press includes it.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button == Qt::NoButton && type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // The event is handled before this call returns, so a test can check the window's state on the
    // next line.
    QCoreApplication::sendEvent(w, &event);
}
void press(QWidget* w, Qt::MouseButton b, QPoint p) { mouse(w, QEvent::MouseButtonPress, b, p); }
void release(QWidget* w, Qt::MouseButton b, QPoint p) { mouse(w, QEvent::MouseButtonRelease, b, p); }
// A move with the left button held.
void drag(QWidget* w, QPoint p)
{
    // A move is caused by no button, so the left one appears only in the set of held buttons; that
    // set is what makes the move a drag.
    QMouseEvent event(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

class PreviewWindowTest : public FakeNetworkChannelTest {
protected:
    void SetUp() override
    {
        FakeNetworkChannelTest::SetUp();
        // A fatal failure or a skip in the base's SetUp only returns from that function, so it has
        // to be checked here before the rest builds on a half-prepared fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        H264Decoder::Options options;
        // The interval is a function of the current device, so a test can change it through
        // setVarsenSafetyVer before it opens a window. Without a current device the default
        // applies.
        options.watchdogInterval = [] {
            const auto current = DataManage::sharedDataManage().curConnectDevice();
            return current && current->varsenSafetyVer() ? 6000ms : H264Decoder::kWatchdogInterval;
        };
        // The decoder and the windows run on the same fake clock, so timing.advance moves the
        // watchdog, the drag limit and the delayed release together.
        decoder = std::make_shared<H264Decoder>(options, timing.timing());
        QuorixGlobal::setH264Decoder(decoder);
        // These flags are global and would otherwise carry over from an earlier test; the policy
        // test, for one, switches the first of them on.
        QuorixGlobal::setIsSupportMasterCon(false);
        QuorixGlobal::setIsHostPreview(0);
        // Warnings are recorded by identifier instead of being shown, so no dialog can hold up a
        // test.
        HostPreviewWindowController::setWarningPresenter(
            [this](QWidget*, const QString&, const QString&, const QString& identifier) { warnings << identifier; });
        device = makeCurrent(false);
        device->setTvmirIsSream(true);
        connectCommandSocket();
    }
    void TearDown() override
    {
        // The window goes first, while the decoder and the command channel it uses still exist. If
        // it has already deleted itself the pointer is null, and deleting null does nothing.
        delete window.data();
        // The presenter captures this fixture, so it must be dropped before the fixture is
        // destroyed.
        HostPreviewWindowController::setWarningPresenter(nullptr);
        QuorixGlobal::setH264Decoder(nullptr);
        FakeNetworkChannelTest::TearDown();
    }

    // Everything received on the newest command connection so far, or nothing if there has been no
    // connection.
    QByteArray sent()
    {
        const auto& bytes = receiver.commands().connectionBytes();
        return bytes.empty() ? QByteArray() : bytes.back();
    }
    // Remembers a position in the received bytes instead of clearing them. The position belongs to
    // the newest connection, so it is only meaningful while that connection stays the newest.
    void mark() { mark_ = sent().size(); }
    QByteArray sentSinceMark() { return sent().mid(mark_); }
    // Waits until the bytes since the mark end with `expected`.
    bool expectSent(const QByteArray& expected)
    {
        // Only the end is compared, so other bytes may come before the expected ones, and the wait
        // stops at the first match. Where extra lines must be ruled out the tests compare the
        // result of quietSent instead.
        const bool ok = pump([&] { return sentSinceMark().endsWith(expected); }, 3000);
        if (!ok)
            ADD_FAILURE() << "sent: " << QString::fromUtf8(sentSinceMark()).replace(QLatin1String("\r\n"), QLatin1String("|")).toStdString();
        return ok;
    }
    // Lets the socket settle and reports whatever went out since the mark.
    QByteArray quietSent()
    {
        // The condition is never true, so the events run for the full 150 ms and give an unwanted
        // line time to arrive before the bytes are read.
        pump([] { return false; }, 150);
        return sentSinceMark();
    }

    // The mark is set before startPreview, so the start command counts as sent since the mark. The
    // window pointer is overwritten, which is why tests that open a second window delete the first
    // one beforehand.
    void open(bool portrait = false)
    {
        window = portrait ? new VerticalHostPreviewWindowController(context, timing.timing())
                           : new HostPreviewWindowController(context, timing.timing());
        window->show();
        mark();
        window->startPreview(kReceiverIp, 1);
    }
    // The receiver's screen arrives and the watchdog's next tick sees it.
    void stream(int frames = 8)
    {
        sim::SimPatternEncoder encoder({.width = 320, .height = 240, .fps = 30, .keyint = 30});
        ASSERT_TRUE(encoder.isValid());
        const QByteArray config = encoder.configuration();
        // The stream's configuration goes in first, passed with 0, and the pictures follow with 1,
        // because an H.264 decoder cannot decode pictures before it has their parameters.
        decoder->decodeFrameData(reinterpret_cast<const uint8_t*>(config.constData()), int32_t(config.size()), 0,
                                 kReceiverIp.toStdString());
        for (int i = 0; i < frames; ++i) {
            const QByteArray frame = encoder.nextFrame();
            decoder->decodeFrameData(reinterpret_cast<const uint8_t*>(frame.constData()), int32_t(frame.size()), 1,
                                     kReceiverIp.toStdString());
        }
        settle();
    }
    // Pictures alone do not allow control; the watchdog's tick has to notice them. The clock is
    // therefore moved by one ordinary interval of 4000 ms after the frames, and only then is
    // isAllowControl expected to be true.
    void firstFrame()
    {
        stream();
        timing.advance(4000ms);
        settle();
        ASSERT_TRUE(window->controller().isAllowControl());
    }
    QWidget* content() { return window->contentView(); }
    // Turns fractions into a pixel, with 1.0 being the last pixel inside the view. The result is
    // cut to whole pixels: in a view 1280 wide, 0.5 gives 639 and not 640. Tests that expect round
    // receiver coordinates therefore compute their points from width() and height() directly.
    QPoint at(double fx, double fy)
    {
        return {int(fx * (content()->width() - 1)), int(fy * (content()->height() - 1))};
    }

    std::shared_ptr<H264Decoder> decoder;
    const std::shared_ptr<PreviewContext> context = std::make_shared<ProcessPreviewContext>();
    std::shared_ptr<Device> device;
    // Closing can delete the window, and this pointer then becomes null, so tests check isNull
    // before they ask for visibility.
    QPointer<HostPreviewWindowController> window;
    QStringList warnings;
    qsizetype mark_ = 0;
};

TEST_F(PreviewWindowTest, StreamsTheReceiversScreenAndStopsItWhenClosed)
{
    NotificationLog notices({"ifpWindowWillClose"});
    open();
    EXPECT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
    EXPECT_EQ(QuorixGlobal::getIsHostPreview(), 1);
    EXPECT_TRUE(window->loadingTipTextField()->isVisible());
    // The controller receives the decoder's pictures as its delegate. Closing the window has to
    // undo this, or the decoder would keep a pointer to a controller that goes away with its
    // window.
    EXPECT_EQ(decoder->delegate(), &window->controller());

    stream();
    EXPECT_GT(window->picturesShown(), 0);
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());
    // The four quadrants of the receiver's test pattern, stretched over the content view.
    expectQuadrants(content()->grab().toImage());

    mark();
    window->close();
    EXPECT_TRUE(expectSent("TVMirrorStop\r\n0\r\n\r\n"));
    EXPECT_FALSE(decoder->isDetectingFirstFrame()) << "the watchdog stops with the window";
    EXPECT_EQ(decoder->delegate(), nullptr);
    // The session outlives the close for a moment. The clock is moved by 100 ms and then by 200
    // ms, and the release is checked only after those 300 ms together.
    EXPECT_TRUE(decoder->hasSession());
    timing.advance(100ms);
    settle();
    // The notice comes within the first 100 ms, before the release, and exactly once.
    EXPECT_EQ(notices.count("ifpWindowWillClose"), 1);
    timing.advance(200ms);
    settle();
    EXPECT_FALSE(decoder->hasSession()) << "the decoder is released 0.3 s after the close";
}

TEST_F(PreviewWindowTest, ClicksDragsAndLongPressesSendTouchLinesOnlyAfterTheFirstFrame)
{
    open();
    ASSERT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
    mark();
    // A press, a release and a toolbar button are all tried while control is not yet allowed, and
    // none of them may leave a line.
    press(content(), Qt::LeftButton, at(0.5, 0.5));
    release(content(), Qt::LeftButton, at(0.5, 0.5));
    window->btnTVHome()->trigger();
    EXPECT_EQ(quietSent(), QByteArray()) << "nothing before the first frame";

    firstFrame();
    mark();
    // The second line of a touch message tells the kind of event: 0 for a press, 2 for a move and
    // 1 for a release.
    press(content(), Qt::LeftButton, QPoint(0, 0));
    EXPECT_TRUE(expectSent("MIRRORTOUCHEVENT\r\n0\r\n{0,0}\r\n"));
    // A drag: one move goes out, a second within 15 ms does not, the next one later does.
    mark();
    drag(content(), at(0.5, 0.5));
    drag(content(), at(0.25, 0.5));
    // The clock stood still between the first two moves, so the second was dropped. After 16 ms
    // the 15 ms limit has passed and the next move is sent.
    timing.advance(16ms);
    drag(content(), QPoint(content()->width() / 4, content()->height() / 4));
    // The exact comparison proves that the middle move was dropped and not merely delayed. The
    // first point goes through touchPoint because at() has cut it to a whole pixel; the last one
    // is a quarter of the 1280 by 720 space, which gives 320 and 180 whatever the window's size.
    EXPECT_EQ(quietSent(), HostPreviewController::touchLine(2, HostPreviewController::touchPoint(
                                                                   at(0.5, 0.5), content()->width(), content()->height()))
                               + QByteArray("MIRRORTOUCHEVENT\r\n2\r\n{320,180}\r\n"));
    mark();
    // The point lies one pixel beyond the last one in the view and maps to the far corner of the
    // receiver's space.
    release(content(), Qt::LeftButton, QPoint(content()->width(), content()->height()));
    EXPECT_TRUE(expectSent("MIRRORTOUCHEVENT\r\n1\r\n{1280,720}\r\n"));

    mark();
    press(content(), Qt::RightButton, QPoint(content()->width() / 2, content()->height() / 2));
    EXPECT_EQ(quietSent(), QByteArray()) << "the right button's press sends nothing";
    // The long press is sent as a whole on the release: the switch line and the position go out
    // together, here with the middle of 1280 by 720.
    release(content(), Qt::RightButton, QPoint(content()->width() / 2, content()->height() / 2));
    EXPECT_TRUE(expectSent("SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{640,360}\r\n"));
}

TEST_F(PreviewWindowTest, DuringADragKeyEquivalentsAreConsumedAndMovesFollowThePointerOnlyOverThePicture)
{
    open();
    firstFrame();
    int fired = 0;
    auto* shortcut = new QAction(window);
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    window->addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, [&] { ++fired; });
    QWidget* field = window->input_touch_textField();
    // What the shortcut system asks the focused widget before a key with Ctrl goes anywhere.
    auto overridden = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, QStringLiteral("w"));
        // A new event starts out as accepted. Ignoring it first makes isAccepted tell whether the
        // field claimed the key, and a claimed key does not trigger a shortcut.
        event.ignore();
        QCoreApplication::sendEvent(field, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(overridden(Qt::Key_W, Qt::ControlModifier)) << "no drag: the shortcut may fire";

    mark();
    // The press marks the picture as being manipulated, and the field claims key combinations
    // until the release below ends that state.
    press(content(), Qt::LeftButton, at(0.5, 0.5));
    ASSERT_TRUE(window->controller().isBeingManipulated());
    EXPECT_TRUE(overridden(Qt::Key_W, Qt::ControlModifier)) << "the shortcut is held off";
    EXPECT_TRUE(overridden(Qt::Key_V, Qt::MetaModifier));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); // a paste would send the clipboard as text
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    release(content(), Qt::LeftButton, at(0.5, 0.5));
    const auto point = HostPreviewController::touchPoint(at(0.5, 0.5), content()->width(), content()->height());
    // The press and release lines must be the only bytes, so anything sent by the two key
    // combinations between them would break the comparison.
    EXPECT_EQ(quietSent(), HostPreviewController::touchLine(0, point) + HostPreviewController::touchLine(1, point))
        << "neither the paste nor the key reached the receiver";
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(overridden(Qt::Key_W, Qt::ControlModifier)) << "after the drag, shortcuts work again";

    // Moves without a button are tracked only while the pointer is over the picture.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), content()->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(content(), &enter);
    EXPECT_TRUE(content()->hasMouseTracking());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(content(), &leave);
    EXPECT_FALSE(content()->hasMouseTracking());
    // A click while the pointer is over no window of this one turns the tracking off as well.
    QCoreApplication::sendEvent(content(), &enter);
    test::ChannelLog log;
    // The cursor itself is moved away while the click event still points to the middle of the
    // picture, so tracking is switched off because of the cursor's place and not the event's.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(500, 500));
    press(content(), Qt::LeftButton, at(0.5, 0.5));
    release(content(), Qt::LeftButton, at(0.5, 0.5));
    EXPECT_FALSE(content()->hasMouseTracking());
    EXPECT_GE(log.count(QStringLiteral("mouse outside")), 1);
}

TEST_F(PreviewWindowTest, KeysAndTypedTextReachTheReceiverBeforeTheFirstFrame)
{
    ChannelLog log;
    open();
    ASSERT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
    TextFieldInput* input = window->input_touch_textField();
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Return, "KEYEVENT\r\n66\r\n\r\n"},
        {Qt::Key_Backspace, "KEYEVENT\r\n67\r\n\r\n"},
        {Qt::Key_Delete, "KEYEVENT\r\n112\r\n\r\n"},
    };
    for (const auto& [key, line] : keys) {
        mark();
        // Only the release is sent, which shows that these three keys go out when they are let go.
        QTest::keyRelease(input, key);
        EXPECT_TRUE(expectSent(line)) << line;
    }
    mark();
    QTest::keyRelease(input, Qt::Key_A);
    EXPECT_EQ(quietSent(), QByteArray()) << "other keys go out as typed text only";

    // The number before the text counts characters, not bytes: "é" is two bytes in UTF-8 but
    // counts as 1. Line breaks are taken out before counting, since they separate the fields of a
    // message, so "se", a break and "cret" count as 6.
    const std::pair<QString, QByteArray> texts[] = {
        {QStringLiteral("a"), "CONTENT\r\n1\r\n1 a\r\n\r\n"},
        {QStringLiteral("é"), "CONTENT\r\n1\r\n1 \xc3\xa9\r\n\r\n"},
        {QStringLiteral("se\r\ncret"), "CONTENT\r\n1\r\n6 secret\r\n\r\n"},
    };
    for (const auto& [text, line] : texts) {
        mark();
        input->insert(text);
        EXPECT_TRUE(expectSent(line)) << line.toStdString();
        // The field only passes text on; it is emptied after each insertion so that the next
        // message does not repeat the previous one.
        EXPECT_TRUE(input->text().isEmpty());
    }
    mark();
    input->insert(QStringLiteral("\r\n"));
    EXPECT_EQ(quietSent(), QByteArray()) << "nothing is left to send";
    // What the user types must not end up in the log. The second half is looked for separately
    // because the inserted text was split by a line break.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("secret")) || line.contains(QLatin1String("cret"))) << line.toStdString();
}

TEST_F(PreviewWindowTest, TheModeratorsPreviewPolicyGatesTheToolbarButtons)
{
    open();
    firstFrame();
    // The mirror model limits the buttons only with this flag on. SetUp clears it, so the other
    // tests are not subject to the policy.
    QuorixGlobal::setIsSupportMasterCon(true);
    struct Row {
        int mirrorModel;
        QAction* (HostPreviewWindowController::*button)() const;
        QByteArray line;       // what goes out, or empty
        const char* warning;   // the warning's identifier, or null
    };
    // Models 1 and 3 let the buttons through, 2 refuses each of them with a warning of its own,
    // and 7 refuses without a word.
    const Row rows[] = {
        {1, &HostPreviewWindowController::btnTVBack, "KEYEVENT\r\n4\r\n\r\n", nullptr},
        {3, &HostPreviewWindowController::btnTVHome, "KEYEVENT\r\n3\r\n\r\n", nullptr},
        {1, &HostPreviewWindowController::btnTVDelete, "CLEAR\r\ntrue\r\n\r\n", nullptr},
        {2, &HostPreviewWindowController::btnTVBack, {}, "TVBack_forbid"},
        {2, &HostPreviewWindowController::btnTVHome, {}, "TVHome_forbid"},
        {2, &HostPreviewWindowController::btnTVPen, {}, "TVPen_forbid"},
        {2, &HostPreviewWindowController::btnTVDelete, {}, "TVDelete_forbid"},
        {7, &HostPreviewWindowController::btnTVHome, {}, nullptr},
    };
    for (const Row& row : rows) {
        // The model is changed while the window stays open, so it has to be read at each click of
        // a button and not once at the start.
        device->setMirrorModel(row.mirrorModel);
        warnings.clear();
        mark();
        (window->*row.button)()->trigger();
        if (!row.line.isEmpty())
            EXPECT_TRUE(expectSent(row.line)) << row.line.toStdString();
        else
            EXPECT_EQ(quietSent(), QByteArray()) << row.mirrorModel;
        EXPECT_EQ(warnings, row.warning ? QStringList{QLatin1String(row.warning)} : QStringList{}) << row.mirrorModel;
    }
    // Clicks still go out in view-only mode; preview forbidden closes the window.
    device->setMirrorModel(2);
    mark();
    press(content(), Qt::LeftButton, QPoint(0, 0));
    EXPECT_TRUE(expectSent("MIRRORTOUCHEVENT\r\n0\r\n{0,0}\r\n"));
    // The change of model alone is not what the test relies on: the window is expected to be gone
    // after the next button is triggered.
    device->setMirrorModel(0);
    window->btnTVHome()->trigger();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}

TEST_F(PreviewWindowTest, ThePenDrawsOnTheReceiverInItsOwnSpace)
{
    open();
    firstFrame();
    mark();
    window->btnTVPen()->trigger();
    EXPECT_TRUE(expectSent("DRAW\r\n1\r\n\r\n"));
    drawView* pen = window->annotationView();
    ASSERT_TRUE(pen->isVisible());
    // A fixed size makes the expected numbers exact: 1280 / 960 and 720 / 540 are both 4/3, so the
    // press at 480,270 becomes 640,360. The scale comes from the annotation view's own size, not
    // from the content view's.
    pen->resize(960, 540);

    mark();
    press(pen, Qt::LeftButton, QPoint(480, 270));
    // The pen's style goes out ahead of the first point, so the receiver knows it before the
    // stroke begins.
    EXPECT_TRUE(expectSent("PEN_STYLE\r\n-65536\r\n3\r\n\r\nPAINT_MSG\r\n0 640.000000 360.000000\r\n\r\n"));
    mark();
    // The move and the release land on the same corner and still give a line each, 2 for the move
    // and 1 for the end of the stroke.
    drag(pen, QPoint(960, 540));
    release(pen, Qt::LeftButton, QPoint(960, 540));
    EXPECT_TRUE(expectSent("PAINT_MSG\r\n2 1280.000000 720.000000\r\n\r\nPAINT_MSG\r\n1 1280.000000 720.000000\r\n\r\n"));
    EXPECT_EQ(pen->lines().size(), 1u);
    timing.advance(3000ms);
    settle();
    EXPECT_TRUE(pen->lines().empty()) << "local strokes go 3.0 s after the mouse-up";

    // The moderator turns the preview view-only: annotation ends with a warning.
    mark();
    // The notification alone ends the annotation; no button is pressed. The receiver is told to
    // leave drawing mode as well, so both sides stop together.
    NotificationCenter::defaultCenter().post(notification::mirrorModeBecomeOnlyView);
    EXPECT_TRUE(expectSent("DRAW\r\n0\r\n\r\n"));
    EXPECT_FALSE(pen->isVisible());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("TVPen_forbid")});
}

TEST_F(PreviewWindowTest, TheWatchdogAsksAgainAndGivesUp)
{
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "protected receiver" : "ordinary receiver");
        // Set before the window opens, because the watchdog's interval function reads it from the
        // current device.
        device->setVarsenSafetyVer(safe);
        open();
        ASSERT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
        const auto tick = safe ? 6000ms : 4000ms;
        // No picture is ever delivered here. On the first two ticks an ordinary receiver is asked
        // to start again, while a protected one is left alone and only waited for. Giving up thus
        // takes 12 s for the first and 18 s for the second.
        for (int i = 1; i <= 2; ++i) {
            mark();
            timing.advance(tick);
            settle();
            if (safe)
                EXPECT_EQ(quietSent(), QByteArray());
            else
                EXPECT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
            EXPECT_TRUE(window && window->isVisible());
        }
        mark();
        timing.advance(tick);
        settle();
        EXPECT_TRUE(window.isNull() || !window->isVisible()) << "the third tick closes the window";
        EXPECT_TRUE(expectSent("TVMirrorStop\r\n0\r\n\r\n"));
        // Giving up is silent, unlike the abnormal end, which closes the window with a warning.
        EXPECT_TRUE(warnings.isEmpty());
        // The next round opens a new window, so one that was closed but not yet deleted is removed
        // here.
        delete window.data();
    }
}

TEST_F(PreviewWindowTest, AnAbnormalEndClosesTheWindowWithAWarning)
{
    open();
    decoder->exitPreviewForAbnormalBySelf();
    settle();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("IfpForbid_forbid")});
}

TEST_F(PreviewWindowTest, TheBackButtonIsLeftOutForWindowsReceiversAndThePortraitWindowIsNineBySixteen)
{
    // The server type is set before each window is opened, and the second window is a new one, so
    // each toolbar is checked for its own type.
    device->setServerType(1);
    open();
    EXPECT_FALSE(window->toolbar()->actions().contains(window->btnTVBack()));
    delete window.data();
    device->setServerType(0);
    open(true);
    EXPECT_EQ(window->toolbar()->actions().indexOf(window->btnTVBack()), 2);
    EXPECT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));

    // The width is nine sixteenths of the height, cut to a whole pixel: 1072 gives 603, 1048 gives
    // 589.5 and so 589, and 871 gives 489.9 and so 489.
    EXPECT_EQ(VerticalHostPreviewWindowController::portraitSize(1080, 0), QSize(603, 1072));
    EXPECT_EQ(VerticalHostPreviewWindowController::portraitSize(1080, 24), QSize(589, 1048));
    EXPECT_EQ(VerticalHostPreviewWindowController::portraitSize(900, 25), QSize(489, 871));
    for (QAction* item : window->toolbar()->actions()) {
        EXPECT_FALSE(item->toolTip().isEmpty()) << item->objectName().toStdString();
        // This stops the test for an item without a widget, since the next line dereferences it.
        ASSERT_NE(window->toolbar()->widgetForAction(item), nullptr);
        EXPECT_FALSE(window->toolbar()->widgetForAction(item)->accessibleName().isEmpty());
    }
}

} // namespace
} // namespace quorix::test

namespace quorix::test {
namespace {

TEST_F(PreviewWindowTest, PicksTheSourceByTheReceiversMode)
{
    // Across networks the landscape window pulls the stream itself; the portrait window never does.
    device->setIsCrossNetworkMode(true);
    open();
    // The start command differs for the pulled stream, but the stop command on closing is the same
    // for both ways.
    EXPECT_TRUE(expectSent("TVMirrorStartV2\r\n0\r\n\r\n"));
    EXPECT_TRUE(window->controller().hasReverseCast());
    mark();
    window->close();
    EXPECT_TRUE(expectSent("TVMirrorStop\r\n0\r\n\r\n"));
    delete window.data();

    // The device is still in cross-network mode, so the ordinary start command comes from the
    // choice of the portrait window alone.
    open(true);
    EXPECT_TRUE(expectSent("TVMirrorStart\r\n0\r\n\r\n"));
    EXPECT_FALSE(window->controller().hasReverseCast());
    mark();
    window->close();
    EXPECT_TRUE(expectSent("TVMirrorStop\r\n0\r\n\r\n"));
    delete window.data();

    // A receiver that does not stream is shown from snapshots, without a start command.
    device->setIsCrossNetworkMode(false);
    device->setTvmirIsSream(false);
    open();
    EXPECT_TRUE(window->controller().hasSnapshotPoller());
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());
    // Waiting the full time and finding no bytes shows that the snapshot way leaves the command
    // channel alone. The loading tip is hidden from the start here, not only with the first
    // picture.
    EXPECT_EQ(quietSent(), QByteArray());
}

} // namespace
} // namespace quorix::test

#include "SimPreviewSources.h"

namespace quorix::test {
namespace {

// The simulator's screen and snapshot sources are Qt sockets on real ports.
class PreviewSourcesTest : public PreviewWindowTest {
protected:
    // This belongs in the constructor because googletest runs it before SetUp, where the base
    // fixture is prepared and the command socket is connected.
    PreviewSourcesTest() { useRealPorts(); }
};

TEST_F(PreviewSourcesTest, AcrossNetworksThePreviewPullsTheReceiversScreenFromItsPort)
{
    sim::SimReverseCastSource source;
    // The source has to listen before the window opens, because the preview connects to it from
    // its own side.
    ASSERT_TRUE(source.listen(QHostAddress(kReceiverIp)));
    device->setIsCrossNetworkMode(true);
    open();
    EXPECT_TRUE(expectSent("TVMirrorStartV2\r\n0\r\n\r\n"));
    // These pictures come over a real socket and not from stream(), so the test waits in real
    // time, for up to 8 s.
    ASSERT_TRUE(pump([&] { return window->picturesShown() >= 3; }, 8000));
    expectQuadrants(content()->grab().toImage());
    window->close();
    EXPECT_TRUE(pump([&] { return source.connections() == 1 && !window; }, 3000) || source.connections() == 1);
}

TEST_F(PreviewSourcesTest, AReceiverThatDoesNotStreamIsPreviewedFromSnapshots)
{
    sim::SimSnapshotServer server;
    ASSERT_TRUE(server.listen(QHostAddress(kReceiverIp)));
    device->setTvmirIsSream(false);
    open();
    // The first request is made on opening, without any movement of the fake clock.
    ASSERT_TRUE(pump([&] { return server.requests() == 1; }));
    // Later requests depend on the fake clock while the answers travel over real sockets. Each
    // round therefore moves the clock by 200 ms and then gives the picture up to a second to
    // arrive, ending early once one is shown.
    for (int i = 0; i < 3 && window->picturesShown() == 0; ++i) {
        timing.advance(200ms);
        pump([&] { return window->picturesShown() > 0; }, 1000);
    }
    ASSERT_GT(window->picturesShown(), 0);
    EXPECT_GE(server.requests(), 2);
    expectQuadrants(content()->grab().toImage());
}

} // namespace
} // namespace quorix::test
