// The master-control channel's byte stream (TCP 57395) cut anywhere: the framer hands out whole
// values and keeps its buffer within bound, and every message is read through each accessor.
#include "FuzzInput.h"

#include "base/Log.h"
#include "protocol/MasterControlJson.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log::setLevelMask(int(log::Level::Error));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    MasterControlFramer framer;
    static const char* const kKeys[] = {"replyHeartbeat", "castMode", "deviceName", "rotation", "inviteCast", "features"};
    for (const std::string_view read : fuzz::reads(in)) {
        for (const QByteArray& message : framer.take(QByteArray(read.data(), qsizetype(read.size())))) {
            // Each message is one whole value: it opens and closes with a bracket.
            if (message.isEmpty() || (message.front() != '{' && message.front() != '[')
                || (message.back() != '}' && message.back() != ']'))
                std::abort();
            const auto json = JsonMessage::parseObject(message);
            if (!json)
                continue;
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
