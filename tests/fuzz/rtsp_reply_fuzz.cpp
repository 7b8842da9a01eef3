// The receiver's replies on the cast control session (TCP 51040) cut anywhere: replies come out
// whole, bodies never longer than their Content-Length or kept past the bound, and the
// headers read back.
#include "FuzzInput.h"

#include "protocol/RtspWire.h"

#include <algorithm>
#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    rtsp::ReplyAssembler assembler;
    for (const std::string_view read : fuzz::reads(in)) {
        // The read's bytes without a copy: the assembler copies what it keeps.
        if (!assembler.feed(QByteArray::fromRawData(read.data(), qsizetype(read.size()))))
            break;
        while (auto reply = assembler.next()) {
            if (reply->body.size() > rtsp::kMaxParsedBody || (reply->bodySkipped && !reply->body.isEmpty()))
                std::abort();
            if (!reply->bodySkipped && reply->body.size() != std::max<qint64>(reply->contentLength, 0))
                std::abort();
            (void)rtsp::headerValue(reply->head, "CSeq");
            (void)rtsp::headerValue(reply->head, "Content-Length");
            (void)rtsp::dataPortFromSetupReply(reply->body);
            (void)rtsp::parseEncoderAttributeChange(reply->body);
        }
    }
    return 0;
}
