// Snapshot datagrams as a receiver (or anyone on the network) may send them: each input is a run of
// datagrams, each behind a 2-byte length. Nothing crashes, and every image handed on is a JPEG of
// at most 8 MiB.
#include "FuzzInput.h"

#include "preview/SnapshotReassembly.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    quorix::SnapshotReassembly reassembly;
    while (in.left() > 0) {
        const size_t n = in.u16();
        const std::string_view datagram = in.take(n);
        const auto image = reassembly.take(QByteArray(datagram.data(), qsizetype(datagram.size())));
        if (image && (image->size() > quorix::SnapshotReassembly::kMaxImage || quorix::SnapshotReassembly::checkJpeg(*image) != 0))
            std::abort();
        if (reassembly.collected() > quorix::SnapshotReassembly::kMaxImage)
            std::abort();
    }
    return 0;
}
