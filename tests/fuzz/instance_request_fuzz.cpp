// A request line from a later start of the client on the running client's socket: a parsed token is
// printable without blanks and shorter than a request, and written back as a request it parses
// the same.
#include "platform/linux/SingleInstance.h"

#include <cstdint>
#include <cstdlib>

using quorix::platform::InstanceChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> token = InstanceChannel::parseRequest(line);
    if (!token)
        return 0;
    if (token->size() >= InstanceChannel::kMaxRequest)
        std::abort();
    for (char c : *token)
        if (c <= ' ' || c > '~')
            std::abort();
    const QByteArray again = token->isEmpty() ? QByteArray("show") : "show " + *token;
    if (InstanceChannel::parseRequest(again) != token)
        std::abort();
    return 0;
}
