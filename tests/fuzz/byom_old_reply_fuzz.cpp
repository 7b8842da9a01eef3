// The old camera-bridge control's replies: any bytes give an availability of -1, 0 or 1.
#include "camera/ByomWire.h"

#include <cstdlib>

using namespace quorix::camera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView reply(reinterpret_cast<const char*>(data), qsizetype(size));
    const int available = oldwire::availability(reply);
    if (available < -1 || available > 1 || oldwire::replyText(reply).contains('\0'))
        std::abort();
    return 0;
}
