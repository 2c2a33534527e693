#include "platform/ResidentMemory.h"

#include <cstdint>
#include <cstdio>

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvo {

namespace {

// A file whose code was relocated in place has written pages in its read-only segments: unmapping
// them would bring back the file's unrelocated bytes.
bool hasTextRelocations(const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + segment.p_vaddr); entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

struct Unmapping {
    std::uintptr_t page = 0;
    std::uintptr_t kernelImage = 0; // the vDSO: the kernel's own pages, not a file's
    std::size_t bytes = 0;
};

int unmapReadOnlySegments(dl_phdr_info* info, std::size_t, void* data)
{
    auto& unmapping = *static_cast<Unmapping*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && unmapping.kernelImage - begin < segment.p_memsz)
            return 0;
    }
    if (hasTextRelocations(*info))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold the relocated data (RELRO included, read-only only after the
        // loader wrote it); a segment longer than its file part ends in zero-filled memory.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz != segment.p_filesz)
            continue;
        // Whole pages inside the segment only: a page shared with a neighbour is left as it is.
        const std::uintptr_t mask = unmapping.page - 1;
        const std::uintptr_t begin = (info->dlpi_addr + segment.p_vaddr + mask) & ~mask;
        const std::uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~mask;
        if (end <= begin)
            continue;
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0)
            unmapping.bytes += end - begin;
    }
    return 0;
}

} // namespace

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

std::size_t giveBackIdleMemory()
{
    // Every arena, not only the main thread's, and free pages inside the heap as well as its top.
    ::malloc_trim(0);
    Unmapping unmapping;
    unmapping.page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    unmapping.kernelImage = ::getauxval(AT_SYSINFO_EHDR);
    ::dl_iterate_phdr(unmapReadOnlySegments, &unmapping);
    return unmapping.bytes;
}

} // namespace orvo
