#include "platform/ResidentMemory.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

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

struct Run {
    std::uintptr_t begin;
    std::size_t length;
};

struct Unmapping {
    std::uintptr_t page = 0;
    std::uintptr_t kernelImage = 0; // the vDSO: the kernel's own pages, not a file's
    std::size_t bytes = 0;
    int pagemap = -1;
    std::vector<Run> mapped; // what was mapped before: the next window runs most of it again
};

// The runs of pages of [begin, end) mapped now, as /proc/self/pagemap tells (bit 63: present).
void collectMapped(Unmapping& unmapping, std::uintptr_t begin, std::uintptr_t end)
{
    if (unmapping.pagemap < 0)
        return;
    std::vector<std::uint64_t> entries((end - begin) / unmapping.page);
    const auto size = ssize_t(entries.size() * sizeof(std::uint64_t));
    if (::pread(unmapping.pagemap, entries.data(), size, off_t(begin / unmapping.page * sizeof(std::uint64_t))) != size)
        return;
    for (std::size_t i = 0; i < entries.size();) {
        if (!(entries[i] >> 63)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < entries.size() && (entries[i] >> 63))
            ++i;
        unmapping.mapped.push_back({begin + first * unmapping.page, (i - first) * unmapping.page});
    }
}

std::mutex givenBackLock;
std::vector<Run> givenBack;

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
        collectMapped(unmapping, begin, end);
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
    unmapping.pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    ::dl_iterate_phdr(unmapReadOnlySegments, &unmapping);
    if (unmapping.pagemap >= 0)
        ::close(unmapping.pagemap);
    const std::lock_guard lock(givenBackLock);
    givenBack = std::move(unmapping.mapped);
    return unmapping.bytes;
}

void mapGivenBackPagesAgain()
{
    std::vector<Run> runs;
    {
        const std::lock_guard lock(givenBackLock);
        runs.swap(givenBack);
    }
    // A range whose file was unloaded since is refused or maps whatever is there now, read only.
    for (const Run& run : runs)
        (void)::madvise(reinterpret_cast<void*>(run.begin), run.length, MADV_POPULATE_READ);
}

} // namespace orvo
