#pragma once
// Fills the application's component slots (AppComponents.h) from the libraries this build links.
namespace quorix {

void registerAppComponents();

} // namespace quorix
