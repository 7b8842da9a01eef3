// A request to the file server from any host: the head parser, the range of a request and the check
// that maps its target under the document root. Nothing reads out of bounds, a head that parses
// keeps to the limits, a range lies inside the representation, and whatever passes the check is
// exactly the shared file.
#include "fileshare/FileRequestCheck.h"
#include "fileshare/HttpMessage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace quorix::fileshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString shared = QStringLiteral("/Linux/home/ann/My%20Slides.pptx");

    if (const auto head = parseRequestHead(bytes)) {
        if (bytes.size() > kMaxRequestHeadBytes || head->headers.size() > size_t(kMaxHeaderLines) || head->target.isEmpty())
            std::abort();
        if (requestAsksForSharedFile(head->target, shared)
            && mapRequestTarget(head->target, 1) != mapSharedPath(shared) && mapRequestTarget(head->target, 2) != mapSharedPath(shared))
            std::abort();
        for (const uint64_t length : {uint64_t(0), uint64_t(1), uint64_t(1000), UINT64_MAX}) {
            const RangeRequest range = parseRangeHeader(head->header("Range"), length);
            if (range.kind == RangeRequest::Partial && (range.range.first > range.range.last || range.range.last >= length))
                std::abort();
        }
    }

    // The raw bytes as a target and as a Range value.
    for (int decodings : {1, 2})
        if (const auto mapped = mapRequestTarget(bytes, decodings); mapped && !mapped->startsWith(QLatin1String("/Volumes/")))
            std::abort();
    const RangeRequest range = parseRangeHeader(bytes, 4096);
    if (range.kind == RangeRequest::Partial && (range.range.first > range.range.last || range.range.last >= 4096))
        std::abort();
    return 0;
}
