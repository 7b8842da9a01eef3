// The new camera-bridge control's replies cut anywhere: the reader stays within its bound, says
// complete only with the whole body, and the parsed facts stay in range.
#include "FuzzInput.h"

#include "camera/ByomWire.h"

#include <cstdlib>

using namespace quorix;
using namespace quorix::camera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    wire::ReplyReader reader;
    for (const std::string_view read : fuzz::reads(in)) {
        if (!reader.append(QByteArrayView(read.data(), qsizetype(read.size()))))
            break;
        if (reader.bytes().size() > wire::kMaxReplyBytes)
            std::abort();
        if (reader.isComplete())
            break;
    }
    const wire::ReplyFacts facts = wire::parseReply(reader.bytes());
    if (facts.bodyLength < 0 || facts.text.contains('\0'))
        std::abort();
    if (facts.available && !facts.availableAsString && *facts.available != 0 && *facts.available != 1)
        std::abort();
    return 0;
}
