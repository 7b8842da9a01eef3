#pragma once
// Fills the application's component slots (AppComponents.h) from the libraries this build links.
namespace quorix {

void registerAppComponents();
// Puts back what a cast of an earlier run left when that run crashed or was killed (the cast
// record): the sound output, private X servers it started. Call once at start, after logging is up.
void putBackAfterEarlierCast();

} // namespace quorix
