/*
 * Runs one preview window, showing the receiver's screen either as decoded video or as polled
 * snapshots. windowDidLoad attaches to the decoder when there is a stream to watch, startPreview
 * starts the mirror or the poller, and pictures then arrive through the decoder's delegate calls
 * or onImageCaptured. Events move state_ through nextState, and mouse and toolbar input passes
 * only in Live, which the first frame brings. windowWillClose detaches from the decoder, stops the
 * sources and leaves two delayed tasks that do not touch the controller. The decoder belongs to
 * the shared context, so its delegate is compared with this controller before it is cleared.
 */
#include "preview/HostPreviewController.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/Device.h"
#include "preview/ImageLoader.h"
#include "preview/QXReverseCastServer.h"

#include <cmath>

namespace quorix {

// The decoder is asked for when a pull is made, not when the sources are, so each pull gets the
// one the context has at that time.
HostPreviewController::Sources HostPreviewController::realSources(std::shared_ptr<PreviewContext> context, Timing timing)
{
    return {
        [context, timing] { return std::make_unique<QXReverseCastServer>(context->decoder(), timing); },
        [timing](const QString& ip, std::function<void(const QByteArray&)> onImage) {
            return std::make_unique<ImageLoader>(ip, std::move(onImage), timing);
        },
    };
}

// The context is copied into the other constructor, not moved: realSources reads it too, and
// arguments are evaluated in no fixed order.
HostPreviewController::HostPreviewController(HostPreviewView& view, bool portrait,
                                             std::shared_ptr<PreviewContext> context, Timing timing)
    : HostPreviewController(view, portrait, context, realSources(context, timing), timing)
{
}

HostPreviewController::HostPreviewController(HostPreviewView& view, bool portrait,
                                             std::shared_ptr<PreviewContext> context, Sources sources, Timing timing)
    : view_(view)
    , portrait_(portrait)
    , context_(std::move(context))
    , sources_(std::move(sources))
    , timing_(timing)
{
    // The callback holds a bare this, so the destructor has to remove the observer.
    context_->notifications().addObserver(notification::mirrorModeBecomeOnlyView, this,
                                          [this](const Notification&) { mirrorModeBecomeOnlyView(); });
}

HostPreviewController::~HostPreviewController()
{
    context_->notifications().removeObserver(this);
    if (decoderReportsHere()) {
        // Another preview may have become the delegate since; clearing it then would cut off that
        // preview's pictures.
        if (const auto decoder = this->decoder(); decoder && decoder->delegate() == this)
            decoder->setDelegate(nullptr);
    }
    if (loader_)
        loader_->stop();
    // Covers a controller destroyed while a pull still runs. No stop command goes to the receiver
    // from here; windowWillClose sends that.
    if (reverseCast_)
        reverseCast_->stopReceiveMirror();
}

std::shared_ptr<H264Decoder> HostPreviewController::decoder() const
{
    return context_->decoder();
}

// An event that does not fit the state leaves it unchanged: FirstFrame in Viewing stays Viewing,
// so a snapshot preview never becomes Live. Closed is final.
HostPreviewController::State HostPreviewController::nextState(State state, Event event)
{
    if (state == State::Closed)
        return state;
    switch (event) {
    case Event::LoadedWithDecoder:
        return state == State::Opening ? State::Watching : state;
    case Event::LoadedWithoutDecoder:
        return state == State::Opening ? State::Viewing : state;
    case Event::FirstFrame:
        return state == State::Watching ? State::Live : state;
    case Event::Closing:
        return State::Closed;
    }
    return state;
}

const char* HostPreviewController::stateName(State state)
{
    switch (state) {
    case State::Opening: return "opening";
    case State::Watching: return "watching";
    case State::Live: return "live";
    case State::Viewing: return "viewing";
    case State::Closed: return "closed";
    }
    return "?";
}

void HostPreviewController::advance(Event event)
{
    const State next = nextState(state_, event);
    if (next == state_)
        return;
    QX_LOGI("{}preview {} -> {}", portrait_ ? "vertical " : "", stateName(state_), stateName(next));
    state_ = next;
}

bool HostPreviewController::isStreamReceiver() const
{
    // Asked anew at each call, so the answer can change while the window is open; no receiver
    // counts as not streaming.
    const std::shared_ptr<Device> device = context_->currentReceiver();
    return device && device->tvmirIsSream();
}

void HostPreviewController::windowDidLoad()
{
    if (state_ != State::Opening)
        return;
    std::shared_ptr<H264Decoder> decoder;
    if (isStreamReceiver()) {
        view_.setVideoLayerShown(true);
        decoder = this->decoder();
    }
    context_->setPlayHostPreviewAudio(false);
    // Empty for a snapshot receiver, and also for a streaming one when the context has no decoder;
    // both end in Viewing.
    if (!decoder) {
        advance(Event::LoadedWithoutDecoder);
        return;
    }
    // Watching has to be set before detection starts: a FirstFrame arriving in Opening would be
    // ignored and the preview would never become Live.
    advance(Event::LoadedWithDecoder);
    decoder->setDelegate(this);
    view_.setLoadingTipVisible(true);
    decoder->startDetectFirstFrame();
}

void HostPreviewController::startPreview(const QString& ip, int64_t type)
{
    // Kept because detectFirstFrameResult can start the pull again later.
    mHostIP_ = ip;
    if (isStreamReceiver()) {
        sendTvMirrorCommand(1);
    } else {
        if (sources_.makeSnapshotPoller) {
            // The poller's callback may come after the controller is gone; the expired token then
            // stops it from using this.
            std::weak_ptr<int> alive = alive_;
            loader_ = sources_.makeSnapshotPoller(ip, [this, alive](const QByteArray& jpeg) {
                if (!alive.expired())
                    onImageCaptured(jpeg);
            });
        }
        if (loader_)
            loader_->start();
        else
            QX_LOGW("no snapshot preview here: the receiver's screen cannot be shown");
    }
    context_->setHostPreview(type);
}

void HostPreviewController::sendTvMirrorCommand(int64_t command)
{
    // Command 1 starts mirroring and 0 stops it; other values do nothing. The vertical preview
    // never counts as cross-network.
    const std::shared_ptr<Device> device = context_->currentReceiver();
    const bool crossNetwork = !portrait_ && device && device->isCrossNetworkMode();
    if (command == 1) {
        context_->commands().startMirror(crossNetwork);
        // Across networks only the command is sent, and no local pull is made.
        if (!crossNetwork)
            return;
        // Assignment alone would make the new pull while the old one still existed.
        reverseCast_.reset(); // a previous pull stops as it goes
        if (sources_.makeReverseCast)
            reverseCast_ = sources_.makeReverseCast();
        // Logged as it stands when there is no factory or it returns nothing.
        QString error = QStringLiteral("no reverse-cast pull here");
        if (reverseCast_ && reverseCast_->startReceiveMirror(mHostIP_, &error))
            QX_LOGI("HostPreview: Reverse cast server started successfully for IP: {}", mHostIP_);
        else
            QX_LOGE("HostPreview: Failed to start reverse cast server for IP: {}, error: {}", mHostIP_, error);
    } else if (command == 0) {
        // Whole milliseconds, rounded down: 1'700'000'000.25 s is stored as 1700000000250.
        context_->setLastStopMirrorTime(int64_t(std::floor(timing_.clock().secondsSince1970() * 1000.0)));
        context_->commands().stopMirror();
        if (reverseCast_) {
            reverseCast_->stopReceiveMirror();
            reverseCast_.reset();
        }
    }
}

// ---- decoder and snapshots ----------------------------------------------------------------------

void HostPreviewController::h264Decoder(const DecodedPicture& picture)
{
    // A picture still on its way when the window closes is dropped here.
    if (picture.isNull() || state_ == State::Closed)
        return;
    // Any picture hides the tip, without waiting for the detection result.
    view_.setLoadingTipVisible(false);
    view_.showPicture(picture);
}

void HostPreviewController::detectFirstFrameResult(int result)
{
    const std::shared_ptr<Device> device = context_->currentReceiver();
    const bool safeMode = device && device->varsenSafetyVer();
    QX_LOGI("{}detectFirstFrameResult status : {},safe mode = {}", portrait_ ? "vertical " : "", result, int(safeMode));
    // 0 makes a watching preview Live and so opens it to input, and -1 closes the window. 1 and 2
    // send the start command again, which also replaces a local pull, but in safe mode they are
    // only logged.
    switch (result) {
    case 0:
        advance(Event::FirstFrame);
        break;
    case -1:
        view_.closeWindow();
        break;
    case 1:
    case 2:
        if (!safeMode)
            sendTvMirrorCommand(1);
        break;
    default:
        break;
    }
}

void HostPreviewController::exitPreview()
{
    view_.closeWindow();
    view_.showWarning(QStringLiteral("IfpExitAbnormalTips"), QStringLiteral("ConfirmButton"),
                      QStringLiteral("IfpForbid_forbid"));
}

void HostPreviewController::onImageCaptured(const QByteArray& jpeg)
{
    if (state_ != State::Closed)
        view_.showSnapshot(jpeg);
}

// ---- closing ------------------------------------------------------------------------------------

void HostPreviewController::stopPreview(bool streamMode)
{
    // The caller passes the mode it read before stopping, so a receiver that changes meanwhile
    // cannot switch branches.
    if (streamMode) {
        view_.setVideoLayerShown(false);
        // Released later, unless a new preview has taken the decoder by then.
        std::weak_ptr<H264Decoder> weak = decoder();
        // The delegate tells whether the decoder is in use: windowWillClose clears it and a new
        // preview's windowDidLoad sets it, so one opened within the delay keeps its decoder. The
        // weak pointer keeps the wait from prolonging the decoder's life.
        timing_.runner().postDelayed(kDecoderReleaseDelay, [weak] {
            if (const auto decoder = weak.lock(); decoder && !decoder->delegate())
                decoder->destroy();
        });
    } else if (loader_) {
        loader_->stop();
        loader_.reset();
    }
}

void HostPreviewController::windowWillClose()
{
    // A second call does nothing, so the stop command and the notice go out once.
    if (state_ == State::Closed)
        return;
    // 1. Stop the stream (when the receiver is still there), the watchdog always.
    const std::shared_ptr<H264Decoder> decoder = this->decoder();
    // Detection stops before the delegate is cleared, and both come before stopPreview, whose
    // delayed release needs a decoder without a delegate.
    if (decoderReportsHere() && decoder && decoder->delegate() == this) {
        decoder->stopDetectFirstFrame();
        decoder->setDelegate(nullptr);
    }
    // Set before the remaining steps, so pictures, input or another close arriving during them
    // find the preview Closed.
    advance(Event::Closing);
    const bool streamMode = isStreamReceiver();
    if (streamMode)
        sendTvMirrorCommand(0);
    // Already empty after a stop command; this catches a pull left when the receiver has gone or
    // no longer streams.
    if (reverseCast_) { // the pull never outlives its window
        reverseCast_->stopReceiveMirror();
        reverseCast_.reset();
    }
    stopPreview(streamMode);
    if (isAnnotation_) {
        context_->commands().setAnnotation(false);
        isAnnotation_ = false;
    }
    // 2. The notice, a moment later.
    // (the context, not the controller: the window may be gone by then)
    timing_.runner().postDelayed(kCloseNoticeDelay, [context = context_] {
        context->notifications().post(notification::ifpWindowWillClose);
    });
    // 3. The receiver's sound stays off.
    context_->setPlayHostPreviewAudio(false);
}

// ---- mouse --------------------------------------------------------------------------------------

std::pair<long, long> HostPreviewController::touchPoint(QPointF point, double w, double h)
{
    // A view without a size gives the origin instead of a division by zero.
    if (w <= 0 || h <= 0)
        return {0, 0};
    // Scales from view to touch coordinates and drops the fraction: x = 200 in a view 800 wide
    // gives a quarter of kTouchWidth. Nothing is clamped, so a point outside the view lands
    // outside the touch range.
    return {long(std::trunc(point.x() * kTouchWidth / w)), long(std::trunc(point.y() * kTouchHeight / h))};
}

// Action is 0 for down, 1 for up and 2 for a move; action 0 at 120, 45 ends in a 0 line and a
// {120,45} line.
QByteArray HostPreviewController::touchLine(int action, std::pair<long, long> point)
{
    return QStringLiteral("MIRRORTOUCHEVENT\r\n%1\r\n{%2,%3}\r\n").arg(action).arg(point.first).arg(point.second).toUtf8();
}

// Both parts go out in one sendLine call, so no other line from this controller can come between
// them.
QByteArray HostPreviewController::longPressLines(std::pair<long, long> point)
{
    return QStringLiteral("SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{%1,%2}\r\n").arg(point.first).arg(point.second).toUtf8();
}

void HostPreviewController::sendMsgToHost(const QByteArray& line)
{
    context_->commands().sendLine(line);
}

void HostPreviewController::mouseDown(QPointF point, double w, double h)
{
    if (state_ != State::Live)
        return;
    // Lets mouseMoved send moves until the button is released. It is set in annotation mode too,
    // though no touch is sent then.
    isBeingManipulated_ = true;
    if (!isAnnotation_)
        sendMsgToHost(touchLine(0, touchPoint(point, w, h)));
}

void HostPreviewController::mouseUp(QPointF point, double w, double h)
{
    if (state_ != State::Live)
        return;
    isBeingManipulated_ = false;
    // Sent even when the release is outside the view, where moves are dropped, so a touch begun on
    // the receiver also ends there.
    if (!isAnnotation_)
        sendMsgToHost(touchLine(1, touchPoint(point, w, h)));
}

void HostPreviewController::rightMouseUp(QPointF point, double w, double h)
{
    if (state_ != State::Live)
        return;
    isBeingManipulated_ = false;
    if (!isAnnotation_)
        sendMsgToHost(longPressLines(touchPoint(point, w, h)));
}

void HostPreviewController::mouseMoved(QPointF point, double w, double h)
{
    if (state_ != State::Live)
        return;
    const auto nowMs = int64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(timing_.clock().now().time_since_epoch()).count());
    // Moves are thinned out; one exactly kMoveInterval after the last counted move is still
    // dropped.
    if (nowMs - curTimeMs_ <= kMoveInterval.count())
        return;
    // Stamped before the checks below, so a move they reject also uses up the interval.
    curTimeMs_ = nowMs;
    if (!isBeingManipulated_)
        return;
    // The edges count as inside: x equal to w passes and becomes kTouchWidth.
    if (point.x() < 0 || point.y() < 0 || point.x() > w || point.y() > h)
        return;
    if (!isAnnotation_)
        sendMsgToHost(touchLine(2, touchPoint(point, w, h)));
}

// ---- keyboard -----------------------------------------------------------------------------------

void HostPreviewController::normalInputKey(uint16_t macKeyCode)
{
    // Other keys are ignored. The two delete keys go out as different codes, 67 and 112.
    switch (macKeyCode) {
    case kMacReturn:
        context_->commands().sendKey(66);
        break;
    case kMacForwardDelete:
        context_->commands().sendKey(112);
        break;
    case kMacDelete:
        context_->commands().sendKey(67);
        break;
    default:
        break;
    }
}

void HostPreviewController::controlTextDidChange(const QString& text)
{
    // Line breaks would end the command early; the length counts what is actually sent. The text
    // itself is never written to a log.
    QString sent = text;
    // A pasted "ab", CR, LF, "cd" is sent as "abcd"; text made only of line breaks sends nothing.
    sent.remove(QLatin1Char('\r'));
    sent.remove(QLatin1Char('\n'));
    QX_LOGI("normal input, {} characters", sent.size());
    if (sent.isEmpty())
        return;
    context_->commands().typeText(sent);
}

// ---- toolbar and the moderator's gate -----------------------------------------------------------

bool HostPreviewController::showsBackButton() const
{
    const std::shared_ptr<Device> device = context_->currentReceiver();
    // Without a receiver the type counts as 0, so the button shows.
    return (device ? device->serverType() : 0) != 1;
}

// While isAnnotation_ is set, the mouse handlers send no touches. The view shows its annotation
// layer before the on command and hides it after the off command, so it covers the whole time
// between the two.
void HostPreviewController::setAnnotation(bool on)
{
    if (on) {
        view_.setAnnotationShown(true);
        isAnnotation_ = true;
        context_->commands().setAnnotation(true);
    } else {
        context_->commands().setAnnotation(false);
        isAnnotation_ = false;
        view_.setAnnotationShown(false);
    }
}

void HostPreviewController::toolbarAction(ToolbarAction action)
{
    if (state_ != State::Live)
        return;
    // Switching the pen off skips the moderator's gate below, so it works even when the mode
    // forbids switching it on.
    if (action == ToolbarAction::Pen && isAnnotation_) {
        setAnnotation(false);
        return;
    }
    auto act = [&] {
        switch (action) {
        case ToolbarAction::Back: context_->commands().sendKey(kKeycodeBack); break;
        case ToolbarAction::Home: context_->commands().sendKey(kKeycodeHome); break;
        case ToolbarAction::Pen: setAnnotation(true); break;
        case ToolbarAction::Delete: context_->commands().clearAnnotation(); break;
        }
    };
    // Without master control there is no gate and the action runs at once.
    if (!context_->supportsMasterControl()) {
        act();
        return;
    }
    const std::shared_ptr<Device> device = context_->currentReceiver();
    // Modes 1 and 3 allow the action, 2 answers with a warning and 0 closes the window. A missing
    // receiver gives -1, which does nothing.
    switch (device ? device->mirrorModel() : -1) {
    case 0:
        view_.closeWindow();
        break;
    case 1:
    case 3:
        act();
        break;
    case 2: {
        // Indexed by the action's numeric value, so the order must match ToolbarAction, and a new
        // action needs an entry here or the index runs past the end.
        static const char* const identifiers[] = {"TVBack_forbid", "TVHome_forbid", "TVPen_forbid", "TVDelete_forbid"};
        view_.showWarning(QStringLiteral("Master_Forbid"), QStringLiteral("ConfirmButton"),
                          QLatin1String(identifiers[int(action)]));
        break;
    }
    default:
        break;
    }
}

void HostPreviewController::mirrorModeBecomeOnlyView()
{
    if (state_ == State::Closed)
        return;
    // The pen goes off before the warning shows; the warning comes even if it was not on.
    if (isAnnotation_)
        setAnnotation(false);
    view_.showWarning(QStringLiteral("Master_Forbid"), QStringLiteral("ConfirmButton"), QStringLiteral("TVPen_forbid"));
}

// ---- pen ----------------------------------------------------------------------------------------

void HostPreviewController::mouseDidTouchDown(QPointF point, int32_t color, int32_t size)
{
    // The colour and size go first so that the stroke starts with them; moves carry neither. Pen
    // points are sent unscaled, unlike those that pass through touchPoint.
    context_->commands().setAnnotationColor(color, size);
    context_->commands().annotationTouch(0, float(point.x()), float(point.y()));
}

void HostPreviewController::mouseDidMoved(QPointF point)
{
    context_->commands().annotationTouch(2, float(point.x()), float(point.y()));
}

void HostPreviewController::mouseDidTouchUp(QPointF point)
{
    // The pen uses the same action codes as touchLine, so 1 ends the stroke.
    context_->commands().annotationTouch(1, float(point.x()), float(point.y()));
}

} // namespace quorix
