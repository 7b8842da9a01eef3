// Messages of the master-control channel as a receiver may send them, each one whole (the framer
// has its own target): recognising a message and reading its fields never crashes, whatever the
// values hold, and a recognised message always carries its key.
#include "FuzzQuietLog.h"

#include "protocol/MasterControlInbound.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto message = JsonMessage::parseObject(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!message)
        return 0;
    const MasterControlInbound kind = inboundKind(*message);
    if (kind == MasterControlInbound::replyHeartbeat && !message->has("replyHeartbeat"))
        std::abort();
    const HeartbeatReply reply = readHeartbeatReply(*message);
    if (reply.mirrorControl.has_value() != message->has("mirrorControl"))
        std::abort();
    const ReceiverDescription description = readReceiverDescription(*message);
    if (description.deviceName && description.deviceName->isNull())
        std::abort();
    return 0;
}
