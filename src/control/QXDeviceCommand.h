#pragma once
// The receiver's text commands on the command port (TCP 8121): what each sends, with which tag and
// request time-out, and how the two commands that expect an answer read it. All are written through
// the shared command socket (QXGlobalSocket), replace its stored reply callback and stop its request
// timer; with no socket nothing goes out.
#include "model/QXError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quorix {

class QXDeviceCommand {
public:
    using ServerInfoCallback = std::function<void(const std::optional<QXError>& error, const QByteArray& reply)>;
    using PasswordCallback = std::function<void(const std::optional<QXError>& error, bool accepted)>;

    static constexpr double kServerInfoTimeout = 1.4;
    static constexpr double kPasswordTimeout = 3.0;
    static constexpr long kClearAnnotationTag = 444;

    // "getServerInfo": the receiver's JSON object, gathered across reads, or the "timeOut" error.
    // The callback is called once.
    static void getServerInfo(ServerInfoCallback cb);
    // "CHECKPASSWORD": YES for "success", NO for "failed"/"falied" (which win) and for the "timeOut"
    // error. The callback is called once.
    static void checkDevPwd(const QString& password, PasswordCallback cb);
    // "sayByebye" with the client name; nothing without a stored name.
    static void sayByeBye();
    // "sayHello" with the client name and "3"; nothing without a stored name. No road sends it.
    static void sayHello();
    // "Openfile" "Open <path> <mime>"; nothing unless path, MIME type and a socket exist.
    static void OpenFile(const QString& path, const QString& mime);
    static void TVMirrorStart();
    static void TVMirrorStop();
    static void TVMirrorStartV2();
    static void TVMirrorStopV2();   // no road sends it
    static void TVScreenCapStart(); // no road sends it
    // "KEYEVENT" with the receiver key code in decimal.
    static void sendKeyMsg(qint64 keyCode);
    // "CLEAR" "true", tag 444.
    static void clearAnnotation();

    // The client name setting the hello and goodbye commands carry.
    static QString clientName();
};

} // namespace quorix
