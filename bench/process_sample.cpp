// One resource sample of every process on the machine, printed as a table like
// `ps -e -o pid,ppid,rss,time,comm`. A plain program, so that bench/process_sample.sh can time it
// against ps. The sample is taken for no listed entry, so, like the monitor's, it reads no
// executable path and has nothing to attribute; with --paths it reads every one, as the first full
// sample of a listing with an entry that claims its own folder does. It reads through orvo's own
// /proc reader (OrvoProcFs), which needs the C++ library alone: no Qt library is loaded.

#include "platform/proc/ProcStatReader.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <dirent.h>

using namespace orvo;

namespace {

// Right-aligned in `width` columns, as printf's %*llu.
void appendNumber(std::string& out, unsigned long long value, int width)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const int length = int(end - digits);
    if (length < width)
        out.append(std::size_t(width - length), ' ');
    out.append(digits, end);
}

void appendTwoDigits(std::string& out, unsigned long long value)
{
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// Cumulative CPU time as ps writes it: [DD-]HH:MM:SS.
void appendTime(std::string& out, double seconds)
{
    auto total = static_cast<unsigned long long>(seconds);
    const unsigned long long days = total / 86400;
    total %= 86400;
    out += ' ';
    if (days) {
        appendNumber(out, days, 0);
        out += '-';
    }
    appendTwoDigits(out, total / 3600);
    out += ':';
    appendTwoDigits(out, total / 60 % 60);
    out += ':';
    appendTwoDigits(out, total % 60);
}

// One line per process whatever the name holds.
void appendName(std::string& out, std::string_view name)
{
    for (char c : name)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
}

} // namespace

int main(int argc, char** argv)
{
    const bool readPaths = argc > 1 && std::string_view(argv[1]) == "--paths";
    // The program with its libraries loaded and nothing sampled: what a start of this program
    // costs before any /proc read, which the sampler inside orvo never pays.
    if (argc > 1 && std::string_view(argv[1]) == "--load-only")
        return 0;
    constexpr std::string_view root = "/proc";
    DIR* dir = ::opendir(root.data());
    if (!dir)
        return 1;
    const std::vector<procfs::PidEntry> entries = procfs::pidEntries(dir);
    const int dirfd = ::dirfd(dir);

    std::string out;
    out.reserve(entries.size() * 48 + 64);
    out += "    PID    PPID   RSS     TIME COMMAND\n";
    procfs::StatReader reader;
    char link[procfs::kLinkBufferSize];
    std::size_t sampled = 0;
    for (const procfs::PidEntry& entry : entries) {
        if (!reader.readAt(dirfd, entry.pid, procfs::Owner::skipped))
            continue;
        const procfs::StatLine& p = reader.line();
        if (readPaths && !p.kernelThread) {
            std::string_view path;
            procfs::readExecutableLink(root, p.pid, link, path);
        }
        ++sampled;
        appendNumber(out, (unsigned long long)p.pid, 7);
        out += ' ';
        appendNumber(out, (unsigned long long)p.ppid, 7);
        out += ' ';
        // Megabytes as the sample keeps them, written in kilobytes as ps does.
        const double megabytes = double(p.residentBytes) / (1024.0 * 1024.0);
        appendNumber(out, (unsigned long long)(megabytes * 1024.0 + 0.5), 5);
        appendTime(out, p.cpuSeconds);
        out += ' ';
        appendName(out, p.comm);
        out += '\n';
    }
    ::closedir(dir);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A sample of no process measured nothing.
    return sampled > 0 ? 0 : 1;
}
