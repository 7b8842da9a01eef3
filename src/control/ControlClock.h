#pragma once
// Wall-clock seconds since 1970 as the control channel reads them for its silence and retry windows.
// Tests replace the source to walk through windows of many seconds without waiting for them.
#include <functional>

namespace quorix::control {

double now();
// An empty function puts the system clock back.
void setClockForTesting(std::function<double()> clock);

} // namespace quorix::control
