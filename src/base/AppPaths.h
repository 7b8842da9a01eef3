#pragma once
// Where the client keeps its files. Every folder follows the XDG variables, so tests and
// several users on one machine never meet.
#include <QString>

namespace quorix::paths {

QString configDir();   // $XDG_CONFIG_HOME/Quorix            (settings file, keys)
QString settingsFile();// configDir()/Quorix.conf
QString cacheDir();    // $XDG_CACHE_HOME/com.quorix.QuorixPub (the app cache: downloads, archives, byom.log)
QString logsDir();     // $XDG_STATE_HOME/Quorix/Logs
QString dataDir();     // $XDG_DATA_HOME/Quorix              (persistent store)

QString runtimeDir();   // $XDG_RUNTIME_DIR/Quorix (what a cast changed, see platform CastRecord);
                       // "" when the variable is unset or not an absolute path

// Creates the folder (and its parents) if needed and returns it. Folders it creates are private to
// the user (0700).
QString ensure(const QString& dir);
// The same, and narrows the folder itself to 0700 when it already existed (logs, runtime records).
QString ensurePrivate(const QString& dir);

} // namespace quorix::paths
