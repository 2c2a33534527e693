#pragma once

#include <cstddef>

namespace orvo {

// Resident memory (VmRSS) of this process in bytes, 0 when it cannot be read.
std::size_t residentBytes();

// Bytes the heap hands out now (every arena, small and large blocks): what the program holds,
// beside what the allocator keeps free.
std::size_t heapBytesInUse();

// One heap for every thread of the program; called first thing, before any thread starts.
void keepOneHeap();

// Hands the heap's free pages back to the kernel: every thread's arena, and whole free pages
// inside the heap as well as at its top; the calling thread's cache of freed small blocks is
// first made of blocks that pin no page of their own.
void giveBackFreeHeap();

} // namespace orvo
