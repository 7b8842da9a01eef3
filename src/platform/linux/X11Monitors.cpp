/*
 * Looks up and sets RandR monitors on an X screen and searches its outputs by name, over a
 * connection that stays the caller's. Both lookups announce the client's RandR version through
 * x11HasRandrMonitors() first and then wait for their replies. x11SetMonitorChecked() sends no
 * version request and does not wait: the caller collects its error through the returned cookie.
 */
#include "platform/linux/X11Monitors.h"

#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>

namespace quorix::platform {

bool x11HasRandrMonitors(xcb_connection_t* conn)
{
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    if (!randr || !randr->present)
        return false;
    auto* version = xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr);
    if (!version)
        return false;
    // 1.5 and 2.0 pass, 1.4 does not.
    const bool ok = version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5);
    std::free(version);
    return ok;
}

xcb_void_cookie_t x11SetMonitorChecked(xcb_connection_t* conn, xcb_window_t root, const xcb_randr_monitor_info_t& monitor)
{
    // Two parts follow, and the final 1 marks a request without a reply.
    static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_randr_set_monitor_request_t header {};
    header.window = root;
    xcb_randr_monitor_info_t info = monitor;
    // No output list follows the fixed part, so the count must be 0 whatever the caller's struct
    // says; otherwise the length would not fit.
    info.nOutput = 0;
    // xcb_send_request uses the two parts before the ones it is given.
    iovec parts[4] {};
    // 8 bytes of header and 24 of monitor make 32; xcb fills in the opcode and the length itself.
    parts[2].iov_base = &header;
    parts[2].iov_len = sizeof(header);
    parts[3].iov_base = &info;
    parts[3].iov_len = sizeof(info);
    // xcb has copied or written the parts when this returns, so they may live on the stack.
    return {xcb_send_request(conn, XCB_REQUEST_CHECKED, parts + 2, &request)};
}

std::optional<QRect> x11MonitorArea(xcb_connection_t* conn, xcb_window_t root, const char* name)
{
    // The server answers monitors to a client that said it speaks RandR 1.5.
    if (!x11HasRandrMonitors(conn))
        return std::nullopt;
    // The 1 means "only if it exists", so asking for a name does not create an atom on the server.
    auto* atom = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return std::nullopt;
    const xcb_atom_t wanted = atom->atom;
    std::free(atom);
    if (wanted == XCB_ATOM_NONE)
        return std::nullopt; // never interned: no monitor can carry the name
    // The 0 includes monitors that are not active.
    auto* reply = xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, root, 0), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<QRect> area;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
        if (it.data->name == wanted) {
            area = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
            break;
        }
    }
    std::free(reply);
    return area;
}

bool x11HasOutputNamed(xcb_connection_t* conn, xcb_window_t root, const char* prefix)
{
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    if (!randr || !randr->present)
        return false;
    // Says which version this connection speaks, as the server wants before it answers.
    x11HasRandrMonitors(conn);
    // The "current" request returns what the server already knows, without probing the hardware
    // for new outputs.
    auto* resources =
        xcb_randr_get_screen_resources_current_reply(conn, xcb_randr_get_screen_resources_current(conn, root), nullptr);
    if (!resources)
        return false;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources);
    const std::size_t wanted = std::strlen(prefix);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        auto* info = xcb_randr_get_output_info_reply(
            conn, xcb_randr_get_output_info(conn, outputs[i], resources->config_timestamp), nullptr);
        // An output can vanish after the list was read; the others are still checked.
        if (!info)
            continue;
        const int length = xcb_randr_get_output_info_name_length(info);
        // The name has no terminating zero, so its length is checked before comparing: "XWAYLAND0"
        // has 9 characters and matches the 8 of "XWAYLAND".
        found = length >= 0 && std::size_t(length) >= wanted
                && std::memcmp(xcb_randr_get_output_info_name(info), prefix, wanted) == 0;
        std::free(info);
    }
    std::free(resources);
    return found;
}

} // namespace quorix::platform
