#pragma once
// The last stage of a capture stream: numbers each unit and hands it to every sink (the video
// connection of each receiver), in the order the sinks joined. It holds its sinks weakly, so a
// connection that goes away simply stops getting units. Before a frame is encoded the stream asks
// it what the sinks want: hold the frame back, or make it a key frame.
//
// Threads: sinks join and leave on the main thread, units are pushed there too; demand() is asked
// on the capture thread and works on a snapshot of the sinks.
#include "cast/video/FrameGate.h"
#include "cast/video/VideoUnitSink.h"

#include "base/MultiDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorix {

class VideoFanOut : public FrameDemand {
public:
    // How units are tagged: counted from 1 for the life of the stream, or always 0.
    enum class Tagging { Counting, Zero };

    explicit VideoFanOut(Tagging tagging) : tagging_(tagging) {}

    void addSink(const std::shared_ptr<VideoUnitSink>& sink) { sinks_.addDelegate(sink); }
    void removeSink(const std::shared_ptr<VideoUnitSink>& sink) { sinks_.removeDelegate(sink); }
    std::size_t sinkCount() const { return sinks_.liveDelegates().size(); }

    // While off, units are still numbered but reach no sink.
    void setDelivering(bool on) { delivering_.store(on); }
    bool isDelivering() const { return delivering_.load(); }

    // Tags the unit and pushes it to every sink. Answers whether a sink's queue was full.
    bool push(VideoUnit unit);
    std::int64_t currentTag() const { return currentTag_; }

    // FrameDemand: a sink still has writes queued (do not encode this frame); a sink lost units and
    // is ready to start again at a key frame.
    bool holdsBackFrames() override;
    bool takeKeyFrameRequest() override;

    void sourceDidStop();

private:
    const Tagging tagging_;
    std::int64_t currentTag_ = 0;
    std::atomic<bool> delivering_ {false};
    MultiDelegateOC<VideoUnitSink> sinks_;
};

} // namespace quorix
