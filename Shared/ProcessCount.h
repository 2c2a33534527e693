#pragma once

#include <dirent.h>

#include <cstddef>

namespace orvo {

// Processes on the machine now: the numbered entries of /proc.
inline std::size_t procProcessCount()
{
    std::size_t count = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc))
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                ++count;
        ::closedir(proc);
    }
    return count;
}

} // namespace orvo
