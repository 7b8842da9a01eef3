#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// What a single-receiver cast session owns besides its control socket: one screen sender (its own
// TCP 51030 connection), the receiver's remote control of this computer (TCP 52020) and, once the
// receiver has named its audio data port, one audio sender. RTSPClient drives them only through
// this interface; SingleReceiverMedia is the real set, tests give a recording fake.
#include "cast/link/CastStatus.h"

#include <QtGlobal>

namespace quorix {

class RTSPClientMedia {
public:
    virtual ~RTSPClientMedia() = default;

    // Connects the screen sender; `monitor` hears -1 when its connection drops unasked.
    virtual void startScreen(MirrorMonitorBlock monitor) = 0;
    virtual void stopScreen() = 0;
    virtual void setScreenPaused(bool paused) = 0;
    virtual bool screenPaused() const = 0;

    virtual void startRemoteControl() = 0;
    virtual void stopRemoteControl() = 0;

    // Makes and starts the audio sender for the receiver's data port (1..65535).
    virtual void startAudio(quint16 dataPort) = 0;
    virtual void stopAudio() = 0;
    virtual void setAudioPaused(bool paused) = 0;
};

} // namespace quorix
