#pragma once
// The process-wide state's own commands on the receiver's command socket: pen annotation, pen style,
// pen strokes and typed text, which the receiver-screen preview sends back, and the direct-cast socket
// (a second TCP connection the connected session uses for casting started by the receiver).
// They live beside the command socket because they write through it; the annotation flag they set is
// the process-wide state's (QuorixGlobal::getIsAnnotation).
#include "platform/api/AsyncSocket.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace quorix {

class QuorixGlobalCommands {
public:
    QuorixGlobalCommands() = delete;

    static constexpr long kAnnotationOnTag = 111;
    static constexpr long kPenStyleTag = 222;
    static constexpr long kPaintTag = 333;
    static constexpr long kKeyboardTag = 888;
    static constexpr long kDirectCastTag = 51060;

    // "DRAW" with 1 or 0 (tag 111 on, 0 off); stores the annotation flag first.
    static void startOrStopAnnotation(int32_t on);
    // "PEN_STYLE" with the ARGB colour as a signed number and the pen width.
    static void setAnnotationColor(int32_t color, int32_t size);
    // "PAINT_MSG" "<action> <x> <y>", x and y with six decimals, in the receiver's 1280 x 720 space.
    static void sendMsgAction(int32_t action, float x, float y);
    // "CONTENT" with the kind, then "<length> <text>".
    static void inputKeyBoard(int64_t kind, int64_t length, const QString& content);

    // Replaces any earlier direct-cast socket (its delegate is cleared first), connects to host:port
    // with callbacks on a new serial queue "com.quorix.QuorixPub.directCast", and arms a read (tag 111).
    // None when the connect cannot start.
    static std::shared_ptr<net::AsyncSocket> createDirectCastTcpSocket(const QString& host, int64_t port,
                                                                       net::AsyncSocketDelegate* delegate);
    // Writes the text (tag 51060) and arms a read with the same tag; nothing without a socket.
    static void directCastSendCommandToReceive(const QString& text);
    static std::shared_ptr<net::AsyncSocket> directCastSocket();
    // Closes and drops the direct-cast socket (its delegate cleared first), as at the end of a session.
    static void dropDirectCastSocket();
};

} // namespace quorix
