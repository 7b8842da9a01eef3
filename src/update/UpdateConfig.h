#pragma once
// The self-update's settings and where this copy of the client is installed.
//
// Settings (Quorix.conf): "QuorixUpdateServerURL" (scheme and host of the update server; empty: no
// check is made), "QuorixUpdateAppKey" (the `app_key` of the check, 32 letters and digits),
// "QuorixUpdateSignature" (the check's `signature` field), "QuorixUpdatePublicKey" (the publisher's
// public key, PEM text, that every package's signature must verify against; empty: every package
// is refused).
#include <QString>

namespace quorix::update {

inline constexpr const char* kServerUrlKey = "QuorixUpdateServerURL";
inline constexpr const char* kAppKeyKey = "QuorixUpdateAppKey";
inline constexpr const char* kSignatureKey = "QuorixUpdateSignature";
inline constexpr const char* kPublicKeyKey = "QuorixUpdatePublicKey";

inline constexpr const char* kDefaultAppKey = "Qx7uR2mV9kLp4sWd8nTb3fHc6jYe1aZg";
inline constexpr const char* kDefaultSignature = "johlehftwoppxjucbjjqn";

QString serverUrl();
QString appKey();
QString formSignature();
QString publisherPublicKey();

// The check address: the server's base address with "/app_update.php"; empty when no server is set.
QString checkAddress(const QString& serverBase);

// Where the running client is installed, read from its executable (<root>/bin/quorix). It is
// updatable only when <root> is a release folder (its release manifest lists all it holds), outside
// the system's folders, and this user owns it and may replace it.
struct InstallLocation {
    QString root;       // the install folder, e.g. $XDG_DATA_HOME/Quorix/app
    QString executable; // the running executable
    bool updatable = false; // a per-user install this user may replace
    QString reason;     // why not, when not

    // The running process's install.
    static InstallLocation current();
    // The install that `executable` belongs to.
    static InstallLocation of(const QString& executable);
};

// The file the relaunch tool writes when it could not put a new version in place; the next start
// reports it and removes it. Its text is the tool's reason.
QString updateFailureNotePath();
// The reason of a failed update left by the relaunch tool (empty when none), removing the note.
QString takeUpdateFailureNote();

} // namespace quorix::update
