/*
 * Builds error values in the facility or errno domain and sorts errno codes into classes, checking
 * the domain first because both share one code field.
 */
#include "platform/api/SocketError.h"

#include <cerrno>
#include <cstring>

namespace quorix::net {

SocketError SocketError::facility(Code c, QString text)
{
    return SocketError{QString::fromLatin1(kFacilityDomain), int(c), std::move(text)};
}

// An errnum of 0 still counts as an error, since isError() also accepts a non-empty domain.
SocketError SocketError::posix(int errnum)
{
    return SocketError{QString::fromLatin1(kPosixDomain), errnum, QString::fromLocal8Bit(strerror(errnum))};
}

bool SocketError::isUnreachable() const
{
    return isPosix() && (code == ENETUNREACH || code == EHOSTUNREACH || code == EHOSTDOWN);
}

bool SocketError::isNetworkUnreachable() const
{
    return isPosix() && code == ENETUNREACH;
}

bool SocketError::isRefused() const
{
    return isPosix() && code == ECONNREFUSED;
}

QString SocketError::description() const
{
    if (!isError())
        return QStringLiteral("(null)");
    // The three values go in with one arg() call, so a "%1" inside message is left alone.
    return QStringLiteral("Domain=%1 Code=%2 \"%3\"").arg(domain, QString::number(code), message);
}

} // namespace quorix::net
