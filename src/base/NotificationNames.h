#pragma once
// The names posted and observed through the process's notification centre (base/Notifications.h),
// in one place so that a poster and its observers cannot drift apart. Each constant is called by
// its text.
#include <QLatin1String>

namespace quorix::notification {

// The command socket and the master-control channel.
inline constexpr QLatin1String TcpSocketdidConnectNotification{"TcpSocketdidConnectNotification"};
inline constexpr QLatin1String TcpSocketdidDisconnectNotification{"TcpSocketdidDisconnectNotification"};
inline constexpr QLatin1String ConnectManageConnectSuc{"ConnectManageConnectSuc"};
inline constexpr QLatin1String ackTimeOut{"ackTimeOut"};
inline constexpr QLatin1String DeviceOffline{"DeviceOffline"};

// What the receiver's moderator says (posted by the master-control channel, observed by the session).
inline constexpr QLatin1String inviteCast{"inviteCast"};
inline constexpr QLatin1String cancelCastInvite{"cancelCastInvite"};
inline constexpr QLatin1String replyCastRequest{"replyCastRequest"};
inline constexpr QLatin1String replyClientInfo{"replyClientInfo"};
inline constexpr QLatin1String replySafeModeCastRequest{"replySafeModeCastRequest"};
inline constexpr QLatin1String reportInfo{"reportInfo"};
inline constexpr QLatin1String requestShareFile{"requestShareFile"};
inline constexpr QLatin1String mirrorControlChange{"mirrorControlChange"};
inline constexpr QLatin1String castModeChange{"castModeChange"};
inline constexpr QLatin1String castStatusChange{"castStatusChange"};
inline constexpr QLatin1String MultiScreenModelChange{"MultiScreenModelChange"};
inline constexpr QLatin1String TVMirrorModeChange{"TVMirrorModeChange"};

// The session's windows and menus talking to the connected session.
inline constexpr QLatin1String iniativeCancelRequestCast{"iniativeCancelRequestCast"};
inline constexpr QLatin1String iniativeCancelFullScreen{"iniativeCancelFullScreen"};
inline constexpr QLatin1String iniativeCancelRequestIfp{"iniativeCancelRequestIfp"};
inline constexpr QLatin1String iniativeCancelRequestFileShare{"iniativeCancelRequestFileShare"};
inline constexpr QLatin1String confirmInviteCast{"confirmInviteCast"};
inline constexpr QLatin1String cancelInviteCast{"cancelInviteCast"};
inline constexpr QLatin1String sendClientInformation{"sendClientInformation"};
inline constexpr QLatin1String changeAspectAtCasting{"changeAspectAtCasting"};
inline constexpr QLatin1String castRequestSetChange{"castRequestSetChange"};
inline constexpr QLatin1String maintainAspectRatioSetChange{"maintainAspectRatioSetChange"};
inline constexpr QLatin1String shareFileItemsPack{"shareFileItemsPack"};
inline constexpr QLatin1String mirrorModeBecomeOnlyView{"mirrorModeBecomeOnlyView"};
inline constexpr QLatin1String ifpWindowWillClose{"ifpWindowWillClose"};
inline constexpr QLatin1String toggleKeyboardViewer{"toggleKeyboardViewer"};
inline constexpr QLatin1String stopMirrorToHost{"stopMirrorToHost"};
inline constexpr QLatin1String stopBeforeAppWillExit{"stopBeforeAppWillExit"};

// Windows of the process.
inline constexpr QLatin1String windowWillClose{"windowWillClose"};
inline constexpr QLatin1String NSWindowDidMiniaturizeNotification{"NSWindowDidMiniaturizeNotification"};

// The device list, its connect windows and the permission checks.
inline constexpr QLatin1String backToShowDeviceView{"backToShowDeviceView"};
inline constexpr QLatin1String historyDeviceStopSearch{"historyDeviceStopSearch"};
inline constexpr QLatin1String searchConnectActionForConfirm{"searchConnectActionForConfirm"};
inline constexpr QLatin1String showDev_connectTipWindowIsClose{"showDev_connectTipWindowIsClose"};
inline constexpr QLatin1String searchDev_connectTipWindowIsClose{"searchDev_connectTipWindowIsClose"};
inline constexpr QLatin1String showDev_enterPinWindowIsClose{"showDev_enterPinWindowIsClose"};
inline constexpr QLatin1String searchDev_enterPinWindowIsClose{"searchDev_enterPinWindowIsClose"};
inline constexpr QLatin1String locationAuthorizeChanged{"locationAuthorizeChanged"};

// The cast's video: encoder settings and the virtual display.
inline constexpr QLatin1String changeEncoderAttributeRelated{"changeEncoderAttributeRelated"};
inline constexpr QLatin1String changeEncoderAttributeRelatedForM1{"changeEncoderAttributeRelatedForM1"};
inline constexpr QLatin1String QXVirtualDisplayResolutionChanged{"QXVirtualDisplayResolutionChanged"};

// The room camera's extension.
inline constexpr QLatin1String camExApprovedNotify{"camExApprovedNotify"};

// The self-update.
inline constexpr QLatin1String noNeedUpdate{"noNeedUpdate"};
inline constexpr QLatin1String update_requestFail{"update_requestFail"};
// The object of an "update_requestFail" that asked nothing because no update server is set.
inline constexpr QLatin1String update_noServerSet{"noUpdateServerSet"};
inline constexpr QLatin1String popUpdateDialog{"popUpdateDialog"};
inline constexpr QLatin1String app_popUpdateDialog{"app_popUpdateDialog"};
inline constexpr QLatin1String QuorixStartUpdate{"QuorixStartUpdate"};
inline constexpr QLatin1String app_QuorixStartUpdate{"app_QuorixStartUpdate"};
inline constexpr QLatin1String TerminateSelfForUpdate{"TerminateSelfForUpdate"};

} // namespace quorix::notification
