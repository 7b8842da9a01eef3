#pragma once
// What a receiver's message on the master-control channel (TCP 57395) says. A message is recognised
// by its top-level keys, in a fixed order of precedence, never by text found inside its values; its
// fields are read as the receiver may send them (JsonMessage's integer and truth rules), so what the
// channel does with a message never touches the JSON itself.
#include "protocol/MasterControlJson.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quorix {

enum class MasterControlInbound {
    replyHeartbeat,
    requestCastClient,
    inviteCast,
    cancelCastInvite,
    disconnectClient,
    replyClientInfo,
    replyCastRequest,
    replyExitFullscreen,
    reportInfo,
    requestShareFile,
    replySafeModeCastRequest,
    unknown,
};

MasterControlInbound inboundKind(const JsonMessage& message);

// "replyHeartbeat": the receiver's modes, each 0 when absent.
struct HeartbeatReply {
    int32_t castMode = 0;
    int32_t castState = 0;
    int32_t mirrorMode = 0;
    int32_t multiScreen = 0;
    std::optional<int32_t> hardCodeState;
    std::optional<int32_t> mirrorControl;
};
HeartbeatReply readHeartbeatReply(const JsonMessage& message);

// "replyClientInfo" and "reportInfo": what the receiver says of itself; each field only when sent
// (complexNetworkSupport is false when absent).
struct ReceiverDescription {
    std::optional<int64_t> rotation;
    std::optional<bool> supportsMirror; // "supportMirror" is 1
    std::optional<QString> deviceName;
    std::optional<QString> platform;
    std::optional<bool> safeMode;
    bool complexNetworkSupport = false;
    std::optional<int32_t> features; // "features", hexadecimal text
};
ReceiverDescription readReceiverDescription(const JsonMessage& message);

} // namespace quorix
