/*
 * Turns a parsed message into a kind and plain structs, so that later code needs no key names.
 * inboundKind() decides by which keys are present, and the two readers then copy the fields out.
 * The readers do not check the kind, so the caller picks the one that fits. Nothing is kept
 * between calls.
 */
#include "protocol/MasterControlInbound.h"

#include "protocol/QXAnalysisData.h"

#include <array>
#include <utility>

namespace quorix {

namespace {

// The row order is the precedence: a message with both replyHeartbeat and reportInfo counts as
// replyHeartbeat. The size is written by hand, and fewer rows than that would leave a null key for
// the lookup.
constexpr std::array<std::pair<const char*, MasterControlInbound>, 11> kInbound{{
    {"replyHeartbeat", MasterControlInbound::replyHeartbeat},
    {"requestCastClient", MasterControlInbound::requestCastClient},
    {"inviteCast", MasterControlInbound::inviteCast},
    {"cancelCastInvite", MasterControlInbound::cancelCastInvite},
    {"disconnectClient", MasterControlInbound::disconnectClient},
    {"replyClientInfo", MasterControlInbound::replyClientInfo},
    {"replyCastRequest", MasterControlInbound::replyCastRequest},
    {"replyExitFullscreen", MasterControlInbound::replyExitFullscreen},
    {"reportInfo", MasterControlInbound::reportInfo},
    {"requestShareFile", MasterControlInbound::requestShareFile},
    {"replySafeModeCastRequest", MasterControlInbound::replySafeModeCastRequest},
}};

// Tells an absent key from a zero, which integer() alone cannot. A key sent with null is present
// and gives 0.
std::optional<int64_t> integerIfSent(const JsonMessage& message, const char* key)
{
    if (!message.has(key))
        return std::nullopt;
    return message.integer(key);
}

} // namespace

MasterControlInbound inboundKind(const JsonMessage& message)
{
    for (const auto& [key, kind] : kInbound)
        if (message.has(key))
            return kind;
    return MasterControlInbound::unknown;
}

HeartbeatReply readHeartbeatReply(const JsonMessage& message)
{
    HeartbeatReply reply;
    // The casts keep the low 32 bits of a larger number.
    reply.castMode = int32_t(message.integer("castMode"));
    reply.castState = int32_t(message.integer("castState"));
    reply.mirrorMode = int32_t(message.integer("mirrorMode"));
    reply.multiScreen = int32_t(message.integer("multiScreen"));
    if (const auto state = integerIfSent(message, "hardCodeState"))
        reply.hardCodeState = int32_t(*state);
    if (const auto control = integerIfSent(message, "mirrorControl"))
        reply.mirrorControl = int32_t(*control);
    return reply;
}

ReceiverDescription readReceiverDescription(const JsonMessage& message)
{
    ReceiverDescription description;
    description.rotation = integerIfSent(message, "rotation");
    if (const auto mirror = integerIfSent(message, "supportMirror"))
        description.supportsMirror = *mirror == 1;
    description.deviceName = message.text("deviceName");
    description.platform = message.text("platform");
    if (message.has("safeMode"))
        description.safeMode = message.truth("safeMode");
    description.complexNetworkSupport = message.has("complexNetworkSupport") && message.truth("complexNetworkSupport");
    // Features sent as a JSON number are not a text, so the field stays empty.
    if (const auto features = message.text("features"))
        description.features = hexStringToInt(*features);
    return description;
}

} // namespace quorix
