#pragma once
// The first stage after capture: decides for each captured frame whether it is encoded, and whether
// as a forced key frame. A frame is dropped (never encoded, never logged) while a receiver's
// connection holds frames back or while the cast is paused. After every start the configuration
// block is due: the kind of stream decides whether frames are forced to key frames until it went
// out. A dropped output and a receiver that lost units both make the next frame a key frame.
//
// Threads: the pause mark and restart are set on the main thread, the output side reports on the
// main thread, admit() runs on the capture thread. Each mark is one atomic value; a frame that sees
// a stale one is at worst encoded or dropped once more than the new state asks.
#include <atomic>

namespace quorix {

// What the gate asks of the receivers before a frame (the stream's fan-out answers for them all).
class FrameDemand {
public:
    virtual ~FrameDemand() = default;
    virtual bool holdsBackFrames() = 0;
    // Asked only for a frame that will be encoded, so that a request is never spent on a dropped one.
    virtual bool takeKeyFrameRequest() = 0;
};

class FrameGate {
public:
    struct Decision {
        bool encode = false;
        bool forceKeyFrame = false;
        bool forcedForConfiguration = false; // forced because the configuration block is still due
    };

    void setPaused(bool paused) { paused_.store(paused); }
    bool isPaused() const { return paused_.load(); }

    // A new encoder session: the configuration block goes before its first output.
    void restart() { configurationDue_.store(true); }
    bool configurationDue() const { return configurationDue_.load(); }
    void configurationSent() { configurationDue_.store(false); }
    // An output was dropped (too large): the configuration block again, and a forced key frame.
    void recoverWithKeyFrame()
    {
        configurationDue_.store(true);
        recover_.store(true);
    }

    // `forcesUntilConfigured`: this kind of stream forces key frames while the block is due.
    Decision admit(FrameDemand& demand, bool forcesUntilConfigured);

private:
    std::atomic<bool> paused_ {false};
    std::atomic<bool> configurationDue_ {false};
    std::atomic<bool> recover_ {false};
};

} // namespace quorix
