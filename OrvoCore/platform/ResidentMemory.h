#pragma once

#include <cstddef>

namespace orvo {

// Resident memory (VmRSS) of this process in bytes, 0 when it cannot be read.
std::size_t residentBytes();

// Bytes the heap hands out now (every arena, small and large blocks): what the program holds,
// beside what the allocator keeps free.
std::size_t heapBytesInUse();

// Lets the kernel take back what an idle process holds only for the work it did last: the heap's
// free pages (every thread's arena) and the page-table entries of the never-written parts of every
// loaded program file (code and read-only data, not the relocated or writable ones). Those pages
// stay in the page cache, as the kernel keeps them when it reclaims them itself under pressure:
// the next access maps them again with a minor fault, not a read from disk. Returns the bytes of
// program-file ranges that were unmapped.
std::size_t giveBackIdleMemory();

// Maps again, in one go, the pages of those ranges that were mapped when they were given back:
// run on a worker as a window is built, so that its first frame meets fewer page faults. Safe to
// call at any time; it forgets what it mapped.
void mapGivenBackPagesAgain();

} // namespace orvo
