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

// Creates the folder (and its parents) if needed and returns it.
QString ensure(const QString& dir);

} // namespace quorix::paths
