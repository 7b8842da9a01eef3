// The capture streams on real X servers: each test starts its own Xvfb at the screen size it
// needs and animates the root window itself; the units go over a video connection to a TCP sink.
#include "VideoTestSupport.h"

#include "cast/video/ARMVideoStream.h"
#include "cast/video/INTELVideoStream.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "platform/api/CastRecord.h"
#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"
#include "cast/video/VideoSockListManager.h"

#include "LogCapture.h"
#include "PrivateXServer.h"
#include "protocol/VideoPacketHeader.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace quorix;
using namespace quorix::test;

namespace {

// A private X server of a given size, taken as the main display ($DISPLAY), with a painter that
// moves a bar across its root window.
class PaintedXServer {
public:
    // DISPLAY changes only when the server came up, and it is not put back afterwards; the next
    // painted server overwrites it.
    explicit PaintedXServer(QSize size) : x_(size)
    {
        if (isUp())
            qputenv("DISPLAY", x_.display().toUtf8());
    }
    // The painter is joined here, before the members go, so it never draws on a server that is
    // being stopped. Destroying a thread that is still joinable would also end the program.
    ~PaintedXServer() { stopPainting(); }
    bool isUp() const { return !x_.display().isEmpty(); }
    // Turns ":240" into 240; without a server the empty name gives 0.
    int number() const { return x_.display().mid(1).toInt(); }

    // Call it once until stopPainting has run, because assigning to a thread that is still running
    // ends the program.
    void startPainting(int periodMs = 25)
    {
        // Set before the thread starts, or the loop could find it false and end at once.
        painting_ = true;
        painter_ = std::thread([this, periodMs] {
            const QByteArray name = x_.display().toUtf8();
            xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const xcb_gcontext_t gc = xcb_generate_id(c);
            std::uint32_t values[] = {0x204060};
            xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, values);
            int step = 0;
            const int w = screen->width_in_pixels, h = screen->height_in_pixels;
            while (painting_) {
                std::uint32_t bg[] = {0x204060};
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, bg);
                xcb_rectangle_t all {0, 0, std::uint16_t(w), std::uint16_t(h)};
                // Covers the whole root window, which wipes out the bar of the step before.
                xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
                // Adds 0 to 63 to the lowest byte, which runs from 0x20 to 0x5f and never carries
                // into the next colour.
                std::uint32_t fg[] = {0xf0c020u + std::uint32_t(step % 64)};
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, fg);
                // The remainder keeps the bar on the screen: at a width of 1440 its left edge is
                // at most 1239 and its right edge ends at 1439. Both sides of the screen must be
                // larger than 200.
                xcb_rectangle_t bar {std::int16_t((step * 37) % (w - 200)), std::int16_t((step * 11) % (h - 200)), 200, 200};
                xcb_poly_fill_rectangle(c, screen->root, gc, 1, &bar);
                // xcb keeps requests in a buffer; without the flush a picture could stay there
                // during the wait.
                xcb_flush(c);
                ++step;
                // The next picture after one period; a stop ends the wait at once.
                std::unique_lock lock(paceMutex_);
                pace_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return !painting_; });
            }
            xcb_disconnect(c);
        });
    }
    void stopPainting()
    {
        {
            // Changed under the mutex, so the painter cannot check the flag, miss the notification
            // and then sleep for its full period.
            std::lock_guard lock(paceMutex_);
            painting_ = false;
        }
        pace_.notify_all();
        // Makes the call harmless when painting never started or has already been stopped.
        if (painter_.joinable())
            painter_.join();
    }

private:
    // Declared first and so destroyed last, after everything the painter uses.
    PrivateXServer x_;
    std::atomic<bool> painting_ {false};
    std::mutex paceMutex_;
    std::condition_variable pace_;
    std::thread painter_;
};

// Width and height of the elementary stream in `path`, as ffprobe reads it.
QString ffprobeSize(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0:s=x"), path});
    // If ffprobe is absent or fails, the output is empty and the comparison with an expected size
    // fails.
    probe.waitForFinished(10000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// One cast from a capture stream over a video connection to a local sink. The sink is declared
// first so that it outlives the connection that writes to it.
struct Cast {
    UnitSink sink;
    std::shared_ptr<VideoConnection> connection;
    std::shared_ptr<VideoCaptureStream> stream;

    explicit Cast(std::shared_ptr<VideoCaptureStream> s) : stream(std::move(s))
    {
        stream->deliverToSinks(true);
        connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
        // The sink listens on whatever port was free, so the connection has to be told before
        // run() starts it.
        connection->setPort(sink.port());
    }
    // Casts until `units` units have arrived (at most `limitMs`), then `extraMs` more.
    bool run(std::size_t units, int limitMs = 15000, int extraMs = 0)
    {
        connection->startMrror();
        auto& list = VideoSockListManager::getInstance();
        // Capture starts only once the connection's socket is listed, so that the first unit, the
        // configuration block, has somewhere to go.
        if (!waitUntil([&] { return list.findVideoSockByDev(QStringLiteral("127.0.0.1")) != nullptr; }))
            return false;
        stream->startScreenCapture();
        // Running out of time is not a failure here: run() can return true with fewer units than
        // asked, so callers check the count themselves.
        waitUntil([&] { return sink.units().size() >= units; }, limitMs);
        if (extraMs > 0)
            waitUntil([] { return false; }, extraMs);
        stream->stopScreenCapture(true);
        waitUntil([] { return false; }, 200); // the last units reach the sink
        connection->stopMirror();
        // The result tells whether the connection wound down, not how much arrived.
        return waitUntil([&] { return !connection->isBusy(); });
    }
    // The units without their 128-byte headers, in order of arrival, which joined together form
    // the plain H.264 stream.
    std::vector<QByteArray> payloads() const
    {
        std::vector<QByteArray> out;
        for (const auto& u : sink.units())
            out.push_back(u.payload());
        return out;
    }
    QString probe() const
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.h264"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (const auto& p : payloads())
            file.write(p);
        // Closing writes out what QFile still buffers; ffprobe could otherwise read a shortened
        // stream. The directory and the file go when this function returns.
        file.close();
        return ffprobeSize(path);
    }
};

bool haveXvfb() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

} // namespace

TEST(X11Capture, RetinaSizedScreenCastsAt1728By1080)
{
    if (!haveXvfb())
        GTEST_SKIP() << "Xvfb not installed";
    PaintedXServer x({2880, 1800});
    ASSERT_TRUE(x.isUp());
    x.startPainting();
    Cast cast(SCKVideoStream::create(nullptr, false));
    // Scaled to a height of 1080: 1080 / 1800 is 0.6, and 2880 x 0.6 is 1728. The width is known
    // before capture starts.
    EXPECT_EQ(cast.stream->screenWidth(), 1728);
    ASSERT_TRUE(cast.run(40));
    const auto units = cast.sink.units();
    ASSERT_GE(units.size(), 40u) << "two seconds of a moving picture";
    EXPECT_EQ(units[0].type(), VideoPacketHeader::ScreenConfiguration);
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end. The bytes are an Annex-B start code and the header of a sequence parameter set.
    EXPECT_TRUE(units[0].payload().startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
    EXPECT_EQ(units[1].type(), VideoPacketHeader::ScreenFrame);
    // A decoder can only begin at an IDR picture, so the first frame must be one.
    EXPECT_TRUE(holdsIdr(units[1].payload()));
    EXPECT_TRUE(headersWellFormed(units));
    const DecodeResult decoded = decodeH264(cast.payloads());
    EXPECT_EQ(decoded.errors, 0);
    // Only the first unit is a configuration block, so 40 units must decode to 39 pictures.
    EXPECT_EQ(decoded.frames, int(units.size()) - 1);
    EXPECT_EQ(cast.probe(), QStringLiteral("1728x1080"));
}

TEST(X11Capture, EachStreamCastsItsScreenSize)
{
    if (!haveXvfb())
        GTEST_SKIP() << "Xvfb not installed";
    struct Case {
        const char* name;
        QSize screen;
        QString expected;
        // A factory rather than a stream, because the stream must be made after the round's server
        // has set DISPLAY.
        std::function<std::shared_ptr<VideoCaptureStream>()> make;
    };
    // Screens up to 1080 high keep their size. The 3024 x 1964 one is scaled down: 3024 x 1080 /
    // 1964 is about 1663, and the width expected is 1664.
    const Case cases[] = {
        {"SCK", {1920, 1080}, "1920x1080", [] { return SCKVideoStream::create(nullptr, false); }},
        {"ARM", {3024, 1964}, "1664x1080", [] { return ARMVideoStream::create(nullptr, false); }},
        {"INTEL", {1440, 900}, "1440x900", [] { return INTELVideoStream::create(nullptr, false); }},
    };
    for (const auto& c : cases) {
        PaintedXServer x(c.screen);
        ASSERT_TRUE(x.isUp()) << c.name;
        // Without movement a stream may send no more than its first two units and never reach six.
        x.startPainting();
        Cast cast(c.make());
        ASSERT_TRUE(cast.run(6)) << c.name;
        EXPECT_GE(cast.sink.units().size(), 5u) << c.name;
        EXPECT_EQ(cast.probe(), c.expected) << c.name;
        EXPECT_EQ(decodeH264(cast.payloads()).errors, 0) << c.name;
    }
}

TEST(X11Capture, StandingScreenRepeatsOnlyOnTheDisplayStream)
{
    if (!haveXvfb())
        GTEST_SKIP() << "Xvfb not installed";
    // Nothing is painted here, so whatever comes after the first frame is a repeat.
    PaintedXServer x({800, 600});
    ASSERT_TRUE(x.isUp());
    for (bool displayStream : {false, true}) {
        Cast cast(displayStream ? std::shared_ptr<VideoCaptureStream>(INTELVideoStream::create(nullptr, false))
                                : std::shared_ptr<VideoCaptureStream>(SCKVideoStream::create(nullptr, false)));
        // The display stream: until six units are in; the others: the first two, then 0.7 s more.
        ASSERT_TRUE(displayStream ? cast.run(6, 10000) : cast.run(2, 10000, 700));
        const auto units = cast.sink.units();
        // The 0.7 s of extra time gives an unwanted repeat the chance to arrive, which is why the
        // other stream's count is checked exactly.
        if (displayStream)
            EXPECT_GE(units.size(), 6u) << "repeats every frame time from the third";
        else
            EXPECT_EQ(units.size(), 2u) << "the block and the key frame";
    }
}

TEST(X11Capture, AScreenThatCannotGrowHasNoExtendedDisplayAndGetsNoServerInstead)
{
    if (!haveXvfb())
        GTEST_SKIP() << "Xvfb not installed";
    PaintedXServer main({1280, 800});
    ASSERT_TRUE(main.isUp());
    // Xvfb's screen has one size: the check says so, and a creation asked all the same fails.
    QXVirtualDisplayManager manager(platform::desktopVirtualDisplayPlatform());
    std::optional<QString> reason;
    manager.checkVirtualDisplay([&](QString r) { reason = r; });
    ASSERT_TRUE(reason.has_value()) << "answered at once on X11";
    EXPECT_TRUE(reason->startsWith(QStringLiteral("the desktop cannot be extended: the screen (1280x800) cannot grow")))
        << reason->toStdString();
    std::optional<bool> result;
    std::optional<QXVirtualDisplayError> error;
    manager.createVirtualDisplayAsync(true, 5.0, [&](bool ok, std::optional<QXVirtualDisplayError> e) {
        result = ok;
        error = e;
    });
    // Waits longer than the creation's own 5 s limit, so even a creation that timed out would
    // still get to answer.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 8000));
    EXPECT_FALSE(*result);
    ASSERT_TRUE(error.has_value());
    // The code for a display that could not be made; one that was made but never appeared gives
    // -2.
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(manager.getVirtualExtendDisplayId(), 0u);
    EXPECT_TRUE(platform::CastRecord().read().xServers.empty()) << "no private server";
}

TEST(X11Capture, GrabsSayWhichRowsWereDrawn)
{
    if (!haveXvfb())
        GTEST_SKIP() << "Xvfb is not installed";
    PaintedXServer x({640, 480});
    ASSERT_TRUE(x.isUp());
    auto provider = platform::x11ScreenSourceProvider();
    // Both rounds use the same server, so the second draws its white band over the one already
    // there. That must still count as a change: what matters is that rows were drawn, not that
    // their pixels differ.
    for (const bool cursor : {false, true}) {
        SCOPED_TRACE(cursor ? "with the cursor" : "without the cursor");
        QString error;
        // This provider's display id is the X server's number, 240 for ":240".
        auto source = provider->open(std::uint32_t(x.number()), cursor, &error);
        ASSERT_TRUE(source) << error.toStdString();
        auto first = source->grab();
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->changedRows) << "the first picture is new everywhere";
        first.reset();

        const QByteArray name = ":" + QByteArray::number(x.number());
        // Draws over a connection of its own, as another program would, so the source has to learn
        // of it from the server.
        xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_gcontext_t gc = xcb_generate_id(c);
        std::uint32_t white[] = {0xffffff};
        xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, white);
        xcb_rectangle_t band {100, 300, 200, 40};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &band);
        // The server handles a connection's requests in order, so a reply to this one means that
        // the fill before it is done. The reply is allocated by xcb and has to be freed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // drawn by now
        // The source hears of the drawing on a different connection, so the news may arrive a
        // little later.
        ASSERT_TRUE(waitUntil([&] { return source->hasChanged(); }));
        auto drawn = source->grab();
        ASSERT_TRUE(drawn && drawn->changedRows);
        // The band starts at row 300 and is 40 high, so its last row is 339: bottom is the row
        // after the last one changed.
        EXPECT_EQ(drawn->changedRows->bottom, 340);
        // The cursor's rows can only move the top upwards; the bottom stays at 340 in both rounds.
        if (cursor)
            EXPECT_LE(drawn->changedRows->top, 300) << "the rows of the cursor drawn in count too";
        else
            EXPECT_EQ(drawn->changedRows->top, 300);
        xcb_disconnect(c);
    }
}
