#pragma once
// What the device views ask of the current receiver.
namespace quorix {

// True when a receiver is current and marked connected.
bool currentReceiverIsConnected();

} // namespace quorix
