#include "fileshare/FileRequestCheck.h"

#include "fileshare/VolumeTable.h"

namespace quorix::fileshare {

namespace {

// The path of a request target: origin form as it is, absolute form without scheme and authority;
// query and fragment dropped.
std::optional<QByteArray> targetPath(const QByteArray& target)
{
    QByteArray path = target;
    for (const char* scheme : {"http://", "https://"}) {
        if (path.size() > qsizetype(qstrlen(scheme)) && path.left(qsizetype(qstrlen(scheme))).toLower() == scheme) {
            const qsizetype slash = path.indexOf('/', qsizetype(qstrlen(scheme)));
            path = slash < 0 ? QByteArray("/") : path.mid(slash);
            break;
        }
    }
    if (!path.startsWith('/'))
        return std::nullopt;
    const qsizetype end = [&] {
        const qsizetype q = path.indexOf('?'), h = path.indexOf('#');
        if (q < 0)
            return h;
        return h < 0 ? q : std::min(q, h);
    }();
    if (end >= 0)
        path.truncate(end);
    return path;
}

// The decoded path joined to the root; a ".." that would climb out of it refuses the path.
std::optional<QString> underRoot(const QString& decoded)
{
    const auto path = standardizePath(decoded);
    if (!path || *path == QLatin1String("/"))
        return std::nullopt;
    return QLatin1String(kDocumentRoot) + *path;
}

} // namespace

std::optional<QString> mapRequestTarget(const QByteArray& target, int decodings)
{
    const auto path = targetPath(target);
    if (!path)
        return std::nullopt;
    // A target is ASCII on the wire; anything else is taken as Latin-1 and never matches a decoded name.
    std::optional<QString> decoded = QString::fromLatin1(*path);
    for (int i = 0; i < decodings && decoded; ++i)
        decoded = percentDecode(*decoded);
    if (!decoded)
        return std::nullopt;
    return underRoot(*decoded);
}

std::optional<QString> mapSharedPath(const QString& sharedPath)
{
    if (sharedPath.isEmpty())
        return std::nullopt;
    const auto decoded = percentDecode(sharedPath);
    if (!decoded)
        return std::nullopt;
    return underRoot(*decoded);
}

bool requestAsksForSharedFile(const QByteArray& target, const QString& sharedPath)
{
    const auto shared = mapSharedPath(sharedPath);
    if (!shared)
        return false;
    for (int decodings : {1, 2})
        if (const auto asked = mapRequestTarget(target, decodings); asked && *asked == *shared)
            return true;
    return false;
}

} // namespace quorix::fileshare
