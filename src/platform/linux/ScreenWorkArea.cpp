/*
 * Asks the X server how much room is kept free at the top of the screen, read from the root
 * window's _NET_WORKAREA property. Each call opens a connection of its own, and a step that fails
 * gives 0, the same answer as a desktop without a top panel.
 */
#include "platform/api/ScreenWorkArea.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorix::platform {

int menuBarHeight()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return 0;
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(connection, &xcb_disconnect);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A DISPLAY of ":0.1" gives screen number 1, so the iterator takes one step.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return 0;
    const char name[] = "_NET_WORKAREA";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return 0;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, it.data->root, atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // Four 32-bit values make the 16 bytes; a shorter property would be read past its end below.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16)
        return 0;
    // The first desktop's work area: x, y, width, height; y is what the top panels keep.
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const uint32_t top = values[1];
    // A work area of 0, 32, 1920, 1048 on a screen 1080 high gives 32.
    return top < uint32_t(it.data->height_in_pixels) ? int(top) : 0;
}

} // namespace quorix::platform
