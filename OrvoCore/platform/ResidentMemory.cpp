#include "platform/ResidentMemory.h"

#include <array>
#include <cstdio>
#include <cstdlib>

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

void keepOneHeap()
{
    // Every thread that allocates would otherwise get a heap of its own (up to eight a core), and
    // what a thread made to last (Qt Quick's loader thread registers the QML types for the life of
    // the program) stays in a heap of its own, half empty, after the thread has ended.
    ::mallopt(M_ARENA_MAX, 1);
}

namespace {

// Keeps the compiler from taking a malloc and its free for a pair it may leave out.
inline void keep(void* pointer) { asm volatile("" : : "r"(pointer) : "memory"); }

// The calling thread keeps up to seven freed blocks of each small size (glibc's thread cache, sizes
// to 1 KiB) for its next allocations. They lie wherever they were freed, all over the heap, and each
// keeps its page resident through a trim. Blocks taken from the heap now take their places in the
// cache, and the old ones go back to the heap, where they join the free space around them.
void moveThreadCache()
{
    constexpr int sizes = 64, depth = 7;
    std::array<void*, sizes * depth> cached{}, fresh{};
    for (auto* blocks : {&cached, &fresh})
        for (int size = 0; size < sizes; ++size)
            for (int i = 0; i < depth; ++i)
                keep((*blocks)[std::size_t(size * depth + i)] = std::malloc(std::size_t(24 + 16 * size)));
    for (auto* blocks : {&fresh, &cached})
        for (void* block : *blocks)
            std::free(block);
}

} // namespace

void giveBackFreeHeap()
{
    moveThreadCache();
    ::malloc_trim(0);
}

} // namespace orvo
