/*
 * Injects pointer, button, wheel and key events into an X display through XTEST, and answers
 * questions about its monitors and keyboard layout. openX11InputInjector() first makes sure that
 * XTEST, XKB and a core keyboard are there, then hands the connection to the injector, which
 * closes it. Events are queued on the connection and flushed before a public call returns. The
 * monitor list and the keymap are caches without a lock, refilled on demand, so calls must come
 * one at a time.
 */
#include "platform/api/InputInjector.h"

#include "platform/linux/X11Authority.h"
#include "platform/linux/XkbKeys.h"

#include "base/Log.h"

#include <QElapsedTimer>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>

namespace quorix::platform {
namespace {

constexpr xcb_keycode_t kNoKey = 0;

class X11InputInjector final : public InputInjector {
public:
    // Takes over `conn`. `screen` points into the connection's setup data, so its values are
    // copied and the pointer is not kept.
    X11InputInjector(xcb_connection_t* conn, xcb_screen_t* screen, std::int32_t keyboardId)
        : conn_(conn), root_(screen->root), rootBounds_(0, 0, screen->width_in_pixels, screen->height_in_pixels),
          keyboardId_(keyboardId), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
    {
    }

    ~X11InputInjector() override
    {
        // The keymap goes while its context and the connection still exist; the connection is
        // closed last.
        keys_.reset(nullptr, 0);
        xkb_context_unref(context_);
        xcb_disconnect(conn_);
    }

    QPointF pointerPosition() override
    {
        // Waits for a round trip to the server. A failed query gives (0, 0), which a caller cannot
        // tell from the real corner.
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
        if (!reply)
            return {};
        const QPointF at(reply->root_x, reply->root_y);
        std::free(reply);
        return at;
    }

    std::vector<QRectF> displays() override
    {
        refreshMonitors();
        std::vector<QRectF> bounds;
        for (const Monitor& m : monitors_)
            bounds.push_back(m.bounds);
        // Without an answer from RandR the whole root window counts as one display, so the list is
        // never empty.
        if (bounds.empty())
            bounds.push_back(rootBounds_);
        return bounds;
    }

    std::optional<QRectF> displayBounds(std::int64_t displayId) override
    {
        refreshMonitors();
        for (const Monitor& m : monitors_)
            if (m.output == displayId)
                return m.bounds;
        return std::nullopt;
    }

    void movePointer(QPointF to) override
    {
        // Detail 0 makes the motion absolute in root coordinates; fractions are rounded, so 10.6
        // goes to 11.
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(qRound(to.x())),
                            std::int16_t(qRound(to.y())), XCB_NONE);
        xcb_flush(conn_);
    }

    void postButton(MouseButton button, bool down, QPointF at) override
    {
        // The server handles requests in order, so a move sent first makes the button land at
        // `at`. A fractional `at` never equals the whole-pixel position and is sent each time.
        if (at != pointerPosition())
            movePointer(at);
        // X counts left, middle, right as 1, 2, 3; any button that is neither left nor right goes
        // out as 2.
        const std::uint8_t number = button == MouseButton::Left ? 1 : button == MouseButton::Right ? 3 : 2;
        xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, root_, 0,
                            0, XCB_NONE);
        xcb_flush(conn_);
    }

    void postScroll(int vertical, int horizontal) override
    {
        // X wheels move in steps: buttons 4/5 (up/down) and 6/7 (left/right).
        clickWheel(vertical, 4, 5);
        // A positive amount scrolls up in the line above, but left here.
        clickWheel(horizontal, 6, 7);
        xcb_flush(conn_);
    }

    void postKey(std::uint16_t virtualKey, bool down, unsigned modifiers) override
    {
        const xcb_keycode_t key = xcb_keycode_t(keys_.keycodeOf(virtualKey));
        if (key == kNoKey)
            return;
        // Only a key with modifiers needs the keymap, to learn which keycodes Shift and level
        // three have. A modifier whose keycode is still 0 is skipped by press().
        if (modifiers != NoModifier)
            loadKeymap();
        const auto press = [&](xcb_keycode_t k, bool d) {
            if (k != kNoKey)
                xcb_test_fake_input(conn_, d ? XCB_KEY_PRESS : XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, root_, 0, 0,
                                    XCB_NONE);
        };
        // Modifiers go down before the key and come up after it in reverse order. The release must
        // carry the same modifiers as the press, or one of them stays held on the server.
        if (down) {
            if (modifiers & ShiftModifier)
                press(shiftKey_, true);
            if (modifiers & OptionModifier)
                press(levelThreeKey_, true);
            press(key, true);
        } else {
            press(key, false);
            if (modifiers & OptionModifier)
                press(levelThreeKey_, false);
            if (modifiers & ShiftModifier)
                press(shiftKey_, false);
        }
        xcb_flush(conn_);
    }

    void beep() override
    {
        // 0 percent rings at the keyboard's base volume, not silently.
        xcb_bell(conn_, 0);
        xcb_flush(conn_);
    }

    QByteArray currentKeyboardLayout() override
    {
        loadKeymap();
        return keys_.name();
    }

    std::optional<char16_t> translateKey(std::uint16_t virtualKey, unsigned modifiers) override
    {
        if (!loadKeymap())
            return std::nullopt;
        return keys_.translate(virtualKey, modifiers);
    }

private:
    struct Monitor {
        QRectF bounds;
        std::int64_t output;
    };

    void clickWheel(int amount, std::uint8_t positive, std::uint8_t negative)
    {
        // Each step is one press and release: -3 steps with buttons 4 and 5 click button 5 three
        // times, and 0 steps send nothing.
        const int steps = wheelSteps(amount);
        const std::uint8_t button = steps > 0 ? positive : negative;
        for (int i = 0; i < std::abs(steps); ++i) {
            xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root_, 0, 0, XCB_NONE);
            xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root_, 0, 0, XCB_NONE);
        }
    }

    // Screens change seldom: asked again at most once a second.
    void refreshMonitors()
    {
        if (monitorsAge_.isValid() && monitorsAge_.elapsed() < 1000)
            return;
        // Started before the request, so a failure also counts for a second: the list stays empty
        // that long instead of each call asking again.
        monitorsAge_.start();
        monitors_.clear();
        // The 1 asks for active monitors only.
        xcb_randr_get_monitors_reply_t* reply =
            xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr);
        if (!reply)
            return;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
            // A monitor is known by the id of its first output; one without outputs gets -1.
            Monitor monitor{QRectF(m->x, m->y, m->width, m->height),
                            xcb_randr_monitor_info_outputs_length(m) > 0 ? std::int64_t(outputs[0]) : -1};
            // The primary monitor goes to the front, so displays() lists it first.
            if (m->primary)
                monitors_.insert(monitors_.begin(), monitor);
            else
                monitors_.push_back(monitor);
        }
        std::free(reply);
    }

    // The keyboard's keymap and active layout, fetched again at most once a second.
    bool loadKeymap()
    {
        if (keymapAge_.isValid() && keymapAge_.elapsed() < 1000)
            return keys_.isLoaded();
        // Restarted before fetching, so a failed fetch is not repeated for each key; until the
        // second is over the check above answers with isLoaded().
        keymapAge_.start();
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, conn_, keyboardId_, XKB_KEYMAP_COMPILE_NO_FLAGS);
        // The state is needed just to read which layout is in effect now; it is released right
        // after.
        xkb_state* live = keymap ? xkb_x11_state_new_from_device(keymap, conn_, keyboardId_) : nullptr;
        if (!keymap || !live) {
            // Both unref calls accept null, so one path covers either failure.
            xkb_state_unref(live);
            xkb_keymap_unref(keymap);
            keys_.reset(nullptr, 0);
            return false;
        }
        const xkb_layout_index_t group = xkb_state_serialize_layout(live, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(live);
        const QByteArray before = keys_.name();
        if (!keys_.reset(keymap, group))
            return false;
        // The modifier keycodes are searched again only when the layout's name has changed.
        if (keys_.name() != before) {
            shiftKey_ = xcb_keycode_t(keys_.keyWithSym(XKB_KEY_Shift_L));
            levelThreeKey_ = xcb_keycode_t(keys_.keyWithSym(XKB_KEY_ISO_Level3_Shift));
        }
        return true;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    QRectF rootBounds_;
    std::int32_t keyboardId_;
    xkb_context* context_;
    XkbKeys keys_;
    xcb_keycode_t shiftKey_ = kNoKey;
    xcb_keycode_t levelThreeKey_ = kNoKey;
    // Not valid until the first fetch, which is how loadKeymap() knows it has never run.
    QElapsedTimer keymapAge_;
    std::vector<Monitor> monitors_;
    QElapsedTimer monitorsAge_;
};

bool hasExtension(xcb_connection_t* conn, xcb_extension_t* ext)
{
    // The reply belongs to the connection's cache and must not be freed.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn, ext);
    return data && data->present;
}

} // namespace

std::shared_ptr<InputInjector> openX11InputInjector(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* conn = x11Connect(name, &screenNumber);
    // xcb returns an object even when connecting failed, and that too has to be disconnected.
    if (xcb_connection_has_error(conn)) {
        QX_LOGW("input injection: no X display \"{}\"", displayName);
        xcb_disconnect(conn);
        return nullptr;
    }
    // The XKB setup has to come before the xkb_x11 calls that look up the keyboard and read its
    // keymap.
    if (!hasExtension(conn, &xcb_test_id)
        || !xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        QX_LOGW("input injection: the X display lacks XTest or XKB");
        xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The display name chooses the screen: for ":0.1" this steps once, to the second root.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const std::int32_t keyboard = xkb_x11_get_core_keyboard_device_id(conn);
    if (!it.data || keyboard < 0) {
        QX_LOGW("input injection: no screen or keyboard on the X display");
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::make_shared<X11InputInjector>(conn, it.data, keyboard);
}

} // namespace quorix::platform
