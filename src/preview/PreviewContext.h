#pragma once
// What a preview of the receiver's screen reads and changes around itself: the receiver the
// session is connected to, the decoder of its stream, the session's preview flags, the command
// line to the receiver and the notifications. The app hands one down to each preview window; the
// preview reaches nothing process-wide on its own.
#include <QByteArray>

#include <cstdint>
#include <memory>

namespace quorix {

class Device;
class H264Decoder;
class NotificationCenter;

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

    // One command line to the receiver on the command socket.
    virtual void sendCommandLine(const QByteArray& line) = 0;
    virtual NotificationCenter& notifications() = 0;
};

} // namespace quorix
