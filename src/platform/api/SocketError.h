#pragma once
// Errors of the asynchronous socket facility. An error has a domain and a code: the facility's own
// conditions (connect/read/write time-outs, a peer closing the connection, ...) use the domain
// "AsyncSocketErrorDomain" and the codes of `SocketError::Code`; failures the kernel reports keep
// their Linux errno under the domain "NSPOSIXErrorDomain". Callers decide on classes, not numbers:
// `isUnreachable()` covers network unreachable, host unreachable and host down alike;
// `isNetworkUnreachable()` is the first alone (no route to the network at all, often a moment's
// matter while an interface comes up), where a host that is unreachable or down is a verdict.
#include <QString>

namespace quorix::net {

struct SocketError {
    enum Code : int {
        NoError = 0,
        BadConfig = 1,     // the socket is in the wrong state for the request
        BadParam = 2,      // an address or port that cannot be used
        ConnectTimeout = 3,
        ReadTimeout = 4,
        WriteTimeout = 5,
        ReadMaxedOut = 6,  // a delimited read passed its maximum length
        Closed = 7,        // the peer closed the connection
        Other = 8,
    };

    static constexpr const char* kFacilityDomain = "AsyncSocketErrorDomain";
    static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";

    QString domain;
    int code = NoError;
    QString message;

    static SocketError none() { return {}; }
    static SocketError facility(Code code, QString message);
    static SocketError posix(int errnum);

    bool isError() const { return code != NoError || !domain.isEmpty(); }
    explicit operator bool() const { return isError(); }
    bool isPosix() const { return domain == QLatin1String(kPosixDomain); }
    bool is(Code c) const { return !isPosix() && code == c; }

    // Network unreachable, host unreachable or host down: worth a short pause before retrying.
    bool isUnreachable() const;
    // Network unreachable only.
    bool isNetworkUnreachable() const;
    bool isConnectTimeout() const { return is(ConnectTimeout); }
    bool isClosedByPeer() const { return is(Closed); }
    bool isRefused() const;

    // "Domain=<domain> Code=<code> \"<message>\"", for log lines.
    QString description() const;
};

} // namespace quorix::net
