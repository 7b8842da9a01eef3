#pragma once
// The error value the control channel hands to reply callbacks and posts with "DeviceOffline":
// a domain text and a code, nothing else. The texts are the receiver protocol's own.
#include <QMetaType>
#include <QString>

namespace quorix {

struct QXError {
    QString domain;
    int code = 0;

    // A request that got no answer in time.
    static QXError timeOut() { return {QStringLiteral("timeOut"), 102}; }
    // The receiver ended the session ("disconnectClient").
    static QXError disconnectByReceiver() { return {QStringLiteral("disconnect by reciver"), 1}; }
    // The master-control channel heard nothing for 36 seconds.
    static QXError deviceOffline()
    {
        return {QStringLiteral("device offline ,didn't receiveheartbeat for 36 seconds"), 2};
    }

    bool operator==(const QXError&) const = default;
};

} // namespace quorix

Q_DECLARE_METATYPE(quorix::QXError)
