#include "cast/video/FrameGate.h"

namespace quorix {

FrameGate::Decision FrameGate::admit(FrameDemand& demand, bool forcesUntilConfigured)
{
    Decision decision;
    if (demand.holdsBackFrames() || paused_.load())
        return decision;
    decision.encode = true;
    const bool recover = recover_.exchange(false);
    const bool requested = demand.takeKeyFrameRequest();
    decision.forceKeyFrame = recover || requested;
    if (forcesUntilConfigured && configurationDue_.load()) {
        decision.forceKeyFrame = true;
        decision.forcedForConfiguration = true;
    }
    return decision;
}

} // namespace quorix
