// Frames over PipeWire end to end without a compositor: a private pipewire with wireplumber, a
// video source node the test publishes itself (a known colour that changes, rows padded beyond the
// picture), the stand-in portal handing out the daemon's socket and the source's node id, and the
// client's stream taking the frames. Checks the colour after conversion and measures the rate.
#include "FakeScreenCastPortal.h"
#include "FakeTimeIo.h"

#include "platform/linux/PipeWireVideoStream.h"
#include "platform/linux/PortalScreenCast.h"
#include "platform/linux/PortalScreenSourceProvider.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using namespace quorix;
using namespace quorix::platform;
using namespace std::chrono_literals;

namespace {

// A video source node driving itself at 30 frames per second with a picture of one colour, the
// rows `kPad` bytes longer than the picture; with `cursor`, a 4 x 4 red cursor (hot spot 1, 1) at
// 10, 12 goes as metadata. With `anySize` it offers every size, `width` x `height` by default, and
// takes the one its reader settles on, as a compositor's virtual monitor does.
class TestVideoSource {
public:
    // Makes a row longer than its pixels, so stride and width * 4 differ: 320 pixels give 1280
    // bytes of picture and a stride of 1344. onParam and onProcess both add it, and must agree, or
    // the buffers asked for would be too small for the pictures written.
    static constexpr int kPad = 64;

    // Publishes the node and returns without waiting for it; callers poll nodeId() until the
    // daemon has given it an id. After that the work happens in callbacks: onParam answers the
    // settled format, onState starts the timer, onTimer triggers a cycle and onProcess fills a
    // picture.
    TestVideoSource(int fd, spa_video_format format, int width, int height, bool cursor = false, bool anySize = false)
        : format_(format), width_(width), height_(height), cursor_(cursor)
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("test-source", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        // The loop's thread is already running, so the lock is held until the stream is connected.
        // Otherwise a callback could see this object half set up.
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        // If the connection fails, stream_ stays null and nodeId() keeps answering PW_ID_ANY, so a
        // test fails in its wait for the id.
        if (core_) {
            stream_ = pw_stream_new(core_, "quorix-test-screen",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                      PW_KEY_MEDIA_ROLE, "Screen", nullptr));
            // Static because the listener keeps a pointer to this table for as long as the stream
            // lives. Events left null in it are simply not delivered.
            static const pw_stream_events events = [] {
                pw_stream_events e {};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.state_changed = onState;
                e.param_changed = onParam;
                e.process = onProcess;
                return e;
            }();
            pw_stream_add_listener(stream_, &listener_, &events, this);
            // Created unarmed, and before pw_stream_connect: connecting already changes the
            // stream's state, and onState passes timer_ on at each change.
            timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), onTimer, this);
            std::uint8_t buffer[1024];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
            // The only size on offer without anySize; with it, merely the default of the range
            // from least to most, from which the reader may pick another.
            spa_rectangle size {std::uint32_t(width), std::uint32_t(height)};
            spa_rectangle least {1, 1};
            spa_rectangle most {4096, 4096};
            spa_fraction rate {30, 1};
            const spa_pod* params[1] = {anySize
                ? static_cast<const spa_pod*>(spa_pod_builder_add_object(
                      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
                      SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most), SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_Fraction(&rate)))
                : static_cast<const spa_pod*>(spa_pod_builder_add_object(
                      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
            // As a driver the node sets the pace itself: each pw_stream_trigger_process starts a
            // cycle. MAP_BUFFERS gives onProcess a plain pointer in datas[0].data. Without the
            // realtime flag the process callback runs on the loop's thread, like the other
            // callbacks.
            pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        }
        pw_thread_loop_unlock(loop_);
    }
    ~TestVideoSource()
    {
        // Stopping joins the loop's thread, so it must come first and without the lock held. No
        // callback can run afterwards, and the rest is taken down unlocked, users before what they
        // use: stream, connection, context, then the loop.
        pw_thread_loop_stop(loop_);
        if (stream_)
            pw_stream_destroy(stream_);
        if (core_)
            pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

    // The node id once the node is there; PW_ID_ANY before.
    std::uint32_t nodeId()
    {
        // Called from the test's thread while the loop's thread works on the same stream, hence
        // the lock.
        pw_thread_loop_lock(loop_);
        const std::uint32_t id = stream_ ? pw_stream_get_node_id(stream_) : PW_ID_ANY;
        pw_thread_loop_unlock(loop_);
        return id;
    }
    // The three channels go into one atomic value, so a picture never mixes an old red with a new
    // blue: 0x20, 0x80, 0xe0 is stored as 0x2080e0. It takes effect from the next picture filled.
    void setColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) { colour_ = (r << 16) | (g << 8) | b; }
    // The rows each picture's damage list names from now on (the whole picture until set).
    void setDamagedRows(int top, int bottom) { damage_ = (top << 16) | bottom; }
    // Pictures handed to the stream so far. In a failure message it tells a source that never ran
    // from a reader that received nothing.
    std::uint64_t sent() const { return sent_.load(); }

private:
    // Runs the timer only while the stream is streaming; every other state, such as paused, stops
    // it.
    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* self = static_cast<TestVideoSource*>(data);
        // The first shot is due after one nanosecond, in effect at once, because a first time of
        // zero would disarm the timer. The interval of 33,333,333 ns gives 30 pictures a second.
        timespec first {0, 1}, interval {0, 33'333'333};
        timespec off {0, 0};
        const bool run = state == PW_STREAM_STATE_STREAMING;
        pw_loop_update_timer(pw_thread_loop_get_loop(self->loop_), self->timer_, run ? &first : &off,
                             run ? &interval : &off, false);
    }
    // Once a format is settled, answers with the buffers and metadata the pictures need. A null
    // param means the format was withdrawn, and there is nothing to answer.
    static void onParam(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<TestVideoSource*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info {};
        // With anySize this is where the reader's choice arrives: offered 1920 x 1080 by default,
        // the source goes on with 1440 x 900 if that was settled. A format that can't be parsed,
        // or an empty size, leaves the earlier size in place.
        if (spa_format_video_raw_parse(param, &info) >= 0 && info.size.width > 0 && info.size.height > 0) {
            self->width_ = int(info.size.width);
            self->height_ = int(info.size.height);
        }
        const int stride = self->width_ * 4 + kPad;
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // Four buffers by preference, two to eight accepted, each one block of whole padded rows:
        // 320 x 200 needs 1344 * 200 = 268800 bytes. The data type is a set of bits, one for each
        // kind of memory accepted.
        const spa_pod* params[3] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * self->height_), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_Int(kCursorMeta)));
        // Room for four regions, though onProcess writes only two: the damaged rows and the empty
        // region that ends the list.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_region) * 4))));
        // Without a cursor the damage entry moves down into the cursor's place, so the first two
        // entries are the ones to send. The buffers then have no cursor metadata from this side,
        // and onProcess finds none to fill.
        if (!self->cursor_)
            params[1] = params[2];
        pw_stream_update_params(self->stream_, params, self->cursor_ ? 3 : 2);
    }
    static void onTimer(void* data, std::uint64_t)
    {
        auto* self = static_cast<TestVideoSource*>(data);
        // Only starts the cycle; the picture itself is written when the stream calls onProcess.
        pw_stream_trigger_process(self->stream_);
    }
    // Fills one free buffer with the current colour, then its cursor and damage metadata, and
    // sends it. Everything must be written before the buffer is queued, since it then belongs to
    // the stream again.
    static void onProcess(void* data)
    {
        auto* self = static_cast<TestVideoSource*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        // No buffer is free while the reader holds them all. This picture is left out and not
        // counted, and the next timer shot tries again.
        if (!b)
            return;
        spa_data& d = b->buffer->datas[0];
        const int stride = self->width_ * 4 + kPad;
        // A buffer that is not mapped, or is too small for the padded rows, is not written to. It
        // still has to be queued back, or the stream would have one buffer fewer from then on.
        if (!d.data || d.maxsize < std::uint32_t(stride * self->height_)) {
            pw_stream_queue_buffer(self->stream_, b);
            return;
        }
        // Read once, so that the whole picture has one colour even if setColour runs meanwhile.
        const std::uint32_t c = self->colour_.load();
        const std::uint8_t r = std::uint8_t(c >> 16), g = std::uint8_t(c >> 8), bl = std::uint8_t(c);
        const bool rgb = self->format_ == SPA_VIDEO_FORMAT_RGBx || self->format_ == SPA_VIDEO_FORMAT_RGBA;
        // The bytes follow the format's order in memory. Colour 0x2080e0 becomes e0 80 20 ff for
        // BGRx and 20 80 e0 ff for RGBA, and the client has to turn both into the former order.
        const std::uint8_t px[4] = {rgb ? r : bl, g, rgb ? bl : r, 255};
        auto* base = static_cast<std::uint8_t*>(d.data);
        for (int y = 0; y < self->height_; ++y) {
            std::uint8_t* row = base + std::size_t(y) * std::size_t(stride);
            for (int x = 0; x < self->width_; ++x)
                std::memcpy(row + x * 4, px, 4);
            std::memset(row + self->width_ * 4, 0x55, kPad); // padding the client must skip
        }
        // Null unless the buffer has cursor metadata of at least kCursorMeta bytes, so cursor_
        // needs no check here: it already decided in onParam whether to ask for it.
        if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, kCursorMeta))) {
            c->id = 1;
            // The hot spot lies on the position, so the bitmap starts at 10 - 1, 12 - 1 and covers
            // columns 9 to 12 and rows 11 to 14. The first test checks these corners.
            c->position = {10, 12};
            c->hotspot = {1, 1};
            // Two offsets in a chain: this one counts from the cursor record to the bitmap header,
            // and the header's own offset counts from the header to its pixels.
            c->bitmap_offset = sizeof(spa_meta_cursor);
            auto* bitmap = static_cast<spa_meta_bitmap*>(SPA_PTROFF(c, c->bitmap_offset, void));
            // RGBA whatever the picture's format, so over a BGRx picture the client must convert
            // the cursor separately.
            bitmap->format = SPA_VIDEO_FORMAT_RGBA;
            bitmap->size = {4, 4};
            bitmap->stride = 16;
            bitmap->offset = sizeof(spa_meta_bitmap);
            auto* pixels = static_cast<std::uint8_t*>(SPA_PTROFF(bitmap, bitmap->offset, void));
            for (int i = 0; i < 16; ++i) {
                const std::uint8_t red[4] = {255, 0, 0, 255};
                std::memcpy(pixels + i * 4, red, 4);
            }
        }
        if (auto* meta = static_cast<spa_meta*>(spa_buffer_find_meta(b->buffer, SPA_META_VideoDamage));
            meta && meta->size >= 2 * sizeof(spa_meta_region)) {
            auto* regions = static_cast<spa_meta_region*>(meta->data);
            // Zero stands for "not set" and names the whole picture. Rows 40 to 60 are stored as
            // 40 * 65536 + 60 and unpacked into a region that starts at row 40 and is 20 rows
            // high; the bottom row is not part of it.
            const std::uint32_t damage = self->damage_.load();
            const int top = damage ? int(damage >> 16) : 0, bottom = damage ? int(damage & 0xffff) : self->height_.load();
            regions[0].region = SPA_REGION(0, top, std::uint32_t(self->width_), std::uint32_t(bottom - top));
            regions[1].region = SPA_REGION(0, 0, 0, 0); // the end of the list
        }
        // The chunk tells the reader where the picture lies; the stride here is the padded one,
        // which it has to step by from row to row.
        d.chunk->offset = 0;
        d.chunk->size = std::uint32_t(stride * self->height_);
        d.chunk->stride = stride;
        pw_stream_queue_buffer(self->stream_, b);
        ++self->sent_;
    }

    // The cursor record, the bitmap header and 4 x 4 pixels of four bytes. Both the request in
    // onParam and the lookup in onProcess use it, so a larger bitmap needs a change here too.
    static constexpr int kCursorMeta = int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 4 * 4 * 4;
    spa_video_format format_;
    // The size changes in onParam when the reader settles on another one; onProcess reads it for
    // each picture.
    std::atomic<int> width_;
    std::atomic<int> height_;
    bool cursor_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* timer_ = nullptr;
    // Links the event table to the stream, so it has to stay at its address until the stream is
    // destroyed.
    spa_hook listener_ {};
    std::atomic<std::uint32_t> colour_ {0};
    std::atomic<std::uint32_t> damage_ {0};
    std::atomic<std::uint64_t> sent_ {0};
};

// User and system time of the whole process, all threads together. The source runs in this process
// too, so its drawing is part of the figure, not just the client's work. Only the difference of
// two calls is of use.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(PipeWireScreenCast, FramesOfTheSourceArriveInTheirColourThroughThePortal)
{
    test::PipeWireDaemon daemon;
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakeTiming timing;

    struct Case {
        spa_video_format format;
        const char* name;
        bool cursor;
    };
    // Both byte orders are covered, and the cursor once. The cases share the daemon and the bus,
    // but each has its own source, portal and client connection.
    for (const Case c : {Case {SPA_VIDEO_FORMAT_BGRx, "BGRx", false}, Case {SPA_VIDEO_FORMAT_RGBA, "RGBA", false},
                         Case {SPA_VIDEO_FORMAT_BGRx, "BGRx with cursor", true}}) {
        SCOPED_TRACE(c.name);
        TestVideoSource source(daemon.connectSocket(), c.format, 320, 200, c.cursor);
        source.setColour(0x20, 0x80, 0xe0);
        // The id arrives from the daemon some time after the constructor returns, and the portal
        // below has to hand out the real one.
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return source.nodeId() != PW_ID_ANY; }));

        test::FakeScreenCastPortal portal(bus);
        ASSERT_TRUE(portal.isRegistered());
        portal.nodeId = source.nodeId();
        portal.size = QSize(320, 200);
        // Opens a fresh connection to the daemon each time it is called, separate from the one the
        // source uses.
        portal.remote = [&] { return daemon.connectSocket(); };
        const QString clientName = QStringLiteral("pw-client-%1").arg(c.name);
        {
            // The inner block ends the cast, the stream and the screen before the connection is
            // dropped by name below.
            QDBusConnection client = bus.connect(clientName);
            PortalScreenCast cast(client, timing.timing());
            std::optional<PortalScreenCast::Result> result;
            cast.start(QString(), [&](PortalScreenCast::Result r) { result = std::move(r); });
            ASSERT_TRUE(test::pumpUntil(timing, [&] { return result.has_value(); }));
            ASSERT_EQ(result->outcome, PortalScreenCast::Outcome::Started) << result->reason.toStdString();

            QString error;
            auto owned = PipeWireVideoStream::connect(result->pipeWireFd, result->nodeId, &error);
            ASSERT_TRUE(owned) << error.toStdString();
            // Ownership moves into the screen source on the next line. This pointer stays for
            // looking at the stream directly and is good only as long as `screen` lives.
            PipeWireVideoStream* stream = owned.get();
            const auto screen = pipeWireScreenSource(std::move(owned), result->size);
            EXPECT_EQ(screen->size(), QSize(320, 200));
            ASSERT_TRUE(test::pumpUntil(timing, [&] { return stream->frameCount() > 0; }, 10000ms))
                << "no frame; source sent " << source.sent() << "; " << stream->failure().toStdString();
            EXPECT_EQ(stream->size(), QSize(320, 200));
            auto frame = stream->latest();
            ASSERT_TRUE(frame && frame->isValid());
            // The screen source: one grab per new picture.
            ASSERT_TRUE(screen->hasChanged());
            ASSERT_TRUE(screen->grab());
            EXPECT_TRUE(screen->isAlive());
            ASSERT_EQ(frame->width, 320);
            ASSERT_EQ(frame->height, 200);
            // B, G, R, X whatever the source's order; the last pixel of the last row too (no padding).
            const std::uint8_t* last = frame->pixels + std::size_t(frame->stride) * 199 + 319 * 4;
            for (const std::uint8_t* px : {frame->pixels, last}) {
                EXPECT_EQ(px[0], 0xe0);
                EXPECT_EQ(px[1], 0x80);
                EXPECT_EQ(px[2], 0x20);
            }
            // The cursor sent as metadata is drawn at its position less its hot spot, and only there.
            const auto at = [&](int x, int y) { return frame->pixels + std::size_t(frame->stride) * y + x * 4; };
            // The first and last pixel of the cursor's square. In B, G, R order red shows as 0xff
            // in byte 2 and 0 in byte 0; in the cases without a cursor the source's colour must
            // still be there.
            for (const auto& [x, y] : {std::pair {9, 11}, std::pair {12, 14}}) {
                const std::uint8_t* px = at(x, y);
                EXPECT_EQ(px[2], c.cursor ? 0xff : 0x20) << x << "," << y;
                EXPECT_EQ(px[0], c.cursor ? 0x00 : 0xe0) << x << "," << y;
            }
            // One pixel diagonally outside each of those corners, so a cursor drawn too large or
            // shifted outwards would show here.
            EXPECT_EQ(at(13, 15)[2], 0x20);
            EXPECT_EQ(at(8, 10)[2], 0x20);

            // A change reaches the client; then the rate over two seconds.
            source.setColour(0xff, 0x00, 0x10);
            // Pictures filled before the change may still be on their way, so wait for the new
            // colour rather than for the next frame.
            ASSERT_TRUE(test::pumpUntil(timing, [&] {
                auto f = stream->latest();
                return f && f->pixels[2] == 0xff && f->pixels[0] == 0x10;
            }));
            // Each take says the rows the damage lists named since the last take.
            source.setDamagedRows(40, 60);
            // Counts from the moment of the call, so frames that arrived earlier don't satisfy it.
            // False if they don't come before the wait runs out.
            const auto waitFrames = [&](std::uint64_t n) {
                const std::uint64_t from = stream->frameCount();
                return test::pumpUntil(timing, [&] { return stream->frameCount() >= from + n; });
            };
            // Pictures already under way still name all 200 rows as damaged. Two more frames and a
            // grab use those up, so that the next grab joins only pictures naming rows 40 to 60.
            ASSERT_TRUE(waitFrames(2));
            screen->grab();
            ASSERT_TRUE(waitFrames(2));
            ASSERT_TRUE(screen->hasChanged());
            const auto damaged = screen->grab();
            ASSERT_TRUE(damaged && damaged->changedRows);
            EXPECT_EQ(damaged->changedRows->top, 40);
            EXPECT_EQ(damaged->changedRows->bottom, 60);
            EXPECT_EQ(damaged->pixels[2], 0xff) << "the picture itself";

            const std::uint64_t before = stream->frameCount();
            const double cpuBefore = cpuSeconds();
            QElapsedTimer clock;
            clock.start();
            // A condition that is never true keeps events running for the full two seconds. The
            // rate divides by the time measured, not by the two seconds asked for: 60 frames in
            // 2.0 s are 30 a second.
            test::pumpUntil(timing, [] { return false; }, 2000ms);
            const double seconds = double(clock.elapsed()) / 1000.0;
            const double fps = double(stream->frameCount() - before) / seconds;
            std::printf("%s 320x200: %.1f frames/s received, process CPU %.1f %%\n", c.name, fps,
                        100.0 * (cpuSeconds() - cpuBefore) / seconds);
            // Well below the 30 a second sent, which leaves room for a busy machine.
            EXPECT_GT(fps, 10.0);
            EXPECT_TRUE(stream->isAlive());
        }
        QDBusConnection::disconnectFromBus(clientName);
    }
}

// The provider a Wayland session uses: asking for the screen runs the portal, the main display is
// then the shared monitor, and the cast's end closes the portal's session.
TEST(PipeWireScreenCast, TheWaylandProviderSharesThePortalsScreenUntilTheCastEnds)
{
    test::PipeWireDaemon daemon;
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakeTiming timing;
    TestVideoSource source(daemon.connectSocket(), SPA_VIDEO_FORMAT_BGRx, 160, 90);
    source.setColour(0x10, 0x20, 0x30);
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return source.nodeId() != PW_ID_ANY; }));
    test::FakeScreenCastPortal portal(bus);
    ASSERT_TRUE(portal.isRegistered());
    portal.nodeId = source.nodeId();
    portal.size = QSize(160, 90);
    portal.remote = [&] { return daemon.connectSocket(); };
    {
        // The provider gets its own named bus connection, and the block ends its life before that
        // name is disconnected.
        const auto provider = portalScreenSourceProvider(x11ScreenSourceProvider(), bus.connect(QStringLiteral("provider")));
        const std::uint32_t main = provider->mainDisplayId();
        EXPECT_EQ(main, kPortalDisplayId);
        EXPECT_TRUE(provider->desktopHiddenReason(main).isEmpty());
        QString error;
        // The display has an id and can be asked about from the start, but opening it needs a
        // granted prepareCapture first.
        EXPECT_FALSE(provider->open(main, true, &error)) << "nothing is shared before the dialog";

        std::optional<CapturePreparation> prepared;
        provider->prepareCapture(main, [&](CapturePreparation p) { prepared = p; });
        // The answer comes only after the exchange with the portal, which needs the event loop to
        // run.
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return prepared.has_value(); }));
        ASSERT_EQ(prepared->outcome, CapturePreparation::Outcome::Granted) << prepared->reason.toStdString();
        EXPECT_EQ(provider->displaySize(main), QSize(160, 90));
        auto screen = provider->open(main, true, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return screen->hasChanged(); }, 10000ms));
        const auto frame = screen->grab();
        ASSERT_TRUE(frame && frame->isValid());
        // The source's 0x10, 0x20, 0x30 seen in B, G, R order: blue first, red in byte 2.
        EXPECT_EQ(frame->pixels[0], 0x30);
        EXPECT_EQ(frame->pixels[2], 0x10);

        // Asking again while the stream runs does not ask the user again.
        prepared.reset();
        provider->prepareCapture(main, [&](CapturePreparation p) { prepared = p; });
        // No pumping here: with a stream running the answer must come within the call itself, and
        // the portal's count of starts stays at one.
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->outcome, CapturePreparation::Outcome::Granted);
        EXPECT_EQ(portal.starts, 1);

        // Ended while `screen` is still held: the portal's session must close without waiting for
        // the screen to be let go. Opening again is then refused as it was before the grant.
        provider->endCapture();
        EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closes == 1; }));
        screen.reset();
        EXPECT_FALSE(provider->open(main, true, &error));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("provider"));
}

// The extended display of a Wayland desktop: where the portal offers the virtual source type, the
// display is a virtual monitor of the chosen size, asked of the portal and captured like the main
// screen; where it does not, the check says why before anything is asked of the portal.
TEST(PipeWireScreenCast, TheExtendedDisplayIsThePortalsVirtualMonitorWhereItIsOffered)
{
    test::PipeWireDaemon daemon;
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakeTiming timing;
    test::FakeScreenCastPortal portal(bus);
    ASSERT_TRUE(portal.isRegistered());
    const VirtualDisplayDescriptor descriptor {QStringLiteral("Cast Virtual Display"), QSize(2560, 1600), 13398, 4660, 1};
    {
        const auto provider = portalScreenSourceProvider(x11ScreenSourceProvider(), bus.connect(QStringLiteral("virtual")));
        const auto platform = portalVirtualDisplayPlatform(provider);
        ASSERT_TRUE(platform);
        EXPECT_FALSE(portalVirtualDisplayPlatform(x11ScreenSourceProvider())) << "only over the portal's screens";
        // Asks and waits for the answer, where an empty reason means the display can be had. A
        // wait that runs out gives "no answer", so it can't pass for a yes.
        const auto check = [&] {
            std::optional<QString> reason;
            platform->checkAvailable(descriptor, [&](QString r) { reason = r; });
            EXPECT_TRUE(test::pumpUntil(timing, [&] { return reason.has_value(); }));
            return reason.value_or(QStringLiteral("no answer"));
        };

        // A monitor and a window only: the desktop cannot grow, and the portal is asked for nothing.
        portal.sourceTypes = 1 | 2;
        // Types are bits, so 1 | 2 appears as 3 in the message. The same platform object must
        // answer differently once the portal's types change below, so the offer may not be
        // remembered from this check.
        const QString refused = check();
        EXPECT_TRUE(refused.contains(QLatin1String("the desktop portal offers no virtual monitor (source types 3)")))
            << refused.toStdString();
        EXPECT_TRUE(portal.selectOptions.isEmpty());
        EXPECT_EQ(portal.starts, 0);

        // The virtual type offered: a virtual monitor of the chosen mode's size.
        portal.sourceTypes = 1 | 2 | 4;
        EXPECT_EQ(check(), QString());
        // Offers any size with 1920 x 1080 as the default, unlike the mode asked for below. A
        // picture of 1440 x 900 can then only come from the size the client requested.
        TestVideoSource source(daemon.connectSocket(), SPA_VIDEO_FORMAT_BGRx, 1920, 1080, false, true);
        source.setColour(0x30, 0xc0, 0x50);
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return source.nodeId() != PW_ID_ANY; }));
        portal.nodeId = source.nodeId();
        portal.size = QSize(); // a virtual monitor's size is settled on the stream
        portal.remote = [&] { return daemon.connectSocket(); };
        std::optional<CapturePreparation> prepared;
        platform->prepareDisplay({1440, 900, 60}, [&](CapturePreparation p) { prepared = p; });
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return prepared.has_value(); }));
        ASSERT_EQ(prepared->outcome, CapturePreparation::Outcome::Granted) << prepared->reason.toStdString();
        ASSERT_EQ(portal.selectOptions.size(), 1);
        // Of the offered types 7 only the virtual one is requested, so the portal can't hand over
        // a real monitor or a window instead.
        EXPECT_EQ(portal.selectOptions.first().value(QStringLiteral("types")).toUInt(), 4u);
        EXPECT_EQ(portal.starts, 1);

        std::vector<DisplayChange> changes;
        std::mutex changesMutex;
        // The callback refers to `changes` and its mutex, so it has to be unregistered before they
        // go out of scope. The mutex covers calls from another thread.
        const int token = platform->registerReconfigurationCallback([&](const DisplayChange& c) {
            std::lock_guard lock(changesMutex);
            changes.push_back(c);
        });
        QString error;
        auto display = platform->createDisplay(descriptor, &error);
        ASSERT_TRUE(display) << error.toStdString();
        // The first mode listed is 1920 x 1080, yet the display must keep the 1440 x 900 it was
        // prepared with. The addition has to be reported by the time this returns, since the check
        // below doesn't wait.
        ASSERT_TRUE(display->applySettings({2, {{1920, 1080, 60}, {1440, 900, 60}}}));
        {
            std::lock_guard lock(changesMutex);
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].displayId, kPortalVirtualDisplayId);
            EXPECT_EQ(changes[0].flags, std::uint32_t(DisplayAdd));
            EXPECT_EQ(changes[0].vendorNumber, 13398u);
        }
        const auto ids = provider->displays();
        EXPECT_NE(std::find(ids.begin(), ids.end(), kPortalVirtualDisplayId), ids.end());
        auto screen = provider->open(kPortalVirtualDisplayId, true, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return screen->hasChanged(); }, 10000ms));
        const auto frame = screen->grab();
        ASSERT_TRUE(frame && frame->isValid());
        EXPECT_EQ(QSize(frame->width, frame->height), QSize(1440, 900)) << "the monitor took the size asked for";
        EXPECT_EQ(platform->currentModeSize(kPortalVirtualDisplayId), QSizeF(1440, 900));
        EXPECT_EQ(frame->pixels[0], 0x50);
        EXPECT_EQ(frame->pixels[1], 0xc0);
        EXPECT_EQ(frame->pixels[2], 0x30);
        // The grant covers the virtual monitor alone and doesn't open the main display along with
        // it.
        EXPECT_FALSE(provider->open(provider->mainDisplayId(), true, &error)) << "the main screen is not shared";

        // Let go, the virtual monitor goes with the portal's session.
        display.reset();
        EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closes == 1; }));
        EXPECT_FALSE(provider->open(kPortalVirtualDisplayId, true, &error));
        {
            std::lock_guard lock(changesMutex);
            ASSERT_EQ(changes.size(), 2u);
            EXPECT_EQ(changes[1].flags, std::uint32_t(DisplayRemove));
        }
        platform->unregisterReconfigurationCallback(token);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("virtual"));
}

} // namespace
