// The preview of the receiver's screen without its window: its states, and what it sends and shows,
// through a fake view and a fake context (no widgets, no sockets, the fake clock).
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "media/H264Decoder.h"
#include "model/Device.h"
#include "platform/testing/FakeTiming.h"
#include "preview/HostPreviewController.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorix {
namespace {

using namespace std::chrono_literals;
using State = HostPreviewController::State;
using Event = HostPreviewController::Event;

// Counts what the controller asks of its view, or keeps the last value, so a test can tell that
// something was shown without holding the picture itself.
class RecordingView final : public HostPreviewView {
public:
    void showPicture(const DecodedPicture&) override { ++pictures; }
    void showSnapshot(const QByteArray&) override { ++snapshots; }
    void setLoadingTipVisible(bool visible) override { loadingTip = visible; }
    void setAnnotationShown(bool shown) override { annotation = shown; }
    void setVideoLayerShown(bool shown) override { videoLayer = shown; }
    void showWarning(const QString&, const QString&, const QString& identifier) override { warnings << identifier; }
    void closeWindow() override { ++closes; }

    int pictures = 0, snapshots = 0, closes = 0;
    bool loadingTip = false, annotation = false, videoLayer = false;
    QStringList warnings;
};

// Every command as one text line, in order.
class RecordingCommands final : public PreviewCommands {
public:
    void startMirror(bool across) override { sent << (across ? "start across" : "start"); }
    void stopMirror() override { sent << "stop"; }
    void sendKey(int64_t code) override { sent << QStringLiteral("key %1").arg(code); }
    void typeText(const QString& text) override { sent << "type " + text; }
    void setAnnotation(bool on) override { sent << (on ? "pen on" : "pen off"); }
    void setAnnotationColor(int32_t color, int32_t size) override { sent << QStringLiteral("pen %1 %2").arg(color).arg(size); }
    void annotationTouch(int32_t action, float x, float y) override { sent << QStringLiteral("stroke %1 %2,%3").arg(action).arg(x).arg(y); }
    void clearAnnotation() override { sent << "clear"; }
    // CR LF becomes a bar, so a protocol line shows where its breaks were and still fits one
    // entry.
    void sendLine(const QByteArray& line) override { sent << QString::fromUtf8(line).replace(QLatin1String("\r\n"), QLatin1String("|")); }

    QStringList sent;
};

// Holds the values the controller reads and catches those it writes. Tests change the public
// fields directly, before windowDidLoad where a value decides which state is entered.
class FakePreviewContext final : public PreviewContext {
public:
    std::shared_ptr<Device> currentReceiver() const override { return receiver; }
    std::shared_ptr<H264Decoder> decoder() const override { return decoder_; }
    bool supportsMasterControl() const override { return masterControl; }
    void setHostPreview(int64_t type) override { hostPreview = type; }
    void setPlayHostPreviewAudio(bool play) override { playAudio = play; }
    void setLastStopMirrorTime(int64_t ms) override { lastStopMs = ms; }
    PreviewCommands& commands() override { return recorded; }
    NotificationCenter& notifications() override { return center; }

    std::shared_ptr<Device> receiver = std::make_shared<Device>();
    std::shared_ptr<H264Decoder> decoder_;
    bool masterControl = false;
    int64_t hostPreview = 0;
    // Starts as true so that a test can see the preview turn it off.
    bool playAudio = true;
    // -1 stands for no stop recorded yet; closing the window replaces it with a time from the
    // clock.
    int64_t lastStopMs = -1;
    RecordingCommands recorded;
    NotificationCenter center;
};

// nextState is called without a controller, so the table tests the rules alone. An event that
// means nothing in a state gives that same state back: a first frame while Opening stays Opening,
// and Closed stays Closed on both events tried on it.
TEST(PreviewStates, EachEventMovesOnlyWhereItMeansSomething)
{
    const struct {
        State from;
        Event event;
        State to;
    } cases[] = {
        {State::Opening, Event::LoadedWithDecoder, State::Watching},
        {State::Opening, Event::LoadedWithoutDecoder, State::Viewing},
        {State::Opening, Event::FirstFrame, State::Opening},
        {State::Watching, Event::FirstFrame, State::Live},
        {State::Watching, Event::LoadedWithoutDecoder, State::Watching},
        {State::Live, Event::FirstFrame, State::Live},
        {State::Live, Event::LoadedWithDecoder, State::Live},
        {State::Viewing, Event::FirstFrame, State::Viewing},
        {State::Opening, Event::Closing, State::Closed},
        {State::Watching, Event::Closing, State::Closed},
        {State::Live, Event::Closing, State::Closed},
        {State::Viewing, Event::Closing, State::Closed},
        {State::Closed, Event::LoadedWithDecoder, State::Closed},
        {State::Closed, Event::FirstFrame, State::Closed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostPreviewController::nextState(c.from, c.event), c.to)
            << HostPreviewController::stateName(c.from) << " on event " << int(c.event);
}

// Gives each test the fakes, with a decoder and a receiver that streams unless the test says
// otherwise. The controller is declared after the timing, the view and the context, so it is
// destroyed before them and can still use them while it goes.
class PreviewControllerTest : public ::testing::Test {
protected:
    PreviewControllerTest()
    {
        // The decoder runs on the same fake clock as the controller, so one advance moves both.
        context->decoder_ = std::make_shared<H264Decoder>(H264Decoder::Options {}, timing.timing());
        context->receiver->setTvmirIsSream(true);
        // The count lives in the fixture and not in the controller, so a notice that comes after
        // the controller is gone is still seen.
        context->center.addObserver(notification::ifpWindowWillClose, this, [this](const Notification&) { ++closeNotices; });
    }
    // Builds the controller late, so a test can change the receiver or hand in sources first. A
    // second call would destroy the first controller and leave earlier references to it dangling.
    HostPreviewController& make(HostPreviewController::Sources sources = {})
    {
        controller = std::make_unique<HostPreviewController>(view, false, context, std::move(sources), timing.timing());
        return *controller;
    }
    QStringList& sent() { return context->recorded.sent; }

    test::FakeTiming timing;
    RecordingView view;
    std::shared_ptr<FakePreviewContext> context = std::make_shared<FakePreviewContext>();
    std::unique_ptr<HostPreviewController> controller;
    int closeNotices = 0;
};

// A streaming receiver: the decoder reports to the preview from the start; nothing drives the
// receiver before the first frame; closing stops the stream, releases the decoder and tells the
// session a moment later, on the preview's own clock and notification centre.
TEST_F(PreviewControllerTest, AStreamIsWatchedThenLiveThenClosedWithItsCommands)
{
    HostPreviewController& preview = make();
    preview.windowDidLoad();
    EXPECT_EQ(preview.state(), State::Watching);
    EXPECT_TRUE(view.videoLayer && view.loadingTip);
    EXPECT_EQ(context->decoder_->delegate(), &preview);
    EXPECT_TRUE(context->decoder_->isDetectingFirstFrame());
    EXPECT_FALSE(context->playAudio);

    preview.startPreview(QStringLiteral("10.0.0.9"), 2);
    EXPECT_EQ(context->hostPreview, 2);
    // Still Watching here: both inputs are dropped, not queued, as the list after the first frame
    // shows.
    preview.mouseDown({480, 270}, 960, 540);
    preview.toolbarAction(HostPreviewController::ToolbarAction::Home);
    EXPECT_EQ(sent(), QStringList {"start"}) << "nothing is driven before the first frame";

    // Result 1 repeats the start command, which is the second "start" in the list below; result 0
    // counts as the first frame and moves Watching to Live.
    preview.detectFirstFrameResult(1); // no frame yet: asked again
    preview.detectFirstFrameResult(0);
    EXPECT_EQ(preview.state(), State::Live);
    // View positions are scaled to a space of 1280 by 720: 480 of 960 becomes 640 and 270 of 540
    // becomes 360. The far corner, 960 and 540, gives the full 1280 and 720.
    preview.mouseDown({480, 270}, 960, 540);
    preview.mouseUp({960, 540}, 960, 540);
    preview.toolbarAction(HostPreviewController::ToolbarAction::Home);
    preview.toolbarAction(HostPreviewController::ToolbarAction::Pen);
    // The line break is taken out before the text is sent, so a and b arrive as one piece.
    preview.controlTextDidChange(QStringLiteral("a\r\nb"));
    EXPECT_EQ(sent(), (QStringList {"start", "start", "MIRRORTOUCHEVENT|0|{640,360}|", "MIRRORTOUCHEVENT|1|{1280,720}|",
                                    "key 3", "pen on", "type ab"}));
    EXPECT_TRUE(view.annotation);

    // Emptied so that the list holds just what closing sends.
    sent().clear();
    timing.clock().advance(5s); // (the clock alone: the first-frame watchdog would ask again)
    preview.windowWillClose();
    EXPECT_EQ(preview.state(), State::Closed);
    EXPECT_EQ(sent(), (QStringList {"stop", "pen off"}));
    // The stop time is in milliseconds since 1970 and comes from the fake clock, which stands
    // still during the close, so the two match exactly.
    EXPECT_EQ(context->lastStopMs, int64_t(timing.clock().secondsSince1970() * 1000.0));
    EXPECT_EQ(context->decoder_->delegate(), nullptr);
    EXPECT_FALSE(context->decoder_->isDetectingFirstFrame());
    EXPECT_FALSE(view.videoLayer);

    // A delivery may still come in after the close; the snapshot must not be shown then.
    preview.h264Decoder(DecodedPicture {});
    preview.onImageCaptured(QByteArray("jpeg"));
    preview.windowWillClose();
    EXPECT_EQ(view.snapshots, 0);
    EXPECT_EQ(sent().size(), 2) << "a second close sends nothing";

    // The notice is due 100 ms after the close: none at 99 ms, one at 100. The controller is
    // destroyed in between, so the pending notice must not depend on it being alive.
    timing.advance(99ms);
    EXPECT_EQ(closeNotices, 0);
    controller.reset(); // the window is gone; its notice still comes
    timing.advance(1ms);
    EXPECT_EQ(closeNotices, 1);
}

// A receiver that does not stream is previewed from snapshots: pictures only, nothing driven, and
// the poller ends with the window.
TEST_F(PreviewControllerTest, SnapshotsAreViewedWithoutControlAndTheirPollerEndsWithTheWindow)
{
    // Counts up on start and down on stop through a reference, so the test can read the balance
    // even after the poller itself is gone: 1 while polling, 0 once each start has had its stop.
    struct Poller final : SnapshotPoller {
        explicit Poller(int& running) : running(running) {}
        void start() override { ++running; }
        void stop() override { --running; }
        int& running;
    };
    int running = 0;
    QString polled;
    std::function<void(const QByteArray&)> deliver;
    HostPreviewController::Sources sources;
    sources.makeSnapshotPoller = [&](const QString& ip, std::function<void(const QByteArray&)> onImage) {
        polled = ip;
        // Keeping the callback lets the test play the poller and deliver an image when it wants.
        deliver = std::move(onImage);
        return std::make_unique<Poller>(running);
    };
    // Must come before windowDidLoad, which goes to Viewing because of this flag although the
    // context does have a decoder.
    context->receiver->setTvmirIsSream(false);
    HostPreviewController& preview = make(std::move(sources));
    preview.windowDidLoad();
    EXPECT_EQ(preview.state(), State::Viewing);
    EXPECT_EQ(context->decoder_->delegate(), nullptr);

    preview.startPreview(QStringLiteral("10.0.0.9"), 1);
    // The poller is made with the address given to startPreview and is already started when that
    // call returns.
    EXPECT_EQ(polled, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(running, 1);
    deliver(QByteArray("jpeg"));
    EXPECT_EQ(view.snapshots, 1);
    // None of these may have an effect in Viewing: a first-frame result does not make it Live, and
    // neither the touch nor the toolbar key is sent.
    preview.detectFirstFrameResult(0);
    preview.mouseDown({10, 10}, 960, 540);
    preview.toolbarAction(HostPreviewController::ToolbarAction::Back);
    EXPECT_EQ(preview.state(), State::Viewing);
    EXPECT_TRUE(sent().isEmpty());

    preview.windowWillClose();
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(sent().isEmpty()) << "no stream to stop";
}

} // namespace
} // namespace quorix
