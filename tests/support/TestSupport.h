#pragma once
// Helpers shared by the tests.
#include <QString>

#include <chrono>
#include <functional>

namespace quorix::test {

// Points HOME and the XDG folders at a fresh temporary folder for this process.
void isolateFolders();
// The temporary root made by isolateFolders().
QString isolatedRoot();

// Runs the Qt event loop until `done` holds or `timeoutMs` passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace quorix::test
