/*
 * Starts a capture in three steps: the encoder and the target display are settled on the calling
 * thread, the display is looked up and opened on a setup queue, and the capturer is made back on
 * the main thread. A generation counter ties the steps together. Each start and each stop raises
 * it, and a step that finds another number than its own gives up. Once running, frames and ticks
 * go from the capture thread straight into the base class, which encodes and sends them.
 */
#include "cast/video/SCKVideoStream.h"

#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "protocol/VideoPacketHeader.h"

namespace quorix {

std::shared_ptr<SCKVideoStream> SCKVideoStream::create(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
{
    std::shared_ptr<SCKVideoStream> stream(new SCKVideoStream(manager, isVirtual, std::move(env)));
    const QSize rect = stream->getMyScreenRect();
    QX_LOGI("SCK init2, encoder begin width : {} , height: {}", rect.width(), rect.height());
    // Called here and not in the constructor, because setUp() uses weak_from_this(), which is
    // empty until a shared_ptr owns the stream.
    stream->setUp(true);
    QX_LOGI("SCK2 encoder after width : {} , height: {} ,f:{}", stream->screenWidth_, stream->screenHeight_, stream->fps_);
    return stream;
}

SCKVideoStream::SCKVideoStream(QXVirtualDisplayManager* manager, bool isVirtual, Environment env)
    : VideoCaptureStream(manager, isVirtual, VideoFanOut::Tagging::Counting, std::move(env)),
      setupQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.quorix.sck.content")))
{
}

SCKVideoStream::~SCKVideoStream()
{
    // Makes a look-up still on the setup queue give up at its next check.
    ++*startGeneration_;
    setupQueue_.reset(); // waits for a look-up in flight; its result is dropped
    // The frame and tick handlers hold a plain `this`, so the capture thread has to end before the
    // members they use are destroyed.
    if (capturer_)
        capturer_->stop();
}

void SCKVideoStream::startScreenCapture()
{
    if (capturer_)
        return;
    // A start while an earlier one is still looking for its display supersedes it.
    const std::uint64_t generation = ++*startGeneration_;
    starting_ = true;
    gate_.restart();
    QString error;
    // The encoder is made anew for each start, from the current width, height and rate. This is
    // how a change of size takes effect after a restart.
    encoder_ = makeEncoder(&error);
    if (!encoder_) {
        QX_LOGE("SCKVideoStream: Encoder init failed: {}", error);
        starting_ = false;
        encoderDidFail(error);
        return;
    }
    QX_LOGI("SCKVideoStream: Encoder created successfully with size: {}x{}", screenWidth_, screenHeight_);
    const std::uint32_t target = targetDisplayId();
    if (isCastSourceExtendDisplay_) {
        QX_LOGI("SCK start screen capture get id = {}", target);
        QuorixGlobal::setVirtualDisplayID(target);
    }
    // The provider, the target and the shared counter are copied into the task, so that it can
    // work through the look-up without touching the stream.
    const auto provider = env_.screens;
    const std::weak_ptr<SCKVideoStream> weak = std::static_pointer_cast<SCKVideoStream>(shared_from_this());
    // The look-up never holds the stream itself (it must not be the one to let it go on this queue).
    setupQueue_->async([weak, provider, target, generation, live = startGeneration_] {
        // The counter is shared with the stream and stays readable after the stream is gone. A
        // start with generation 4 gives up as soon as a stop has made it 5.
        auto superseded = [&] { return live->load() != generation; };
        if (superseded())
            return;
        const std::vector<std::uint32_t> displays = provider->displays();
        if (superseded())
            return;
        // A target that is not in the list gives way to the first display: target 7 with displays
        // 1 and 3 captures 1.
        std::uint32_t chosen = target;
        if (std::find(displays.begin(), displays.end(), target) == displays.end()) {
            if (displays.empty()) {
                QX_LOGE("SCKVideoStream: No displays available");
                dispatchMain([weak, generation] {
                    // Without the generation test, a late failure would clear the flag of a newer
                    // start.
                    if (auto self = weak.lock(); self && *self->startGeneration_ == generation)
                        self->starting_ = false;
                });
                return;
            }
            chosen = displays.front();
            QX_LOGI("SCKVideoStream: Target display not found, using first display (ID={})", chosen);
        }
        QString openError;
        auto source = provider->open(chosen, true, &openError);
        if (!source) {
            // A failed open is still handed on, as a null source, so that finishStart() clears
            // starting_.
            QX_LOGE("SCKVideoStream: startCapture error: {}", openError);
        } else {
            QX_LOGI("SCKVideoStream: Using display ID={}, size={}x{}", chosen, source->size().width(),
                    source->size().height());
        }
        auto shared = std::shared_ptr<platform::ScreenSource>(std::move(source));
        dispatchMain([weak, generation, shared] {
            if (auto self = weak.lock())
                self->finishStart(generation, shared);
        });
    });
}

void SCKVideoStream::finishStart(std::uint64_t generation, std::shared_ptr<platform::ScreenSource> source)
{
    // Compared again here, because a stop or a start may have run on the main thread while this
    // call was waiting for its turn.
    if (generation != *startGeneration_) {
        // A stop or a newer start came while this one was setting up: it is abandoned.
        QX_LOGI("SCKVideoStream: start abandoned, superseded while setting up");
        return;
    }
    starting_ = false;
    if (!source || capturer_)
        return;
    // The interval is the inverse of the rate: 20 frames per second give 0.05 seconds.
    capturer_ = std::make_unique<platform::ScreenCapturer>(source, 1.0 / double(fps_), QStringLiteral("com.quorix.sck.capture"));
    platform::ScreenCapturer* capturer = capturer_.get();
    const std::weak_ptr<SCKVideoStream> weak = std::static_pointer_cast<SCKVideoStream>(shared_from_this());
    platform::ScreenCapturer::Handlers handlers;
    // The frame and tick handlers may use `this` directly, because stopping the capturer waits for
    // its thread. The stopped handler holds the stream weakly, since the call it posts may run
    // after the stream is gone.
    handlers.frame = [this](std::shared_ptr<platform::CapturedFrame> frame) { handleFrame(frame); };
    handlers.tick = [this] { encodeHeldBack(); };
    handlers.stopped = [weak, capturer] {
        QX_LOGE("SCKVideoStream: Stream stopped with error: {}", "the display went away");
        // Tearing down joins the capture thread, which cannot join itself, so the work moves to
        // the main thread.
        dispatchMain([weak, capturer] {
            if (auto self = weak.lock())
                self->streamDidStop(capturer);
        });
    };
    capturer_->start(std::move(handlers));
    QX_LOGI("SCKVideoStream: Screen capture started successfully");
}

void SCKVideoStream::streamDidStop(platform::ScreenCapturer* capturer)
{
    // The pointer serves only as an identity and is not dereferenced, for the capturer it names
    // may be destroyed by now.
    if (capturer_.get() != capturer)
        return; // already stopped or restarted
    tearDownCapture();
    fanOut_.sourceDidStop();
}

// The argument makes no difference to this kind of stream.
void SCKVideoStream::stopScreenCapture(bool)
{
    // Also abandons a start still setting up.
    ++*startGeneration_;
    starting_ = false;
    if (!capturer_)
        return;
    tearDownCapture();
    QX_LOGI("SCKVideoStream: Screen capture stopped");
}

// Plain frames are not logged, and scrambled ones only at the verbose level, as this runs for each
// unit sent.
void SCKVideoStream::logUnit(std::uint16_t type)
{
    if (type == VideoPacketHeader::ScreenConfiguration)
        QX_LOGI("SCK send first buffer");
    else if (type == VideoPacketHeader::ScreenFrameScrambled)
        QX_LOGV("SCK send encrypted buffer");
}

} // namespace quorix
