/*
 * Passes units, questions and the stop message to the live sinks while delivery is on and joins
 * their answers with OR. With delivery off no sink is called and the answers are false.
 */
#include "cast/video/VideoFanOut.h"

namespace quorix {

bool VideoFanOut::push(VideoUnit unit)
{
    // Counted before the delivery check: after two units pushed while off, the first delivered one
    // carries tag 3.
    if (tagging_ == Tagging::Counting)
        unit.tag = ++currentTag_;
    else
        unit.tag = 0;
    if (!delivering_.load())
        return false;
    bool full = false;
    // The |= does not short-circuit, so a full first sink does not keep the unit from the second.
    for (const auto& sink : sinks_.liveDelegates())
        full |= sink->pushVideoUnit(unit);
    return full;
}

bool VideoFanOut::holdsBackFrames()
{
    if (!delivering_.load())
        return false;
    bool holdBack = false;
    for (const auto& sink : sinks_.liveDelegates())
        holdBack |= sink->holdsBackFrames();
    return holdBack;
}

bool VideoFanOut::takeKeyFrameRequest()
{
    if (!delivering_.load())
        return false;
    bool requested = false;
    // Every sink is asked, so that each waiting one counts the coming key frame as its own.
    for (const auto& sink : sinks_.liveDelegates())
        requested |= sink->takeKeyFrameRequest();
    return requested;
}

void VideoFanOut::sourceDidStop()
{
    if (!delivering_.load())
        return;
    for (const auto& sink : sinks_.liveDelegates())
        sink->videoSourceDidStop();
}

} // namespace quorix
