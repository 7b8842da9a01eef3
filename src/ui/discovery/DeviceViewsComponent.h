#pragma once
// The device list and the search page as the application's start-up sees them (AppComponents),
// with the client-name window's two showings and the sources of network changes.
#include "model/AppComponents.h"
#include "session/SessionScreen.h"

namespace quorix {

// Fills the device views' and the client-name window's slots of the application's components; the
// device list shows the session screens `makeSession` makes.
void registerDeviceViewComponents(AppComponents& components, SessionScreenFactory makeSession);

} // namespace quorix
