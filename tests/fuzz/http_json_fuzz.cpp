// JSON bodies of the receiver's HTTP replies (ports 18283 and 8000): any bytes parse to a value
// or to none, never a crash.
#include "protocol/MasterControlJson.h"

#include <QVariant>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto value = parseJsonValue(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (value)
        (void)value->toMap().size();
    return 0;
}
