#include "base/AllocatorTuning.h"

#include <malloc.h>

namespace quorix {

void tuneAllocator()
{
    // Setting the threshold explicitly is what stops glibc from adjusting it.
    constexpr int kMmapThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

} // namespace quorix
