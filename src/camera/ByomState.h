#pragma once
// The state of the camera-bridge control link, as the controls report it.
#include <cstdint>

namespace quorix::camera {

struct ByomState {
    int32_t controlType = 0; // 1 new control (TCP 8700), 2 old control (TCP 8600)
    int32_t allowed = -1;    // -1 no answer yet, 0 refused, 1 allowed
    int32_t available = -1;  // -1 unknown, 0 no room camera, 1 available (the new control keeps the number sent)
    int32_t connected = -1;  // -1 never connected, 1 connected (stays across reconnects), 0 gave up
};

// Called by a control for each report, on the control's own thread (or the thread stopping it).
using ByomStateCallback = void (*)(ByomState state, void* context);

} // namespace quorix::camera
