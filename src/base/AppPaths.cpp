/*
 * Builds the client's folder paths from the XDG variables and creates folders on request. The path
 * functions only compose strings and touch no disk; ensure and ensurePrivate do the creating. Both
 * hand back the path they were given, whether or not creation succeeded.
 */
#include "base/AppPaths.h"

#include "base/BuildInfo.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorix::paths {
namespace {

QString xdg(const char* var, const char* fallbackBelowHome)
{
    const QByteArray v = qgetenv(var);
    // A relative value counts as unset, as does an empty one, so the result never depends on the
    // working directory.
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

QString runtimeDir()
{
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // There is no fallback below the home folder here, so callers must expect an empty path.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return {};
    return base + QStringLiteral("/" QUORIX_BUNDLE_NAME);
}

QString ensure(const QString& dir)
{
    if (dir.isEmpty())
        return dir;
    // Each missing folder on the way is made 0700; those that exist are left as they are.
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    // Starting at 1 skips the root slash: /a/b/c makes /a, then /a/b, then /a/b/c.
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST)
            break;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    return dir;
}

QString ensurePrivate(const QString& dir)
{
    ensure(dir);
    struct stat st {};
    const QByteArray path = QFile::encodeName(dir);
    // lstat does not follow a symbolic link, so a link fails the folder test. Mode 0755 leaves 055
    // under the mask and is narrowed; 0700 leaves 0.
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(path.constData(), 0700);
    return dir;
}

} // namespace quorix::paths
