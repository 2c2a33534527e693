#include "platform/ResidentMemory.h"

#include <cstdio>

#include <malloc.h>
#include <unistd.h>

namespace orvo {

std::size_t residentBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * std::size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t heapBytesInUse()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

void giveBackFreeHeap() { ::malloc_trim(0); }

} // namespace orvo
