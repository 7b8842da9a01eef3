/*
 * Copies file trees and clears the quarantine attribute with plain POSIX calls, reporting failure
 * as false plus an optional UpdateError. A copy passes its path checks first; copyTree then
 * recurses and hands back the first errno, which the caller wraps or, for EACCES and EPERM, turns
 * into error 4001. Regular files take their "user." attributes along, so a copied file keeps its
 * quarantine mark until the destination tree is cleared itself. Both operations examine items
 * without following links.
 */
#include "update/UpdateFileManager.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quorix::update {
namespace {

QString lastComponent(const QString& path)
{
    QString p = path;
    // A trailing slash would make fileName() empty, so "/opt/app/" is cut to "/opt/app" and gives
    // "app"; the root "/" stays and gives an empty name.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QFileInfo(p).fileName();
}

void setError(std::optional<UpdateError>* slot, UpdateError error)
{
    if (slot)
        *slot = std::move(error);
}

// Counts encoded bytes, not characters, and leaves room for the terminating zero: 1023 bytes pass,
// 1024 do not.
bool fits(const QString& path) { return QFile::encodeName(path).size() < kMaxPathBytes; }

bool isAccessError(int e) { return e == EACCES || e == EPERM; }

struct CopyFailure {
    int error;
};

} // namespace

std::unique_ptr<QXUpdateFileManager> QXUpdateFileManager::defaultManager()
{
    return std::make_unique<QXUpdateFileManager>(QString());
}

QXUpdateFileManager::QXUpdateFileManager(QString adminHelperPath)
    : adminHelperPath_(std::move(adminHelperPath))
{
}

bool QXUpdateFileManager::itemExists(const QString& path) const
{
    // With lstat a dangling link counts as present; any failure of the call, a folder that may not
    // be searched included, counts as absent.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Never empty, which is why both callers dereference it without a check.
std::optional<UpdateError> QXUpdateFileManager::authorizationGate() const
{
    return UpdateError::quorix(kAdministratorRefused, QStringLiteral("Administrator actions are disabled for this file manager"));
}

// Returns nothing on success, otherwise the errno of the first failing step; what was copied
// before it stays in place. The destination must not exist, since symlink, mkdir and the exclusive
// open each refuse a name already taken.
std::optional<UpdateError> QXUpdateFileManager::copyTree(const QByteArray& source, const QByteArray& destination) const
{
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return UpdateError::posix(errno, QString::fromLocal8Bit(std::strerror(errno)));
    auto fail = [](int e) { return UpdateError::posix(e, QString::fromLocal8Bit(std::strerror(e))); };
    if (S_ISLNK(st.st_mode)) {
        // readlink cuts a long target without saying so and writes no terminator. The one spare
        // byte reveals the cut: a result of PATH_MAX + 1 becomes ENAMETOOLONG.
        QByteArray target(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink(source.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n > PATH_MAX)
            return fail(n < 0 ? errno : ENAMETOOLONG);
        target.truncate(n);
        if (::symlink(target.constData(), destination.constData()) != 0)
            return fail(errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        // The owner may write while the folder fills, so even a source folder of 0555 can receive
        // its entries; the real rights follow after them.
        if (::mkdir(destination.constData(), 0700) != 0)
            return fail(errno);
        DIR* dir = ::opendir(source.constData());
        if (!dir)
            return fail(errno);
        std::optional<UpdateError> result;
        while (dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            result = copyTree(source + '/' + name, destination + '/' + name);
            if (result)
                break;
        }
        ::closedir(dir);
        // Set last, since read-only rights would block the copies into the folder. 02755 becomes
        // 0755, while a sticky 01777 is kept.
        if (!result && ::chmod(destination.constData(), st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) != 0)
            return fail(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(errno);
    // O_EXCL refuses a name that appeared since the caller's check, and 0600 keeps the file
    // private until its contents are complete.
    const int out = ::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return fail(e);
    }
    char buffer[64 * 1024];
    std::optional<UpdateError> result;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = fail(errno);
            break;
        }
        if (n == 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                result = fail(errno);
                break;
            }
            done += w;
        }
        if (result)
            break;
    }
    // The file's rights travel with it, never a set-user or set-group bit.
    if (!result && ::fchmod(out, st.st_mode & 0777) != 0)
        result = fail(errno);
    // User attributes travel with it too (the origin mark among them).
    if (!result) {
        char names[4096];
        const ssize_t length = ::flistxattr(in, names, sizeof names);
        // The list is a run of zero-terminated names, so each step is a name's length plus one. A
        // negative length, as from a file system without attributes, skips the loop and the copy
        // still succeeds.
        for (ssize_t at = 0; length > 0 && at < length; at += ssize_t(std::strlen(names + at)) + 1) {
            const char* attr = names + at;
            if (std::strncmp(attr, "user.", 5) != 0)
                continue;
            char value[4096];
            const ssize_t size = ::fgetxattr(in, attr, value, sizeof value);
            if (size >= 0)
                ::fsetxattr(out, attr, value, size_t(size), 0);
        }
    }
    ::close(in);
    ::close(out);
    return result;
}

bool QXUpdateFileManager::copyItemAtURL(const QString& source, const QString& destination, std::optional<UpdateError>* error) const
{
    if (!itemExists(source)) {
        setError(error, UpdateError::cocoa(kFileNoSuchFile, QStringLiteral("Nothing to copy: %1 is missing.").arg(lastComponent(source))));
        return false;
    }
    const QString parent = QFileInfo(destination).absolutePath();
    if (!itemExists(parent)) {
        setError(error, UpdateError::cocoa(kFileNoSuchFile, QStringLiteral("Target folder %1 for the copy is missing.").arg(lastComponent(parent))));
        return false;
    }
    if (itemExists(destination)) {
        setError(error, UpdateError::cocoa(kFileWriteFileExists, QStringLiteral("Copy target %1 is already present.").arg(lastComponent(destination))));
        return false;
    }
    for (const QString& path : {source, parent}) {
        if (!fits(path)) {
            setError(error, UpdateError::cocoa(kFileWriteInvalidFileName, QStringLiteral("%1 has no usable file-system path").arg(lastComponent(path))));
            return false;
        }
    }
    std::optional<UpdateError> failure = copyTree(QFile::encodeName(source), QFile::encodeName(destination));
    if (!failure)
        return true;
    if (isAccessError(failure->code)) {
        if (!fits(destination)) {
            setError(error, UpdateError::cocoa(kFileWriteInvalidFileName,
                                               QStringLiteral("Copy target name %1 cannot be expressed as a file-system path.").arg(lastComponent(destination))));
            return false;
        }
        setError(error, *authorizationGate());
        return false;
    }
    UpdateError wrapped = UpdateError::posix(failure->code, QStringLiteral("Copying %1 did not succeed").arg(lastComponent(source)));
    wrapped.cause = std::make_shared<UpdateError>(*failure);
    setError(error, wrapped);
    return false;
}

// Always false: a missing tool gives code 4, an overlong root 258 and everything else 4001. The
// tool is looked for but not started.
bool QXUpdateFileManager::quarantineAdministratorFallback(const QString& root, std::optional<UpdateError>* error) const
{
    if (!QFileInfo::exists(attributeTool_)) {
        setError(error, UpdateError::cocoa(kFileNoSuchFile, QStringLiteral("This computer has no %1.").arg(attributeTool_)));
        return false;
    }
    if (!fits(root)) {
        setError(error, UpdateError::cocoa(kFileWriteInvalidFileName, QStringLiteral("Quarantine root %1 cannot be expressed as a file-system path.").arg(lastComponent(root))));
        return false;
    }
    setError(error, *authorizationGate());
    return false;
}

bool QXUpdateFileManager::removeQuarantineFromTreeAtURL(const QString& root, std::optional<UpdateError>* error) const
{
    if (!itemExists(root)) {
        setError(error, UpdateError::cocoa(kFileNoSuchFile, QStringLiteral("Quarantine not cleared: %1 is missing.").arg(lastComponent(root))));
        return false;
    }
    bool result = true;
    bool reported = false;
    QStringList items{root};
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The list is complete before any attribute changes. Without FollowSymlinks the iterator
        // does not enter linked folders; Hidden and System bring in dot files and dangling links.
        // A root that is itself a link stays the only item.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            items << it.next();
    }
    for (const QString& item : items) {
        if (!fits(item))
            continue;
        const QByteArray path = QFile::encodeName(item);
        // Any negative answer counts as unmarked, so a file system without extended attributes
        // makes the call succeed.
        if (::lgetxattr(path.constData(), kQuarantineAttribute, nullptr, 0) < 0)
            continue;
        if (::lremovexattr(path.constData(), kQuarantineAttribute) == 0)
            continue;
        const int e = errno;
        // One refusal ends the whole walk: marks cleared before it stay cleared, later items are
        // not tried, and the fallback's error replaces an earlier one.
        if (isAccessError(e))
            return quarantineAdministratorFallback(root, error);
        result = false;
        // Other failures, such as EROFS, let the walk go on; the first one is reported.
        if (!reported) {
            setError(error, UpdateError::posix(e, QStringLiteral("Could not clear the quarantine mark of %1.").arg(lastComponent(item))));
            reported = true;
        }
    }
    return result;
}

bool QXUpdateFileManager::markQuarantine(const QString& path, const QString& originUrl)
{
    const QByteArray value = originUrl.toUtf8();
    return ::lsetxattr(QFile::encodeName(path).constData(), kQuarantineAttribute, value.constData(), size_t(value.size()), 0) == 0;
}

bool QXUpdateFileManager::hasQuarantine(const QString& path)
{
    // A zero size only asks for the length, so a mark with an empty value gives 0 and counts.
    return ::lgetxattr(QFile::encodeName(path).constData(), kQuarantineAttribute, nullptr, 0) >= 0;
}

} // namespace quorix::update
