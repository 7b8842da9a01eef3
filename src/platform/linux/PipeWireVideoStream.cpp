// The consumer side of a portal screen cast: a pw_stream in input direction on a PipeWire thread
// loop, linked to the portal's node by the session manager (AUTOCONNECT with the node as target).
// Buffers are mapped by PipeWire (MAP_BUFFERS) and copied into a CapturedFrame on its thread, so
// a frame held by the encoder never pins a buffer the compositor wants back.
#include "platform/linux/PipeWireVideoStream.h"

#include "platform/linux/PipeWireFrames.h"

#include "base/Log.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace quorix::platform {

struct PipeWireVideoStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener {};
    spa_hook registryListener {};
    spa_hook streamListener {};
    std::uint32_t nodeId = 0;

    // Written on the PipeWire thread, read by the capture thread.
    mutable std::mutex mutex;
    std::shared_ptr<CapturedFrame> latest;
    // The rows changed since the capture thread last took a picture; all of them while unknown.
    bool unreadAll = true;
    RowSpan unreadRows;
    QSize size;
    QString failure;
    std::atomic<std::uint64_t> frames {0};
    std::atomic<bool> alive {true};

    // Only on the PipeWire thread.
    PipeWireVideoFormat format;
    bool loggedBadBuffer = false;
    // The picture without the cursor, and the cursor sent as metadata (premultiplied B, G, R, A),
    // drawn over it as on X11; a cursor that moves alone redraws the last picture.
    std::shared_ptr<CapturedFrame> clean;
    // Pixel buffers of the pictures handed out, taken again once nobody holds them: a new buffer
    // of a whole screen for every picture would cost its page faults each time.
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pool;
    // The rows of the cursor drawn into the last picture published.
    RowSpan drawnCursorRows;
    PipeWireCursor cursor;

    void end(const QString& why)
    {
        {
            std::lock_guard lock(mutex);
            if (!alive.load())
                return;
            failure = why;
        }
        alive = false;
        QX_LOGW("screen cast stream of node {} ended: {}", nodeId, why);
    }
    void badBuffer(const char* why)
    {
        if (loggedBadBuffer)
            return;
        loggedBadBuffer = true;
        QX_LOGW("screen cast stream of node {}: a buffer is dropped ({}); later ones are dropped silently", nodeId,
                why);
    }
};

namespace {

using State = PipeWireVideoStream::State;

void onCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* message)
{
    if (id == PW_ID_CORE)
        static_cast<State*>(data)->end(QStringLiteral("the PipeWire remote broke: %1 (%2)")
                                           .arg(QString::fromUtf8(message ? message : ""), QString::number(res)));
}

void onGlobalRemove(void* data, std::uint32_t id)
{
    auto* state = static_cast<State*>(data);
    if (id == state->nodeId)
        state->end(QStringLiteral("the node went away"));
}

void onStreamState(void* data, pw_stream_state /*old*/, pw_stream_state now, const char* error)
{
    auto* state = static_cast<State*>(data);
    if (now == PW_STREAM_STATE_ERROR)
        state->end(QStringLiteral("stream error: %1").arg(QString::fromUtf8(error ? error : "")));
    else if (now == PW_STREAM_STATE_UNCONNECTED)
        state->end(QStringLiteral("the stream was disconnected"));
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* state = static_cast<State*>(data);
    if (!param || id != SPA_PARAM_Format)
        return;
    QString why;
    const std::optional<PipeWireVideoFormat> format = readVideoFormat(param, &why);
    if (!format) {
        state->end(why);
        return;
    }
    state->format = *format;
    {
        std::lock_guard lock(state->mutex);
        state->size = QSize(format->width, format->height);
    }
    QX_LOGI("screen cast stream of node {}: {}x{}, format {}", state->nodeId, format->width, format->height,
            int(format->format));

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[4];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * 16), int(sizeof(spa_meta_region)),
                                 int(sizeof(spa_meta_region) * 16))));
    // The cursor as metadata, when the portal sends it so (bitmaps up to 256 x 256).
    const auto cursorMeta = [](int side) { return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4; };
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(cursorMeta(64), cursorMeta(1), cursorMeta(256))));
    pw_stream_update_params(state->stream, params, 4);
}

// A frame of `width` x `height` whose pixels are a pooled buffer nobody else holds, else a new one.
std::shared_ptr<CapturedFrame> pooledFrame(State* state, int width, int height)
{
    constexpr std::size_t kPoolSize = 6;
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4u;
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    auto& pool = state->pool;
    pool.erase(std::remove_if(pool.begin(), pool.end(), [&](const auto& b) { return b->size() != bytes; }), pool.end());
    for (const auto& b : pool) {
        if (b.use_count() == 1) {
            // The last holder let it go on another thread: its reads of the pixels come first.
            std::atomic_thread_fence(std::memory_order_acquire);
            buffer = b;
            break;
        }
    }
    if (!buffer) {
        buffer = std::make_shared<std::vector<std::uint8_t>>(bytes);
        if (pool.size() < kPoolSize)
            pool.push_back(buffer);
    }
    auto frame = std::make_shared<CapturedFrame>();
    frame->pixels = buffer->data();
    frame->width = width;
    frame->height = height;
    frame->stride = width * 4;
    frame->owner = std::move(buffer);
    return frame;
}

// The picture with the cursor blended over it, in a pooled frame; the picture itself while the
// cursor is hidden.
std::shared_ptr<CapturedFrame> withCursor(State& state, const std::shared_ptr<CapturedFrame>& clean)
{
    if (state.cursor.width == 0 || !clean)
        return clean;
    auto frame = pooledFrame(&state, clean->width, clean->height);
    std::memcpy(frame->mutablePixels(), clean->pixels, std::size_t(clean->stride) * std::size_t(clean->height));
    frame->captureUs = clean->captureUs;
    drawCursor(state.cursor, *frame);
    return frame;
}

// `changed`: the rows that differ from the picture published before (all when unset). When the
// cursor moved or changed, the rows it covered before and covers now are added here.
void publish(State* state, std::shared_ptr<CapturedFrame> frame, std::optional<RowSpan> changed, bool cursorChanged)
{
    const RowSpan cursorNow = state->cursor.width > 0 && frame != state->clean ? cursorRows(state->cursor, frame->height) : RowSpan {};
    if (changed && cursorChanged)
        changed = changed->united(state->drawnCursorRows).united(cursorNow);
    state->drawnCursorRows = cursorNow;
    {
        std::lock_guard lock(state->mutex);
        state->latest = std::move(frame);
        if (!changed)
            state->unreadAll = true;
        else
            state->unreadRows = state->unreadRows.united(*changed);
    }
    ++state->frames;
}

void onProcess(void* data)
{
    auto* state = static_cast<State*>(data);
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(state->stream)) {
        if (newest)
            pw_stream_queue_buffer(state->stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    spa_buffer* buffer = newest->buffer;
    auto finish = [&] { pw_stream_queue_buffer(state->stream, newest); };
    if (buffer->n_datas < 1 || state->format.width < 1)
        return finish();
    bool badCursor = false;
    const bool cursorChanged = readCursor(state->cursor, buffer, &badCursor);
    if (badCursor)
        state->badBuffer("its cursor bitmap is not one we take");
    if (noPicture(buffer) || undamaged(buffer)) {
        // No new picture in this buffer; a cursor that moved is drawn over the last one.
        if (cursorChanged && state->clean)
            publish(state, withCursor(*state, state->clean), RowSpan {}, true);
        return finish();
    }
    const int width = state->format.width;
    const int height = state->format.height;
    const std::optional<RowSpan> damaged = damagedRows(buffer, height);
    auto frame = pooledFrame(state, width, height);
    const char* bad = nullptr;
    const bool copied = copyPicture(buffer, state->format, *frame, &bad);
    finish();
    if (!copied) {
        state->badBuffer(bad);
        return;
    }
    frame->captureUs = monotonicUs();
    // A picture of another size is new everywhere.
    const bool sameSize = state->clean && state->clean->width == width && state->clean->height == height;
    state->clean = frame;
    publish(state, withCursor(*state, frame), sameSize ? damaged : std::nullopt, cursorChanged);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e {};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e {};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = onGlobalRemove;
    return e;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e {};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStreamState;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

} // namespace

PipeWireVideoStream::PipeWireVideoStream() : state_(std::make_unique<State>()) {}

std::unique_ptr<PipeWireVideoStream> PipeWireVideoStream::connect(int fd, std::uint32_t nodeId, QString* error,
                                                                  QSize preferredSize)
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    auto fail = [&](const QString& why) -> std::unique_ptr<PipeWireVideoStream> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (fd < 0)
        return fail(QStringLiteral("no PipeWire remote"));
    std::unique_ptr<PipeWireVideoStream> self(new PipeWireVideoStream);
    State& st = *self->state_;
    st.nodeId = nodeId;
    st.loop = pw_thread_loop_new("quorix-pipewire", nullptr);
    if (!st.loop) {
        ::close(fd);
        return fail(QStringLiteral("cannot make a PipeWire loop"));
    }
    st.context = pw_context_new(pw_thread_loop_get_loop(st.loop), nullptr, 0);
    if (!st.context || pw_thread_loop_start(st.loop) < 0) {
        ::close(fd);
        return fail(QStringLiteral("cannot start a PipeWire loop"));
    }
    pw_thread_loop_lock(st.loop);
    // The core owns the fd from here on, also when it fails to connect.
    st.core = pw_context_connect_fd(st.context, fd, nullptr, 0);
    if (!st.core) {
        const int err = errno;
        pw_thread_loop_unlock(st.loop);
        return fail(QStringLiteral("cannot connect to the PipeWire remote: %1").arg(QString::fromLocal8Bit(strerror(err))));
    }
    pw_core_add_listener(st.core, &st.coreListener, &kCoreEvents, &st);
    st.registry = pw_core_get_registry(st.core, PW_VERSION_REGISTRY, 0);
    if (st.registry)
        pw_registry_add_listener(st.registry, &st.registryListener, &kRegistryEvents, &st);
    st.stream = pw_stream_new(st.core, "Quorix screen cast",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!st.stream) {
        pw_thread_loop_unlock(st.loop);
        return fail(QStringLiteral("cannot make a PipeWire stream"));
    }
    pw_stream_add_listener(st.stream, &st.streamListener, &kStreamEvents, &st);

    std::uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const bool preferred = preferredSize.width() >= 1 && preferredSize.height() >= 1 && preferredSize.width() <= 16384
                           && preferredSize.height() <= 16384;
    spa_rectangle sizeFixed {std::uint32_t(preferredSize.width()), std::uint32_t(preferredSize.height())};
    spa_rectangle sizeDefault {1920, 1080};
    spa_rectangle sizeMin {1, 1};
    spa_rectangle sizeMax {16384, 16384};
    spa_fraction rateDefault {30, 1};
    spa_fraction rateMin {0, 1};
    spa_fraction rateMax {360, 1};
    // The formats in the order they are wanted: the preferred size alone, then any size.
    const auto format = [&](bool fixedSize) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax), 0);
        if (fixedSize)
            spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&sizeFixed), 0);
        else
            spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax), 0);
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    };
    const spa_pod* params[2];
    std::uint32_t paramCount = 0;
    if (preferred)
        params[paramCount++] = format(true);
    params[paramCount++] = format(false);
    const int res = pw_stream_connect(st.stream, PW_DIRECTION_INPUT, nodeId,
                                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                                      paramCount);
    pw_thread_loop_unlock(st.loop);
    if (res < 0)
        return fail(QStringLiteral("cannot connect the PipeWire stream to node %1: %2")
                        .arg(nodeId)
                        .arg(QString::fromLocal8Bit(strerror(-res))));
    QX_LOGI("screen cast stream connecting to node {}", nodeId);
    return self;
}

PipeWireVideoStream::~PipeWireVideoStream()
{
    State& st = *state_;
    if (st.loop)
        pw_thread_loop_stop(st.loop);
    if (st.stream)
        pw_stream_destroy(st.stream);
    if (st.registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(st.registry));
    if (st.core)
        pw_core_disconnect(st.core);
    if (st.context)
        pw_context_destroy(st.context);
    if (st.loop)
        pw_thread_loop_destroy(st.loop);
}

std::shared_ptr<CapturedFrame> PipeWireVideoStream::latest() const
{
    std::lock_guard lock(state_->mutex);
    return state_->latest;
}

std::shared_ptr<CapturedFrame> PipeWireVideoStream::takeLatest()
{
    std::lock_guard lock(state_->mutex);
    if (!state_->latest)
        return nullptr;
    // A copy that shares the pixels, so that the rows said are this taker's.
    auto frame = std::make_shared<CapturedFrame>(*state_->latest);
    if (state_->unreadAll)
        frame->changedRows.reset();
    else
        frame->changedRows = state_->unreadRows;
    state_->unreadAll = false;
    state_->unreadRows = {};
    return frame;
}

std::uint64_t PipeWireVideoStream::frameCount() const { return state_->frames.load(); }

QSize PipeWireVideoStream::size() const
{
    std::lock_guard lock(state_->mutex);
    return state_->size;
}

bool PipeWireVideoStream::isAlive() const { return state_->alive.load(); }

QString PipeWireVideoStream::failure() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

namespace {

class PipeWireScreenSource : public ScreenSource {
public:
    PipeWireScreenSource(std::shared_ptr<PipeWireVideoStream> stream, QSize portalSize)
        : stream_(std::move(stream)), portalSize_(portalSize)
    {
    }
    QSize size() const override
    {
        const QSize negotiated = stream_->size();
        return negotiated.isEmpty() ? portalSize_ : negotiated;
    }
    bool hasChanged() override { return stream_->frameCount() != grabbed_; }
    std::shared_ptr<CapturedFrame> grab() override
    {
        grabbed_ = stream_->frameCount();
        return stream_->takeLatest();
    }
    bool isAlive() const override { return stream_->isAlive(); }

private:
    std::shared_ptr<PipeWireVideoStream> stream_;
    QSize portalSize_;
    std::uint64_t grabbed_ = 0;
};

} // namespace

std::unique_ptr<ScreenSource> pipeWireScreenSource(std::shared_ptr<PipeWireVideoStream> stream, QSize portalSize)
{
    if (!stream)
        return nullptr;
    return std::make_unique<PipeWireScreenSource>(std::move(stream), portalSize);
}

} // namespace quorix::platform
