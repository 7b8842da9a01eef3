#pragma once
// Identifiers of the moderator tip window's button. While one of the first four shows, a request of
// the user's own waits for the moderator, and the button withdraws it; the invitation window's
// confirm button carries the last one while the receiver's invitation waits.
namespace quorix::tipid {

inline constexpr const char* kCastRequest = "cast_initiativeRequest";
inline constexpr const char* kIfpRequest = "ifp_initiativeRequest";
inline constexpr const char* kFullScreenRequest = "cast_initiativeFullScreen";
inline constexpr const char* kFileShareRequest = "fileShare_initiativeRequest";
inline constexpr const char* kServerInviteCast = "cast_serverInviteCast";

} // namespace quorix::tipid
