// The direct-cast link's byte stream from the receiver (TCP 51060) cut anywhere: the reader finds
// the same commands however the stream is cut (at one time), and keeps its buffer within bound also
// when the reads come seconds apart.
#include "FuzzInput.h"
#include "FuzzQuietLog.h"

#include "protocol/DirectCastWire.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const std::vector<std::string_view> reads = fuzz::reads(in);
    DirectCastReader cut;
    DirectCastReader whole;
    DirectCastReader slow;
    const Clock::TimePoint start{std::chrono::hours(1)};
    Clock::TimePoint later = start;
    std::vector<int64_t> fromCut;
    std::string all;
    for (const std::string_view read : reads) {
        const QByteArray bytes(read.data(), qsizetype(read.size()));
        for (const int64_t command : cut.take(bytes, start))
            fromCut.push_back(command);
        if (cut.buffered() > DirectCastReader::kMaxObject + 1)
            std::abort();
        // A read every 1.1 s: objects left open are given up and searched again.
        later += std::chrono::milliseconds(1100);
        (void)slow.take(bytes, later);
        if (slow.buffered() > DirectCastReader::kMaxObject + 1)
            std::abort();
        all.append(read);
    }
    // Without an oversized object the cutting makes no difference.
    if (all.size() <= size_t(DirectCastReader::kMaxObject)
        && whole.take(QByteArray(all.data(), qsizetype(all.size())), start) != fromCut)
        std::abort();
    return 0;
}
