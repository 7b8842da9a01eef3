// The master-control channel's byte stream (TCP 57395) cut anywhere: the framer hands out whole
// values and keeps its buffer within bound, and every message is read through each accessor.
#include "FuzzInput.h"
#include "FuzzQuietLog.h"

#include "protocol/MasterControlJson.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    MasterControlFramer framer;
    // The reads come 0 to 2.55 s apart: messages left open are given up and searched again.
    Clock::TimePoint now{std::chrono::hours(1)};
    static const char* const kKeys[] = {"replyHeartbeat", "castMode", "deviceName", "rotation", "inviteCast", "features"};
    const uint8_t pace = in.byte();
    for (const std::string_view read : fuzz::reads(in)) {
        now += std::chrono::milliseconds(10 * pace);
        for (const QByteArray& message : framer.take(QByteArray(read.data(), qsizetype(read.size())), now)) {
            // Each message is one whole value: it opens and closes with a bracket.
            if (message.isEmpty() || (message.front() != '{' && message.front() != '[')
                || (message.back() != '}' && message.back() != ']'))
                std::abort();
            // Only JSON objects in UTF-8 are handed out.
            const auto json = JsonMessage::parseObject(message);
            if (!json || !isValidUtf8(message) || message.contains('\n'))
                std::abort();
            for (const char* key : kKeys) {
                (void)json->has(key);
                (void)json->integer(key);
                (void)json->truth(key);
                (void)json->text(key);
                (void)json->value(key);
            }
            (void)json->toMap();
        }
        if (framer.buffered() > MasterControlFramer::kMaxBuffered)
            std::abort();
    }
    return 0;
}
