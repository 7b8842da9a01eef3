#pragma once
// Helpers shared by the tests.
#include <QString>

#include <chrono>
#include <functional>
#include <string>

namespace quorix::test {

// Points HOME and the XDG folders at a fresh temporary folder for this process.
void isolateFolders();
// The temporary root made by isolateFolders().
QString isolatedRoot();

// A widget test binary that needs an X server of its own names, from a static initialiser, what
// starts it: the shared main calls it before the application is made and puts the application on
// the display it returns (on the offscreen platform when it returns none). A starter of a Wayland
// compositor returns its socket name (starting with "wayland") after pointing the process at it
// itself (PrivateWaylandCompositor::useInThisProcess).
using DisplayStarter = std::function<std::string()>;
bool setDisplayStarter(DisplayStarter starter);
const DisplayStarter& displayStarter();

// Runs the Qt event loop (objects left for deletion included) until `done` holds or `timeoutMs`
// passes; returns done(). The bound is for a hang: the wait ends as soon as `done` holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// True when process `pid` has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(long long pid);
// Waits (running the event loop) until process `pid` has ended or `timeoutMs` passes; returns
// processEnded().
bool waitForProcessEnd(long long pid, int timeoutMs = 5000);

} // namespace quorix::test
