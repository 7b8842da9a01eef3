/*
 * Tests whether a window could open by actually connecting to the X server or the Wayland
 * compositor's socket and closing the connection again. displayProblem() picks which of the two to
 * try from the platform choice, or from the environment when there is none, and turns a failure
 * into a sentence for the user. No state is kept between calls.
 */
#include "platform/linux/DisplayCheck.h"

#include <QByteArrayList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace quorix::platform {

namespace {

bool x11Answers(const QByteArray& display)
{
    // With neither a name nor DISPLAY there is nothing to connect to, so the attempt is skipped.
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    // xcb reports a failed connect through the returned object, so its error has to be asked for,
    // and a failed connection still needs xcb_disconnect.
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

// The compositor's socket, named as libwayland names it: WAYLAND_DISPLAY ("wayland-0" when unset),
// in XDG_RUNTIME_DIR unless it is a path itself.
bool waylandAnswers()
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + name;
    }
    sockaddr_un address {};
    // The path must leave room for the terminating zero, which the zeroed struct supplies: with
    // 108 bytes in sun_path, 107 is the longest path accepted.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString displayProblem(const QByteArray& platform, const QByteArray& x11Display)
{
    const QByteArray chosen = platform.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platform;
    if (!chosen.isEmpty()) {
        // Qt takes the first of a ";" list that starts; "name:options" carries options.
        for (const QByteArray& entry : chosen.split(';')) {
            // Cuts off the options: "offscreen:size=1" is judged as "offscreen".
            const QByteArray name = entry.split(':').value(0).trimmed();
            if (name == "xcb") {
                if (x11Answers(x11Display))
                    return {};
            } else if (name.startsWith("wayland")) {
                if (waylandAnswers())
                    return {};
            } else {
                return {}; // a platform that needs no display of ours to judge
            }
        }
        return QStringLiteral("the display of the platform \"%1\" does not answer").arg(QString::fromLocal8Bit(chosen));
    }
    // waylandAnswers() would fall back to "wayland-0", so without a chosen platform it is tried
    // just when WAYLAND_DISPLAY is set.
    if (x11Answers(x11Display) || (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && waylandAnswers()))
        return {};
    if (x11Display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return QStringLiteral("the display named by DISPLAY or WAYLAND_DISPLAY does not answer");
}

} // namespace quorix::platform
