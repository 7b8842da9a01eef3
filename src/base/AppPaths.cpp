#include "base/AppPaths.h"

#include "quorix_build.h"

#include <QDir>

namespace quorix::paths {
namespace {

QString xdg(const char* var, const char* fallbackBelowHome)
{
    const QByteArray v = qgetenv(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(v)))
        return QString::fromLocal8Bit(v);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

} // namespace

QString configDir() { return xdg("XDG_CONFIG_HOME", ".config") + QStringLiteral("/" QUORIX_BUNDLE_NAME); }
QString settingsFile() { return configDir() + QStringLiteral("/" QUORIX_BUNDLE_NAME ".conf"); }
QString cacheDir() { return xdg("XDG_CACHE_HOME", ".cache") + QStringLiteral("/" QUORIX_BUNDLE_ID); }
QString logsDir() { return xdg("XDG_STATE_HOME", ".local/state") + QStringLiteral("/" QUORIX_BUNDLE_NAME "/Logs"); }
QString dataDir() { return xdg("XDG_DATA_HOME", ".local/share") + QStringLiteral("/" QUORIX_BUNDLE_NAME); }

QString ensure(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}

} // namespace quorix::paths
