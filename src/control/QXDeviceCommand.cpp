/*
 * Turns each receiver command into a text block and writes it to the shared command socket. Most
 * commands go through send() and expect no answer. getServerInfo() and checkDevPwd() install a
 * handler that the socket calls for each read until it reports Done, or once with an error when
 * the time runs out. The socket holds just one handler and one request timer, so any later command
 * takes the place of a request still waiting.
 */
#include "control/QXDeviceCommand.h"

#include "control/QXGlobalSocket.h"
#include "protocol/CommandBlock.h"

#include "base/Log.h"
#include "base/UserDefaults.h"

#include <memory>

namespace quorix {

namespace {

using ReplyProgress = QXGlobalSocket::ReplyProgress;

// For commands without an answer: no time limit and an empty callback. Writing one while a request
// is waiting drops that request's handler and timer, so its callback is not called any more.
void send(const QString& name, const QStringList& arguments, long tag = 0)
{
    QXGlobalSocket::sharedInstance().writeData(CommandBlock::build(name, arguments), -1, tag, true, nullptr);
}

} // namespace

QString QXDeviceCommand::clientName()
{
    return UserDefaults::standard().string(QStringLiteral("QuorixMacClientName"));
}

void QXDeviceCommand::getServerInfo(ServerInfoCallback cb)
{
    // The answer may come in several reads, and the socket runs a fresh copy of the handler for
    // each. The shared pointer lets all copies add to the same gathered reply.
    auto reply = std::make_shared<ServerInfoReply>();
    QXGlobalSocket& socket = QXGlobalSocket::sharedInstance();
    auto handler = [reply, cb = std::move(cb)](const std::optional<QXError>& error, const QByteArray& data, long) {
        // Waiting makes the socket run on with the time that is left, not the full limit: a first
        // piece after 0.5 s leaves 0.9 s of the 1.4 s.
        if (!error && !reply->take(data))
            return ReplyProgress::Waiting;
        if (error)
            QX_LOGW("getServerInfo , error = {} ", error->domain);
        // Cleared before the callback, which may start another request whose handler must stay.
        // The running handler is a copy, so cb survives this.
        QXGlobalSocket::sharedInstance().setReadDataCb(nullptr);
        if (cb)
            cb(error, error ? QByteArray() : reply->bytes());
        return ReplyProgress::Done;
    };
    // The timer starts even without a socket, so the caller then still gets the timeOut error.
    socket.writeData(CommandBlock::build(QStringLiteral("getServerInfo"), {QStringLiteral("1")}),
                     kServerInfoTimeout, 0, true, std::move(handler));
}

void QXDeviceCommand::checkDevPwd(const QString& password, PasswordCallback cb)
{
    auto reply = std::make_shared<PasswordReply>();
    auto handler = [reply, cb = std::move(cb)](const std::optional<QXError>& error, const QByteArray& data, long) {
        if (error) {
            QXGlobalSocket::sharedInstance().setReadDataCb(nullptr);
            QX_LOGW("checkDevPwdCb error = {}", error->domain);
            if (cb)
                cb(error, false);
            return ReplyProgress::Done;
        }
        QX_LOGI("checkDevPwdCb {}", QString::fromUtf8(data));
        // An answer that is neither a success nor a failure yet keeps the request open within its
        // remaining time.
        const PasswordReply::Verdict verdict = reply->take(data);
        if (verdict == PasswordReply::Verdict::Undecided)
            return ReplyProgress::Waiting;
        QXGlobalSocket::sharedInstance().setReadDataCb(nullptr);
        if (cb)
            cb(std::nullopt, verdict == PasswordReply::Verdict::Accepted);
        return ReplyProgress::Done;
    };
    QXGlobalSocket::sharedInstance().writeData(CommandBlock::build(QStringLiteral("CHECKPASSWORD"), {password}),
                                               kPasswordTimeout, 0, true, std::move(handler));
}

void QXDeviceCommand::sayByeBye()
{
    const QString name = clientName();
    if (!name.isEmpty())
        send(QStringLiteral("sayByebye"), {name});
}

void QXDeviceCommand::sayHello()
{
    const QString name = clientName();
    if (!name.isEmpty())
        send(QStringLiteral("sayHello"), {name, QStringLiteral("3")});
}

void QXDeviceCommand::OpenFile(const QString& path, const QString& mime)
{
    // Returning before send() also leaves a waiting request untouched when there is no socket.
    if (path.isEmpty() || mime.isEmpty() || !QXGlobalSocket::getSocket())
        return;
    // Path and type form one argument, for example "Open /a/b.mp4 video/mp4". Both are filled in
    // by one arg() call, so a "%2" inside the path stays as it is.
    send(QStringLiteral("Openfile"), {QStringLiteral("Open %1 %2").arg(path, mime)});
}

void QXDeviceCommand::TVMirrorStart() { send(QStringLiteral("TVMirrorStart"), {QStringLiteral("0")}); }
void QXDeviceCommand::TVMirrorStop() { send(QStringLiteral("TVMirrorStop"), {QStringLiteral("0")}); }
void QXDeviceCommand::TVMirrorStartV2() { send(QStringLiteral("TVMirrorStartV2"), {QStringLiteral("0")}); }
void QXDeviceCommand::TVMirrorStopV2() { send(QStringLiteral("TVMirrorStopV2"), {QStringLiteral("0")}); }
void QXDeviceCommand::TVScreenCapStart() { send(QStringLiteral("TVScreenCapStart"), {QStringLiteral("0")}); }

void QXDeviceCommand::sendKeyMsg(qint64 keyCode)
{
    send(QStringLiteral("KEYEVENT"), {QString::number(keyCode)});
}

// The tag comes back in socketDidWriteData(), which hands it to queueRead().
void QXDeviceCommand::clearAnnotation()
{
    send(QStringLiteral("CLEAR"), {QStringLiteral("true")}, kClearAnnotationTag);
}

} // namespace quorix
