// The virtual camera service's message reader cut anywhere: messages come out whole, never longer
// than the bound, and a broken stream stays broken.
#include "FuzzInput.h"

#include "camera/DalMessages.h"

#include <cstdlib>

using namespace quorix;
using namespace quorix::camera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    dal::MessageReader reader;
    for (const std::string_view read : fuzz::reads(in)) {
        for (size_t at = 0; at < read.size(); at += 256) { // the service reads at most 256 bytes at once
            const std::string_view piece = read.substr(at, 256);
            if (!reader.append(QByteArrayView(piece.data(), qsizetype(piece.size()))))
                break;
            while (auto m = reader.next()) {
                if (m->payload.size() > qsizetype(dal::kMaxPayload))
                    std::abort();
                (void)dal::decodeFrame(m->payload);
            }
            if (reader.buffered() > dal::kHeaderBytes + qsizetype(dal::kMaxPayload))
                std::abort();
        }
        if (reader.isBroken() && reader.append("x"))
            std::abort();
    }
    return 0;
}
