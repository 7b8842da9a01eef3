#pragma once
// The privacy permissions the client asks for, kept by the client itself (Linux has no system
// store for them). Screen recording and input monitoring follow what the X display allows; the
// right of a receiver to control this computer (accessibility) is granted only by the user, from
// the permission window, and stored in $XDG_CONFIG_HOME/Quorix/Permissions.conf.
#include <QString>

#include <functional>

namespace quorix::platform {

enum class Permission { ScreenRecording, Accessibility, InputMonitoring };

class PermissionStore {
public:
    static PermissionStore& shared();
    explicit PermissionStore(QString filePath);

    bool isGranted(Permission permission) const;
    // The user's own decision (the permission window's Open button grants accessibility).
    void setGranted(Permission permission, bool granted);
    // Forgets every stored decision ("tccutil reset All" on a Mac).
    void resetAll();

    // What decides screen recording and input monitoring; by default whether an X display is
    // named. The capture layer installs a real probe (a grab of the root window).
    void setDisplayProbe(std::function<bool()> probe);

private:
    QString filePath_;
    std::function<bool()> displayProbe_;
};

// Stand-in for "tccutil reset <service> <bundle id>": resets the stored permissions and returns
// the line tccutil prints on success ("" for a service it does not know).
QString tccutilReset(const QString& service, const QString& bundleId);

} // namespace quorix::platform
