// The cursor over xcb: QueryPointer for the position, XFIXES for the cursor's image (hidden when
// every pixel of it is fully transparent; read again only after XFIXES told of a cursor change) and
// RandR's monitors for the screens (the primary one is the main screen). X counts y from the top of the root window; the cast counts it from the bottom
// of the main screen.
#include "dormant/platform/api/CursorSource.h"

#include "platform/linux/X11Authority.h"

#include "base/Log.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QByteArray>
#include <QRect>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace quorix::platform {

namespace {

// Owns the X connection and closes it at the end. Position and screens are asked of the server on
// each call; only the cursor's visibility is cached, in visible_, and dropped when a cursor event
// arrives.
class X11CursorSource final : public CursorSource {
public:
    // The server assigns extension event numbers at run time, so the number to watch for is the
    // base plus the offset: a base of 87 gives 88.
    X11CursorSource(xcb_connection_t* conn, xcb_screen_t* screen, bool randr, std::uint8_t xfixesFirstEvent)
        : conn_(conn), root_(screen->root), rootSize_(screen->width_in_pixels, screen->height_in_pixels), randr_(randr),
          cursorNotify_(std::uint8_t(xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY))
    {
        xcb_xfixes_select_cursor_input(conn_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        // Requests wait in a buffer; the flush sends the selection now, so that changes are
        // reported from the start.
        xcb_flush(conn_);
    }
    ~X11CursorSource() override { xcb_disconnect(conn_); }

    QSizeF referenceScreenSize() override
    {
        const auto screens = monitors();
        // The last entry is not always the last one RandR reported, because monitors() moves the
        // primary to the front.
        return screens.empty() ? QSizeF() : QSizeF(screens.back().size());
    }

    std::optional<QPointF> mouseLocation() override
    {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
        if (!reply)
            return std::nullopt;
        const double x = reply->root_x;
        const double y = reply->root_y;
        std::free(reply);
        const auto screens = monitors();
        const QRect main = screens.empty() ? QRect(QPoint(0, 0), rootSize_) : screens.front();
        // With the main screen 1920 x 1080 at (1920, 0), a pointer at (2000, 100) gives x = 80 and
        // y = 1080 - 100 = 980. On another screen the result can be negative or exceed the main
        // screen's size.
        return QPointF(x - main.x(), double(main.y() + main.height()) - y);
    }

    bool isCursorVisible() override
    {
        // Held through the draining and the reading, so that two threads cannot interleave on
        // visible_.
        std::lock_guard lock(visibilityMutex_);
        // Empties the queue without blocking. Other events are discarded too, and each one must be
        // freed. The mask removes the bit that marks events sent by another client.
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            if ((event->response_type & 0x7F) == cursorNotify_)
                visible_.reset();
            std::free(event);
        }
        if (!visible_)
            visible_ = readCursorImage();
        return *visible_;
    }

private:
    bool readCursorImage()
    {
        xcb_xfixes_get_cursor_image_reply_t* reply =
            xcb_xfixes_get_cursor_image_reply(conn_, xcb_xfixes_get_cursor_image(conn_), nullptr);
        if (!reply)
            return true;
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
        const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply);
        bool visible = false;
        // Alpha is the top byte: 0x00FFFFFF gives 0 and 0x01000000 gives 1. The loop stops at the
        // first pixel that shows; an image without pixels counts as hidden.
        for (int i = 0; i < count && !visible; ++i)
            visible = (pixels[i] >> 24) != 0;
        std::free(reply);
        return visible;
    }

    // The screens, the main (primary) one first; the root window when RandR has none.
    std::vector<QRect> monitors()
    {
        std::vector<QRect> out;
        if (randr_) {
            // The argument 1 asks for active monitors only.
            xcb_randr_get_monitors_reply_t* reply =
                xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr);
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
                    const QRect r(it.data->x, it.data->y, it.data->width, it.data->height);
                    // Putting the primary in front keeps the others in order: A, B (primary), C
                    // becomes B, A, C.
                    if (it.data->primary)
                        out.insert(out.begin(), r);
                    else
                        out.push_back(r);
                }
                std::free(reply);
            }
        }
        // Also covers a missing RandR and a failed reply, so callers get at least one rectangle.
        if (out.empty())
            out.emplace_back(QPoint(0, 0), rootSize_);
        return out;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    QSize rootSize_;
    bool randr_;
    const std::uint8_t cursorNotify_;
    std::mutex visibilityMutex_;
    std::optional<bool> visible_; // none: to be read
};

bool extensionAnswers(xcb_connection_t* conn, xcb_extension_t* ext)
{
    // This data belongs to the connection's cache and must not be freed, unlike the replies.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn, ext);
    return data && data->present;
}

} // namespace

std::shared_ptr<CursorSource> openX11CursorSource(const QString& display, QString* error)
{
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* conn = x11Connect(name, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        // A failed connection is still an object that has to be released.
        xcb_disconnect(conn);
        if (error)
            *error = QStringLiteral("cannot open the X display %1").arg(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display);
        return nullptr;
    }
    // Steps to the screen the display name selected; rem reaches 0 if the server has fewer.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem || !extensionAnswers(conn, &xcb_xfixes_id)) {
        xcb_disconnect(conn);
        if (error)
            *error = QStringLiteral("the X display has no XFIXES");
        return nullptr;
    }
    // XFIXES expects the client to announce its version before other requests, so this comes
    // before the source is built. The reply's content is not used.
    std::free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
    bool randr = extensionAnswers(conn, &xcb_randr_id);
    if (randr) {
        xcb_randr_query_version_reply_t* v =
            xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr);
        // GetMonitors came with RandR 1.5: 1.4 is refused, 1.5 and 2.0 pass. Without it the source
        // treats the root window as the single screen.
        randr = v && (v->major_version > 1 || v->minor_version >= 5);
        std::free(v);
    }
    const std::uint8_t firstEvent = xcb_get_extension_data(conn, &xcb_xfixes_id)->first_event;
    // From here the source owns the connection; the early returns above had to close it
    // themselves.
    return std::make_shared<X11CursorSource>(conn, it.data, randr, firstEvent);
}

} // namespace quorix::platform
