#pragma once
// What a preview window of the receiver's screen does, without its widgets: it picks the picture
// source from the current receiver (the client's own receiver, the reverse-cast pull across
// networks, or snapshots), sends the start and stop commands, reacts to the decoder's first-frame
// watchdog, and turns clicks, drags, long presses, keys, typed text, toolbar buttons and pen strokes
// into the receiver's command lines on the command socket. The window shows what it is told
// (HostPreviewView) and forwards its events here.
//
// Coordinates handed in are the content view's, origin at the top left; the receiver's touch space
// is 1280 x 720 with the same origin.
//
// Main thread only. The window owns its controller; after the window closed, the two timers of the
// close (the notice 0.1 s later, the decoder's release 0.3 s later) run without it.
#include "base/TaskRunner.h"
#include "media/H264Decoder.h"
#include "preview/PreviewContext.h"

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace quorix {

class Device;

class HostPreviewView {
public:
    virtual ~HostPreviewView() = default;
    virtual void showPicture(const DecodedPicture& picture) = 0;
    // A JPEG snapshot; a picture that cannot be read is dropped and the previous one stays.
    virtual void showSnapshot(const QByteArray& jpeg) = 0;
    virtual void setLoadingTipVisible(bool visible) = 0;
    // The annotation view shown (and the pen button selected) or not.
    virtual void setAnnotationShown(bool shown) = 0;
    // The stream's picture area is in place (stream modes) or removed.
    virtual void setVideoLayerShown(bool /*shown*/) {}
    // The shared one-button warning over this window.
    virtual void showWarning(const QString& textKey, const QString& buttonKey, const QString& identifier) = 0;
    // Closes the window; its close runs windowWillClose() on the controller.
    virtual void closeWindow() = 0;
};

// The pull of the receiver's screen across networks (TCP 51035).
class ReverseCastPull {
public:
    virtual ~ReverseCastPull() = default;
    // False with a reason when the pull could not even start.
    virtual bool startReceiveMirror(const QString& ip, QString* error) = 0;
    virtual void stopReceiveMirror() = 0;
};

// The snapshot poller (UDP 48689); complete JPEG images reach the callback on the main thread.
class SnapshotPoller {
public:
    virtual ~SnapshotPoller() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class HostPreviewController final : public H264DecoderDelegate {
public:
    static constexpr int kTouchWidth = 1280;
    static constexpr int kTouchHeight = 720;
    static constexpr int64_t kKeycodeHome = 3;
    static constexpr int64_t kKeycodeBack = 4;
    static constexpr std::chrono::milliseconds kMoveInterval{15};
    static constexpr std::chrono::milliseconds kCloseNoticeDelay{100};
    static constexpr std::chrono::milliseconds kDecoderReleaseDelay{300};

    // Mac virtual key codes the hidden field reports, and the receiver's codes for them.
    enum MacKey : uint16_t { kMacReturn = 36, kMacDelete = 51, kMacForwardDelete = 117 };

    enum class ToolbarAction { Back, Home, Pen, Delete };

    // Where a preview stands. Its window is set up once (Opening -> Watching or Viewing); the
    // stream's first frame makes it Live; closing ends it, whatever it was.
    enum class State {
        Opening,  // made, its window not set up yet
        Watching, // the stream's decoder reports here; its first frame has not come
        Live,     // the first frame came: the receiver may be driven from here
        Viewing,  // snapshots, or a stream without a decoder: pictures only, nothing driven
        Closed,   // the window closed: nothing more is shown or sent
    };
    enum class Event { LoadedWithDecoder, LoadedWithoutDecoder, FirstFrame, Closing };
    // The state after `event` in `state` (unchanged where the event means nothing there).
    static State nextState(State state, Event event);
    static const char* stateName(State state);

    struct Sources {
        std::function<std::unique_ptr<ReverseCastPull>()> makeReverseCast;
        std::function<std::unique_ptr<SnapshotPoller>(const QString& ip, std::function<void(const QByteArray&)> onImage)>
            makeSnapshotPoller;
    };
    // The real ones: the reverse-cast pull (QXReverseCastServer, into the context's decoder) and the
    // snapshot poller (ImageLoader).
    static Sources realSources(std::shared_ptr<PreviewContext> context, Timing timing);

    // `portrait`: the rotated window, which always asks for the ordinary stream.
    HostPreviewController(HostPreviewView& view, bool portrait, std::shared_ptr<PreviewContext> context,
                          Timing timing);
    HostPreviewController(HostPreviewView& view, bool portrait, std::shared_ptr<PreviewContext> context,
                          Sources sources, Timing timing);
    ~HostPreviewController() override;
    HostPreviewController(const HostPreviewController&) = delete;
    HostPreviewController& operator=(const HostPreviewController&) = delete;

    // The window's set-up is done: in stream modes the picture area, the loading tip and the watchdog.
    void windowDidLoad();
    // Starts the preview of the receiver at `ip`, opened by the user (1) or the moderator (2).
    void startPreview(const QString& ip, int64_t type);
    // 1 start, 0 stop; other values do nothing.
    void sendTvMirrorCommand(int64_t command);
    // The window is closing, whatever closed it.
    void windowWillClose();

    // ---- mouse on the content view (width w, height h) ----------------------------------------------
    void mouseDown(QPointF point, double w, double h);
    void mouseUp(QPointF point, double w, double h);
    void rightMouseUp(QPointF point, double w, double h);
    void mouseMoved(QPointF point, double w, double h);
    bool isBeingManipulated() const { return isBeingManipulated_; }

    // ---- keyboard: not gated by the first frame nor by the moderator -----------------------------
    void normalInputKey(uint16_t macKeyCode);
    // The hidden field's text changed; the window empties the field afterwards.
    void controlTextDidChange(const QString& text);

    // ---- toolbar, behind the first frame and the moderator's gate --------------------------------
    void toolbarAction(ToolbarAction action);
    // Whether the Back button belongs on the toolbar for the current receiver (not on type 1).
    bool showsBackButton() const;

    // ---- pen strokes from the annotation view, in the 1280 x 720 space ----------------------------
    void mouseDidTouchDown(QPointF point, int32_t color, int32_t size);
    void mouseDidMoved(QPointF point);
    void mouseDidTouchUp(QPointF point);

    // ---- H264DecoderDelegate ----------------------------------------------------------------------
    void h264Decoder(const DecodedPicture& picture) override;
    void detectFirstFrameResult(int result) override;
    void exitPreview() override;

    // Snapshot mode: one complete JPEG image.
    void onImageCaptured(const QByteArray& jpeg);

    State state() const { return state_; }
    bool isAllowControl() const { return state_ == State::Live; }
    bool isAnnotation() const { return isAnnotation_; }
    bool isPortrait() const { return portrait_; }
    const QString& hostIp() const { return mHostIP_; }
    bool hasReverseCast() const { return reverseCast_ != nullptr; }
    bool hasSnapshotPoller() const { return loader_ != nullptr; }

    // The receiver point of a content-view point (truncated toward zero).
    static std::pair<long, long> touchPoint(QPointF point, double w, double h);
    // The touch line of a left-button action (0 down, 2 move, 1 up) and the long-press lines.
    static QByteArray touchLine(int action, std::pair<long, long> point);
    static QByteArray longPressLines(std::pair<long, long> point);

private:
    void sendMsgToHost(const QByteArray& line);
    void setAnnotation(bool on);
    void stopPreview(bool streamMode);
    void mirrorModeBecomeOnlyView();
    std::shared_ptr<H264Decoder> decoder() const;
    bool isStreamReceiver() const;
    void advance(Event event);
    bool decoderReportsHere() const { return state_ == State::Watching || state_ == State::Live; }

    HostPreviewView& view_;
    bool portrait_;
    std::shared_ptr<PreviewContext> context_;
    Sources sources_;
    Timing timing_;
    State state_ = State::Opening;
    // While Live: a left-button drag is under way; the pen is on (clicks draw, not touch).
    bool isBeingManipulated_ = false;
    bool isAnnotation_ = false;
    int64_t curTimeMs_ = std::numeric_limits<int64_t>::min() / 2; // no move accepted yet
    QString mHostIP_;
    std::unique_ptr<SnapshotPoller> loader_;
    std::unique_ptr<ReverseCastPull> reverseCast_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorix
