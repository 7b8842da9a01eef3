/*
 * Supplies the self-update's settings and works out whether the running copy may be replaced.
 * InstallLocation::of goes from the executable to its install root and runs a chain of checks,
 * where the first that fails sets the reason and returns; only a copy that passes them all becomes
 * updatable. The failure note is a one-time message, removed as it is read.
 */
#include "update/UpdateConfig.h"

#include "base/AppPaths.h"
#include "base/UserDefaults.h"
#include "update/ReleaseManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace quorix::update {
namespace {

QString setting(const char* key, const char* fallback)
{
    // The fallback serves only a key that is not set; a key set to an empty text yields that empty
    // text.
    const QVariant value = UserDefaults::standard().value(QString::fromLatin1(key));
    return value.isValid() ? value.toString() : QString::fromLatin1(fallback);
}

bool isUnder(const QString& path, const QString& prefix)
{
    // The added slash keeps whole components apart: "/opt" covers "/opt/quorix" but not
    // "/optional".
    return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

} // namespace

QString serverUrl() { return setting(kServerUrlKey, "").trimmed(); }
QString appKey() { return setting(kAppKeyKey, kDefaultAppKey); }
QString formSignature() { return setting(kSignatureKey, kDefaultSignature); }
QString publisherPublicKey() { return setting(kPublicKeyKey, "").trimmed(); }

QString checkAddress(const QString& serverBase)
{
    QString base = serverBase.trimmed();
    if (base.isEmpty())
        return {};
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/app_update.php");
}

InstallLocation InstallLocation::current()
{
    return of(QCoreApplication::applicationFilePath());
}

InstallLocation InstallLocation::of(const QString& executable)
{
    InstallLocation location;
    const QFileInfo exe(executable);
    // Links are resolved, so a client started through a link is judged by where its file really
    // lies. The result is empty when the file does not exist.
    location.executable = exe.canonicalFilePath();
    const QDir binDir = exe.canonicalFilePath().isEmpty() ? QDir() : QFileInfo(location.executable).dir();
    if (location.executable.isEmpty() || binDir.dirName() != QLatin1String("bin")) {
        location.reason = QStringLiteral("the client does not run from an install made from the release archive");
        return location;
    }
    // From <root>/bin up to <root>.
    QDir rootDir = binDir;
    rootDir.cdUp();
    location.root = rootDir.absolutePath();
    for (const char* system : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/etc", "/snap", "/var/lib"}) {
        if (isUnder(location.root, QString::fromLatin1(system))) {
            location.reason = QStringLiteral("the client is installed for all users under %1").arg(QString::fromLatin1(system));
            return location;
        }
    }
    if (location.root == QLatin1String("/")) {
        location.reason = QStringLiteral("the client is installed at the root of the file system");
        return location;
    }
    // Only a folder the release archive made is swapped whole: never a prefix other software shares.
    std::string why;
    // Only the yes or no counts here; the manifest itself is dropped and the reason passed on.
    if (!readReleaseFolder(QFile::encodeName(location.root).toStdString(), why)) {
        location.reason = QStringLiteral("the install folder %1 is no release folder of its own (%2), and a folder other "
                                         "software may share is never replaced")
                              .arg(location.root, QString::fromStdString(why));
        return location;
    }
    const QFileInfo root(location.root);
    const QString parent = QFileInfo(location.root).absolutePath();
    if (root.ownerId() != ::geteuid()) {
        location.reason = QStringLiteral("the install folder %1 belongs to another user").arg(location.root);
        return location;
    }
    // Both folders must be writable, because swapping the install folder also changes its entry in
    // the parent.
    if (::access(QFile::encodeName(location.root).constData(), W_OK) != 0
        || ::access(QFile::encodeName(parent).constData(), W_OK) != 0) {
        location.reason = QStringLiteral("the install folder %1 cannot be replaced by this user").arg(location.root);
        return location;
    }
    location.updatable = true;
    return location;
}

QString updateFailureNotePath()
{
    // Beside the Logs folder: $XDG_STATE_HOME/Quorix/UpdateFailed.txt, where the relaunch tool writes it.
    return QFileInfo(paths::logsDir()).absolutePath() + QStringLiteral("/UpdateFailed.txt");
}

QString takeUpdateFailureNote()
{
    QFile note(updateFailureNotePath());
    if (!note.exists())
        return {};
    QString reason;
    // At most 4096 bytes are taken. A note that cannot be opened leaves the reason empty and still
    // goes on to the removal.
    if (note.open(QIODevice::ReadOnly))
        reason = QString::fromUtf8(note.read(4096)).trimmed();
    note.close();
    note.remove();
    // The note's existence alone means a failed update, so an empty one gets a general reason; an
    // empty result is kept for "no note".
    return reason.isEmpty() ? QStringLiteral("the new version could not be put in place") : reason;
}

} // namespace quorix::update
