#pragma once
// What a preview of the receiver's screen reads and changes around itself: the receiver the
// session is connected to, the decoder of its stream, the session's preview flags, the receiver's
// commands and the notifications. The app hands one down to each preview window; the preview
// reaches nothing process-wide on its own.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace quorix {

class Device;
class H264Decoder;
class NotificationCenter;

// The commands a preview sends the receiver on the command socket.
class PreviewCommands {
public:
    virtual ~PreviewCommands() = default;
    // The receiver's screen streamed to this computer's receiver, or pulled across networks (V2).
    virtual void startMirror(bool acrossNetworks) = 0;
    virtual void stopMirror() = 0;
    // A key of the receiver's (Android key codes: 3 Home, 4 Back, 66 Enter, 67 Delete, 112 Forward Delete).
    virtual void sendKey(int64_t keyCode) = 0;
    virtual void typeText(const QString& text) = 0;
    // Pen strokes on the receiver's screen: on or off, colour and size, then touches (0 down, 2 move,
    // 1 up) in the 1280 x 720 space, and clearing them.
    virtual void setAnnotation(bool on) = 0;
    virtual void setAnnotationColor(int32_t color, int32_t size) = 0;
    virtual void annotationTouch(int32_t action, float x, float y) = 0;
    virtual void clearAnnotation() = 0;
    // Touch lines the preview builds itself.
    virtual void sendLine(const QByteArray& line) = 0;
};

class PreviewContext {
public:
    virtual ~PreviewContext() = default;

    // The receiver the session is connected to (null when none).
    virtual std::shared_ptr<Device> currentReceiver() const = 0;
    // The decoder of the receiver's stream (null when there is none).
    virtual std::shared_ptr<H264Decoder> decoder() const = 0;
    // Whether the receiver's moderator decides what the preview may do.
    virtual bool supportsMasterControl() const = 0;

    // Which preview is open: 1 opened by the user, 2 by the moderator.
    virtual void setHostPreview(int64_t type) = 0;
    virtual void setPlayHostPreviewAudio(bool play) = 0;
    // When the last stop of the receiver's stream went out, in milliseconds since 1970.
    virtual void setLastStopMirrorTime(int64_t ms) = 0;

    virtual PreviewCommands& commands() = 0;
    virtual NotificationCenter& notifications() = 0;
};

} // namespace quorix
