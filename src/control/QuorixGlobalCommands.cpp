/*
 * Formats pen and keyboard input as command blocks for the shared command socket, and looks after
 * one separate direct-cast socket. The command methods all go through send(), which asks for no
 * reply. The direct-cast methods share one slot behind a mutex: creating fills it, sending borrows
 * from it and dropping empties it.
 */
#include "control/QuorixGlobalCommands.h"

#include "control/QXGlobalSocket.h"
#include "platform/api/SocketFactory.h"
#include "protocol/CommandBlock.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"

#include <mutex>

namespace quorix {

namespace {

void send(const QString& name, const QStringList& arguments, long tag)
{
    // No new request timer is started (-1), but the pending one is stopped and the stored reply
    // callback is cleared, so a request still waiting for its answer loses both.
    QXGlobalSocket::sharedInstance().writeData(CommandBlock::build(name, arguments), -1, tag, true, nullptr);
}

std::mutex directCastMutex;
std::shared_ptr<net::AsyncSocket>& directCastSlot()
{
    static std::shared_ptr<net::AsyncSocket> slot;
    return slot;
}

} // namespace

void QuorixGlobalCommands::startOrStopAnnotation(int32_t on)
{
    QuorixGlobal::setIsAnnotation(on != 0);
    send(QStringLiteral("DRAW"), {QString::number(on)}, on ? kAnnotationOnTag : 0);
}

void QuorixGlobalCommands::setAnnotationColor(int32_t color, int32_t size)
{
    send(QStringLiteral("PEN_STYLE"), {QString::number(color), QString::number(size)}, kPenStyleTag);
}

// Action 2 at (640.5, 360) becomes the single argument "2 640.500000 360.000000".
void QuorixGlobalCommands::sendMsgAction(int32_t action, float x, float y)
{
    // QString::asprintf formats numbers the same way in every locale.
    send(QStringLiteral("PAINT_MSG"), {QString::asprintf("%d %f %f", action, double(x), double(y))}, kPaintTag);
}

void QuorixGlobalCommands::inputKeyBoard(int64_t kind, int64_t length, const QString& content)
{
    // The text is put in last, so a "%1" typed by the user is not taken for a placeholder.
    send(QStringLiteral("CONTENT"), {QString::number(kind), QStringLiteral("%1 %2").arg(length).arg(content)},
         kKeyboardTag);
}

std::shared_ptr<net::AsyncSocket> QuorixGlobalCommands::createDirectCastTcpSocket(const QString& host, int64_t port,
                                                                                  net::AsyncSocketDelegate* delegate)
{
    std::lock_guard lock(directCastMutex);
    if (auto& old = directCastSlot()) {
        old->setDelegate(nullptr);
        old.reset();
    }
    auto queue = std::make_shared<SerialQueue>(QStringLiteral("com.quorix.QuorixPub.directCast"));
    auto socket = net::SocketFactory::main().createSocket(delegate, net::DelegateQueue::serial(std::move(queue)));
    // Only the low 16 bits of the port count: 65537 would connect to port 1. A refused start
    // leaves the slot empty, since the earlier socket has already been let go.
    if (!socket->connectToHost(host, quint16(port & 0xffff))) {
        QX_CONSOLE("zemo, directCastSocket cant connect to server,{}", host);
        return nullptr;
    }
    socket->readData(net::AsyncSocket::kNoTimeout, 111);
    directCastSlot() = socket;
    return socket;
}

void QuorixGlobalCommands::directCastSendCommandToReceive(const QString& text)
{
    // This copy keeps the socket alive through both calls, even if another thread empties the slot
    // once the lock is released.
    std::shared_ptr<net::AsyncSocket> socket = directCastSocket();
    if (!socket)
        return;
    socket->writeData(text.toUtf8(), net::AsyncSocket::kNoTimeout, kDirectCastTag);
    socket->readData(net::AsyncSocket::kNoTimeout, kDirectCastTag);
}

std::shared_ptr<net::AsyncSocket> QuorixGlobalCommands::directCastSocket()
{
    std::lock_guard lock(directCastMutex);
    return directCastSlot();
}

void QuorixGlobalCommands::dropDirectCastSocket()
{
    std::lock_guard lock(directCastMutex);
    if (auto& old = directCastSlot()) {
        old->setDelegate(nullptr);
        old->disconnect();
        old.reset();
    }
}

} // namespace quorix
