// Screen grabs over xcb: MIT-SHM GetImage of the root window into shared segments that are reused
// once no frame holds them, DAMAGE to learn whether anything was drawn since the last grab, and
// XFIXES for the cursor, which X never draws into the root's pixels.
#include "platform/api/ScreenSource.h"

#include "platform/linux/X11Authority.h"
#include "platform/linux/PortalScreenSourceProvider.h"
#include "platform/linux/X11Monitors.h"

#include "base/Log.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace quorix::platform {

// Microseconds on a clock that does not jump when the wall clock is set, so two stamps can be
// subtracted. 2 s and 3,500,000 ns give 2,003,500. Seconds are widened first so the product cannot
// overflow a 32-bit time_t.
std::int64_t monotonicUs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Empty when nothing speaks for Wayland. The server's own extension is asked first because it
// describes the display itself, while the session type is only text from the environment; "
// Wayland " counts as well, since spaces and case are ignored.
QString waylandCaptureReason(const QString& sessionType, bool xwaylandExtension)
{
    if (xwaylandExtension)
        return QStringLiteral("the X server is XWayland: X clients see only other X clients' windows, not the Wayland desktop");
    if (sessionType.trimmed().compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("the desktop session is a Wayland session (XDG_SESSION_TYPE=wayland)");
    return {};
}

// One sign of Wayland is enough for the portal. X11 is chosen only when no Wayland display is set,
// the session type is not "wayland" and the server is not XWayland.
CaptureRoad captureRoad(const QString& sessionType, bool waylandDisplaySet, bool xwaylandExtension)
{
    if (waylandDisplaySet || !waylandCaptureReason(sessionType, xwaylandExtension).isEmpty())
        return CaptureRoad::Portal;
    return CaptureRoad::X11;
}

QString x11DisplayName(std::uint32_t displayId)
{
    // The monitor bit is not part of the X display number: display 3 and the client's monitor on
    // display 3 both give ":3".
    return QStringLiteral(":%1").arg(displayId & ~kX11MonitorDisplayBit);
}

namespace {

// At most this many grabbed pictures are alive at once (the streams hold one, encode one).
constexpr std::size_t kMaxSegments = 4;

// The connection lives as long as the source or any picture grabbed through it, whichever is last.
struct XConnection {
    xcb_connection_t* conn;
    explicit XConnection(xcb_connection_t* c) : conn(c) {}
    ~XConnection() { xcb_disconnect(conn); }
};

// One picture buffer in shared memory, mapped here and attached by the X server. It holds the
// connection because its destructor still has to send the detach, possibly after the source itself
// is gone.
struct ShmSegment {
    std::shared_ptr<XConnection> connection;
    xcb_shm_seg_t seg = 0;
    int shmId = -1;
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;

    ~ShmSegment()
    {
        // `seg` is 0 when the server never attached. On a broken connection there is nobody to
        // tell, and the server drops its side when the client goes.
        if (connection && seg && !xcb_connection_has_error(connection->conn)) {
            xcb_shm_detach(connection->conn, seg);
            xcb_flush(connection->conn);
        }
        if (data)
            shmdt(data);
    }
};

// ":1.0" gives 1 and "host:10.1" gives 10; "" or ":x" gives none. The last colon is used because a
// host name may contain colons itself.
std::optional<std::uint32_t> displayNumberOf(const QByteArray& name)
{
    const int colon = name.lastIndexOf(':');
    if (colon < 0)
        return std::nullopt;
    QByteArray number = name.mid(colon + 1);
    if (const int dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    bool ok = false;
    const uint n = number.toUInt(&ok);
    return ok ? std::optional<std::uint32_t>(n) : std::nullopt;
}

// Captures one fixed rectangle of the root window. The loop is hasChanged(), then grab() when it
// says yes: the first drains the events and fetches the cursor, the second resets DAMAGE, reads
// the pixels and blends that cursor in. Frames may outlive the source, since each holds its buffer
// and through it the connection.
class X11ScreenSource : public ScreenSource {
public:
    // Grabs `area` of the screen's root window.
    X11ScreenSource(xcb_connection_t* conn, xcb_screen_t* screen, QRect area, bool showCursor)
        : connection_(std::make_shared<XConnection>(conn)), conn_(conn), root_(screen->root), origin_(area.topLeft()),
          size_(area.size()), showCursor_(showCursor)
    {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
        if (damage && damage->present) {
            // An extension wants its version request before any other. The answer itself is not
            // needed.
            auto* version = xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr);
            std::free(version);
            damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
            damage_ = xcb_generate_id(conn_);
            // At this level the server sends one notify when the damage goes from empty to not
            // empty, then stays quiet until grab() subtracts it, so heavy drawing does not flood
            // the queue.
            xcb_damage_create(conn_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(conn_);
        }
        // XFIXES draws the cursor in, and its regions tell which part of the screen DAMAGE saw change.
        auto* version = xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr);
        hasXFixes_ = version != nullptr;
        // Regions came with XFIXES 2, and this one is of use only for taking over what DAMAGE
        // recorded. Without it grabs still work, but the changed rows are unknown.
        if (version && version->major_version >= 2 && damage_) {
            region_ = xcb_generate_id(conn_);
            xcb_xfixes_create_region(conn_, region_, 0, nullptr);
        }
        std::free(version);
    }

    ~X11ScreenSource() override
    {
        // Drops only the source's own references; a buffer that a frame still holds stays mapped
        // until that frame is gone.
        segments_.clear();
        std::free(cursor_);
        if (damage_ && isAlive()) {
            xcb_damage_destroy(conn_, damage_);
            if (region_)
                xcb_xfixes_destroy_region(conn_, region_);
            xcb_flush(conn_);
        }
    }

    QSize size() const override { return size_; }
    bool isAlive() const override { return xcb_connection_has_error(conn_) == 0; }

    // True until a grab has succeeded, and true each time without DAMAGE, as nothing could then
    // show that the screen stood still. When a notify made it true, grab() has to follow: the
    // event is used up here, and the next one comes only after grab() has subtracted the damage.
    bool hasChanged() override
    {
        bool changed = !grabbed_ || !damage_;
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            // The mask removes the top bit, which marks events sent by another client.
            if ((event->response_type & 0x7f) == damageEvent_)
                changed = true;
            std::free(event);
        }
        if (showCursor_ && hasXFixes_) {
            std::free(cursor_);
            cursor_ = xcb_xfixes_get_cursor_image_reply(conn_, xcb_xfixes_get_cursor_image(conn_), nullptr);
            // Compared with the cursor drawn into the last picture, not the one seen last, so a
            // move keeps counting until a grab has shown it.
            if (cursor_ && (cursor_->x != lastCursorX_ || cursor_->y != lastCursorY_
                            || cursor_->cursor_serial != lastCursorSerial_))
                changed = true;
        }
        return changed;
    }

    // Returns null when the connection is broken, when no buffer is free and when the server
    // refuses the image. The requests below go out together and their replies are read afterwards,
    // which saves round trips.
    std::shared_ptr<CapturedFrame> grab() override
    {
        if (!isAlive())
            return nullptr;
        // Taken before DAMAGE is reset, so without a buffer the rows drawn so far stay recorded.
        auto segment = freeSegment();
        if (!segment)
            return nullptr;
        std::optional<xcb_xfixes_fetch_region_cookie_t> drawn;
        if (damage_) {
            // Forget what was drawn so far: the next notify means a change after this grab. What
            // was drawn goes into the region, read back together with the picture.
            xcb_damage_subtract(conn_, damage_, XCB_NONE, region_ ? region_ : XCB_NONE);
            // The reset comes before the image request. Something drawn between the two is in this
            // picture and is reported again for the next: rows may be sent twice but are not
            // missed.
            if (region_)
                drawn = xcb_xfixes_fetch_region(conn_, region_);
        }
        xcb_generic_error_t* error = nullptr;
        // The server writes the pixels straight into the segment, and the reply only says that it
        // is done, so the buffer must not be read before it arrives.
        auto* reply = xcb_shm_get_image_reply(
            conn_,
            xcb_shm_get_image(conn_, root_, std::int16_t(origin_.x()), std::int16_t(origin_.y()),
                              std::uint16_t(size_.width()), std::uint16_t(size_.height()),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
            &error);
        // Read even when the image failed, so that the region's reply does not stay queued on the
        // connection.
        std::optional<RowSpan> changed = drawn ? drawnRows(*drawn) : std::nullopt;
        if (!reply) {
            if (error)
                QX_LOGE("screen grab failed, X error {}", int(error->error_code));
            std::free(error);
            // The next picture may differ anywhere from the last one handed out.
            grabbed_ = false;
            return nullptr;
        }
        std::free(reply);
        // Taken after the reply, when the pixels are complete.
        const std::int64_t now = monotonicUs();
        // Normally hasChanged() has already fetched the cursor and that image is used again; this
        // covers a grab() without it.
        if (showCursor_ && !cursor_ && hasXFixes_)
            cursor_ = xcb_xfixes_get_cursor_image_reply(conn_, xcb_xfixes_get_cursor_image(conn_), nullptr);
        // The cursor is drawn in by us: where it was and where it is now changed too.
        if (changed)
            changed = changed->united(cursorRows_);
        // The old rows were added just above, before this reset. If no cursor is drawn now, the
        // next picture has none to cover up.
        cursorRows_ = {};
        if (showCursor_ && cursor_) {
            drawCursor(segment->data);
            lastCursorX_ = cursor_->x;
            lastCursorY_ = cursor_->y;
            lastCursorSerial_ = cursor_->cursor_serial;
            // The hot spot is the pixel that points, so the image starts above it: y 100 with yhot
            // 4 and height 24 covers rows 96 to 120. At y 2 that would be -2 to 22, cut to 0 to
            // 22.
            const int top = int(cursor_->y) - int(cursor_->yhot) - origin_.y();
            cursorRows_ = RowSpan {std::clamp(top, 0, size_.height()), std::clamp(top + int(cursor_->height), 0, size_.height())};
            if (changed)
                changed = changed->united(cursorRows_);
        }
        const bool first = !grabbed_;
        grabbed_ = true;
        auto frame = std::make_shared<CapturedFrame>();
        frame->pixels = segment->data;
        frame->width = size_.width();
        frame->height = size_.height();
        // Four bytes a pixel without padding: 1920 pixels make 7680 bytes.
        frame->stride = size_.width() * 4;
        frame->captureUs = now;
        // The first picture, and the first after a failed grab, has no earlier one to be compared
        // with, so its changed rows are not filled in.
        if (!first)
            frame->changedRows = changed;
        // Keeps the buffer from being reused: freeSegment() passes it over until the last copy of
        // this pointer is gone.
        frame->owner = segment;
        return frame;
    }

private:
    std::shared_ptr<ShmSegment> freeSegment()
    {
        // A count of 1 means that only `segments_` holds the buffer, so no reader can still be
        // looking at the pixels about to be overwritten.
        for (auto& s : segments_)
            if (s.use_count() == 1)
                return s;
        if (segments_.size() >= kMaxSegments) {
            QX_LOGW("all {} screen buffers are held; picture skipped", kMaxSegments);
            return nullptr;
        }
        auto s = std::make_shared<ShmSegment>();
        // 1920 x 1080 needs 8,294,400 bytes. The factors are widened before multiplying so that
        // the product is not computed as int.
        s->bytes = std::size_t(size_.width()) * std::size_t(size_.height()) * 4u;
        s->shmId = shmget(IPC_PRIVATE, s->bytes, IPC_CREAT | 0600);
        if (s->shmId < 0) {
            QX_LOGE("shmget of {} bytes failed", s->bytes);
            return nullptr;
        }
        void* addr = shmat(s->shmId, nullptr, 0);
        // Marked for removal at once: the segment goes when both sides have detached.
        shmctl(s->shmId, IPC_RMID, nullptr);
        // Checked after the removal mark, so a failed shmat leaves no segment behind in the
        // system. Linux still lets the X server attach a marked segment by its id while this
        // process has it mapped.
        if (addr == reinterpret_cast<void*>(-1)) {
            QX_LOGE("shmat failed");
            return nullptr;
        }
        s->data = static_cast<std::uint8_t*>(addr);
        s->connection = connection_;
        s->seg = xcb_generate_id(conn_);
        // Checked, because the attach can fail where the server does not share our memory, as with
        // a remote display. The last 0 gives the server write access.
        xcb_generic_error_t* error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, s->seg, std::uint32_t(s->shmId), 0));
        if (error) {
            std::free(error);
            // Tells the destructor that there is nothing to detach; it still unmaps our side.
            s->seg = 0;
            QX_LOGE("the X server cannot attach the screen buffer (MIT-SHM)");
            return nullptr;
        }
        segments_.push_back(s);
        return s;
    }

    // The rows of this source's area inside the region DAMAGE filled; none (unknown) when it cannot be read.
    std::optional<RowSpan> drawnRows(xcb_xfixes_fetch_region_cookie_t cookie) const
    {
        auto* reply = xcb_xfixes_fetch_region_reply(conn_, cookie, nullptr);
        if (!reply)
            return std::nullopt;
        // Starts with no rows: a region that was read but is empty means nothing was drawn, unlike
        // the nullopt above, which means nobody knows.
        RowSpan rows;
        const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(reply);
        const int count = xcb_xfixes_fetch_region_rectangles_length(reply);
        for (int i = 0; i < count; ++i) {
            // From root to picture coordinates: in an area that starts at y 100, a rectangle at y
            // 150 of height 30 covers rows 50 to 80. One at y 50 of height 80 gives -50 to 30, cut
            // to 0 to 30.
            const int top = std::clamp(int(r[i].y) - origin_.y(), 0, size_.height());
            const int bottom = std::clamp(int(r[i].y) + int(r[i].height) - origin_.y(), 0, size_.height());
            const int left = int(r[i].x) - origin_.x();
            if (left + int(r[i].width) <= 0 || left >= size_.width())
                continue; // beside this source's area
            rows = rows.united({top, bottom});
        }
        std::free(reply);
        return rows;
    }

    // Blends the cursor (premultiplied ARGB) over the picture at its position.
    void drawCursor(std::uint8_t* pixels) const
    {
        const int cw = cursor_->width;
        const int ch = cursor_->height;
        // The cursor's top left corner in the picture; negative when it sticks out at the left or
        // top.
        const int x0 = int(cursor_->x) - int(cursor_->xhot) - origin_.x();
        const int y0 = int(cursor_->y) - int(cursor_->yhot) - origin_.y();
        const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor_);
        const int width = size_.width();
        const int height = size_.height();
        // Starts at the first visible row of the cursor image: with y0 = -5 that is row 5, which
        // lands on picture row 0. The loop over x does the same for columns.
        for (int y = std::max(0, -y0); y < ch && y0 + y < height; ++y) {
            std::uint8_t* row = pixels + (std::size_t(y0 + y) * std::size_t(width)) * 4u;
            for (int x = std::max(0, -x0); x < cw && x0 + x < width; ++x) {
                const std::uint32_t c = image[std::size_t(y) * std::size_t(cw) + std::size_t(x)];
                const std::uint32_t alpha = c >> 24;
                if (alpha == 0)
                    continue;
                std::uint8_t* p = row + std::size_t(x0 + x) * 4u;
                // The cursor's colours are already multiplied by its alpha, so only the picture is
                // scaled. Alpha 128, colour 100 over 200: keep is 127, 200 * 127 / 255 is 99, and
                // the result is 199.
                const std::uint32_t keep = 255 - alpha;
                p[0] = std::uint8_t((c & 0xff) + p[0] * keep / 255);
                p[1] = std::uint8_t(((c >> 8) & 0xff) + p[1] * keep / 255);
                p[2] = std::uint8_t(((c >> 16) & 0xff) + p[2] * keep / 255);
            }
        }
    }

    std::shared_ptr<XConnection> connection_;
    // The same connection as in `connection_`, which is what keeps it open.
    xcb_connection_t* conn_;
    xcb_window_t root_;
    // The area's top left corner in root coordinates; subtracted wherever the server's positions
    // become picture positions.
    QPoint origin_;
    QSize size_;
    bool showCursor_;
    bool hasXFixes_ = false;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    // The rows the cursor covers in the last picture handed out.
    RowSpan cursorRows_;
    std::uint8_t damageEvent_ = 0;
    bool grabbed_ = false;
    // The newest cursor image, owned here and released with free(); null until one is fetched or
    // when fetching failed.
    xcb_xfixes_get_cursor_image_reply_t* cursor_ = nullptr;
    std::int16_t lastCursorX_ = -1;
    std::int16_t lastCursorY_ = -1;
    std::uint32_t lastCursorSerial_ = 0;
    std::vector<std::shared_ptr<ShmSegment>> segments_;
};

// The caller must disconnect what it gets. `*screen` points into the connection's setup data, so
// it is valid only until then, and it is not set when null is returned.
xcb_connection_t* connectTo(std::uint32_t displayId, xcb_screen_t** screen)
{
    const QByteArray name = x11DisplayName(displayId).toLatin1();
    int screenNumber = 0;
    xcb_connection_t* conn = x11Connect(name, &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return nullptr;
    }
    *screen = it.data;
    return conn;
}

// The whole root window, or the client's monitor on it for a monitor's id (inside the root window).
std::optional<QRect> areaOf(xcb_connection_t* conn, xcb_screen_t* screen, std::uint32_t displayId)
{
    const QRect root(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    if (!(displayId & kX11MonitorDisplayBit))
        return root;
    const std::optional<QRect> monitor = x11MonitorArea(conn, screen->root, kX11CastMonitorName);
    if (!monitor)
        return std::nullopt;
    // The server refuses an image that reaches past the root window. On a 1920 x 1080 root, a 1280
    // x 720 monitor at x 1000 is cut to 920 x 720; one wholly outside becomes empty, which open()
    // refuses.
    return monitor->intersected(root);
}

// The numbers of the X displays whose sockets (/tmp/.X11-unix/X<n>) belong to this user, in order.
std::vector<std::uint32_t> usersDisplays()
{
    std::vector<std::uint32_t> numbers;
    const QDir sockets(QStringLiteral("/tmp/.X11-unix"));
    // QDir lists sockets only with the System filter.
    for (const QString& name : sockets.entryList({QStringLiteral("X*")}, QDir::System | QDir::Files)) {
        bool ok = false;
        const uint n = name.mid(1).toUInt(&ok);
        struct stat st {};
        // lstat does not follow links, so a link called X5 is judged as a link and fails the
        // socket test below.
        if (!ok || n > 65535 || ::lstat(QFile::encodeName(sockets.filePath(name)).constData(), &st) != 0)
            continue;
        if (S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
            numbers.push_back(std::uint32_t(n));
    }
    // Names sort as text, with X10 before X2; the numbers are put in their real order here.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Keeps no state: each size query opens a connection of its own and closes it again, and only
// open() passes one on, to the source it returns.
class X11ScreenSourceProvider : public ScreenSourceProvider {
public:
    std::uint32_t mainDisplayId() override
    {
        // Display 0 when DISPLAY is unset or has no number in it.
        return displayNumberOf(qgetenv("DISPLAY")).value_or(0);
    }

    // An empty size means that the display cannot be opened or the client's monitor is not on it;
    // displays() relies on that to test for both.
    QSize displaySize(std::uint32_t displayId) override
    {
        xcb_screen_t* screen = nullptr;
        xcb_connection_t* conn = connectTo(displayId, &screen);
        if (!conn)
            return {};
        const std::optional<QRect> area = areaOf(conn, screen, displayId);
        xcb_disconnect(conn);
        return area ? area->size() : QSize();
    }

    // The main display when it is there, then the client's monitor on it while there is one, then
    // the other X displays this user runs (a private server of the extended display among them),
    // found by their sockets.
    std::vector<std::uint32_t> displays() override
    {
        std::vector<std::uint32_t> ids;
        const std::uint32_t main = mainDisplayId();
        if (!displaySize(main).isEmpty()) {
            ids.push_back(main);
            if (!displaySize(main | kX11MonitorDisplayBit).isEmpty())
                ids.push_back(main | kX11MonitorDisplayBit);
        }
        // Listed for their socket alone, without connecting, so open() can still fail for one of
        // these.
        for (const std::uint32_t other : usersDisplays())
            if (other != main)
                ids.push_back(other);
        return ids;
    }

    // Until the source is built the connection belongs to this method, so each failure after
    // connecting closes it; from then on the source does.
    std::unique_ptr<ScreenSource> open(std::uint32_t displayId, bool showCursor, QString* error) override
    {
        xcb_screen_t* screen = nullptr;
        xcb_connection_t* conn = connectTo(displayId, &screen);
        if (!conn) {
            if (error)
                *error = QStringLiteral("cannot open X display %1").arg(x11DisplayName(displayId));
            return nullptr;
        }
        // Grabs have no path without shared memory, so a server that lacks it is turned down here
        // and not at the first picture.
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
        if (!shm || !shm->present) {
            if (error)
                *error = QStringLiteral("X display %1 has no MIT-SHM").arg(x11DisplayName(displayId));
            xcb_disconnect(conn);
            return nullptr;
        }
        const std::optional<QRect> area = areaOf(conn, screen, displayId);
        if (!area || area->isEmpty()) {
            if (error)
                *error = QStringLiteral("X display %1 has no monitor \"%2\"")
                             .arg(x11DisplayName(displayId), QLatin1String(kX11CastMonitorName));
            xcb_disconnect(conn);
            return nullptr;
        }
        return std::make_unique<X11ScreenSource>(conn, screen, *area, showCursor);
    }

    // Empty when the windows can be captured. Both signs are passed on, so an X display under a
    // Wayland session gets a reason even if its server is not XWayland.
    QString desktopHiddenReason(std::uint32_t displayId) override
    {
        const bool xwayland = hasXWayland(displayId);
        const QString reason = waylandCaptureReason(QString::fromLocal8Bit(qgetenv("XDG_SESSION_TYPE")), xwayland);
        if (!reason.isEmpty())
            QX_LOGW("screen capture of {} would miss the desktop's windows: {}", x11DisplayName(displayId), reason);
        return reason;
    }
};

} // namespace

// False also when the display cannot be opened, so false does not prove that a plain X server is
// there.
bool hasXWayland(std::uint32_t displayId)
{
    bool xwayland = false;
    xcb_screen_t* screen = nullptr;
    if (xcb_connection_t* conn = connectTo(displayId, &screen)) {
        static const char kName[] = "XWAYLAND";
        // Asked by name over the wire, with the length 8 and no terminating zero.
        const auto cookie = xcb_query_extension(conn, sizeof kName - 1, kName);
        if (xcb_query_extension_reply_t* reply = xcb_query_extension_reply(conn, cookie, nullptr)) {
            xwayland = reply->present;
            std::free(reply);
        }
        // Xwayland before 23.1 (Debian 12 has 22.1) has no such extension; every Xwayland names its
        // outputs XWAYLAND0, XWAYLAND1, ...
        xwayland = xwayland || x11HasOutputNamed(conn, screen->root, kName);
        xcb_disconnect(conn);
    }
    return xwayland;
}

std::shared_ptr<ScreenSourceProvider> x11ScreenSourceProvider()
{
    // Made on first use and shared by all callers; C++ makes sure that threads arriving together
    // build only one.
    static const auto provider = std::make_shared<X11ScreenSourceProvider>();
    return provider;
}

} // namespace quorix::platform
