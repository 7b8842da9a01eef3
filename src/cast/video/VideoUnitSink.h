#pragma once
// The joint between a capture stream and the receivers' video connections. The stream hands each
// finished media unit to every sink in turn; before it encodes a frame it asks its sinks whether
// one of them wants the frame held back (its writes are still queued) or wants a key frame (it
// lost units and waits to pick the stream up again).
//
// Threads: push and videoSourceDidStop run on the main thread; the two questions come from the
// stream's capture thread.
#include <QByteArray>

#include <cstdint>

namespace quorix {

// One media unit as it goes on the wire (128-byte header and payload in one buffer).
struct VideoUnit {
    enum class Kind { Configuration, KeyFrame, Frame };

    QByteArray bytes;
    std::int64_t tag = 0; // the stream's unit count, or 0 (the tag of the socket write)
    Kind kind = Kind::Frame;

    // A receiver that lost units can start again here: after a configuration block, at a key frame.
    bool isKeyFrame() const { return kind == Kind::KeyFrame; }
};

class VideoUnitSink {
public:
    virtual ~VideoUnitSink() = default;

    // Takes one unit. Answers true when this sink's queue is full, or still catching up after it
    // was: the unit was not taken, and the sink drops what follows up to a key frame it has room for.
    virtual bool pushVideoUnit(const VideoUnit& unit) = 0;

    // Whether the next frame should not be encoded at all because of this sink (back-pressure).
    virtual bool holdsBackFrames() const { return false; }
    // Whether this sink waits for a key frame and now has room for it. Answers true once per wait,
    // so that one forced key frame serves it.
    virtual bool takeKeyFrameRequest() { return false; }

    // The capture source went away (the display was removed) or the encoder could not be made; the
    // stream will send nothing more.
    virtual void videoSourceDidStop() {}
};

} // namespace quorix
