// A discovery reply as any host on the network may send it to UDP 48689: a record is made only from
// a reply that passes the checks, and it carries the sender's address.
#include "protocol/QXAnalysisData.h"

#include <QString>

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString sender = QStringLiteral("10.0.0.5");
    const auto device = QXAnalysisData::deviceFromReply(sender, bytes);
    if (device && bytes.count(':') < 2)
        std::abort();
    if (device) {
        const auto list = QXAnalysisData::deviceListInfo({{sender, bytes}, {QStringLiteral("10.0.0.6"), bytes}});
        if (list.size() != 2)
            std::abort();
    }
    const QString text = QString::fromUtf8(bytes);
    (void)hexStringToInt(text);
    (void)QXAnalysisData::leadingDecimal(text);
    return 0;
}
