// One resource sample of every process on the machine, printed as a table like
// `ps -e -o pid,ppid,rss,time,comm`. A plain program, so that bench/process_sample.sh can time it
// against ps. The sample is taken for no listed entry, so, like the monitor's, it reads no
// executable path and has nothing to attribute; with --paths it reads every one, as the first full
// sample of a listing with an entry that claims its own folder does. It links the sampler alone
// (OrvoProcesses: Qt Core and no more).

#include "platform/proc/LinuxProcessTable.h"
#include "processes/ProcessResourceSample.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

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

// One line per process whatever the name holds. Most names are ASCII, written without a copy.
void appendName(std::string& out, const QString& name)
{
    const auto printable = [](char c) { return (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c; };
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        for (QChar c : name)
            out += printable(char(c.unicode()));
        return;
    }
    for (char c : name.toUtf8())
        out += printable(c);
}

} // namespace

int main(int argc, char** argv)
{
    const bool readPaths = argc > 1 && std::string_view(argv[1]) == "--paths";
    // The program with its libraries loaded (QtCore among them) and nothing sampled: what a start
    // of this program costs before any /proc read, which the sampler inside orvo never pays.
    if (argc > 1 && std::string_view(argv[1]) == "--load-only")
        return LinuxProcessTable().procRoot().isEmpty() ? 1 : 0;
    LinuxProcessTable table;
    const std::vector<ProcessStat> processes = table.snapshotWithoutOwners();
    const ProcessResourceSample sample = sampleProcessSnapshot(table, processes, {}, readPaths);

    std::string out;
    out.reserve(processes.size() * 48 + 64);
    out += "    PID    PPID   RSS     TIME COMMAND\n";
    for (const ProcessStat& p : processes) {
        const auto measured = sample.stats.find(p.pid);
        if (measured == sample.stats.end())
            continue;
        const auto ppid = sample.cache.parentMap.find(p.pid);
        appendNumber(out, (unsigned long long)p.pid, 7);
        out += ' ';
        appendNumber(out, ppid == sample.cache.parentMap.end() ? 0ull : (unsigned long long)ppid->second, 7);
        out += ' ';
        appendNumber(out, (unsigned long long)(measured->second.memory * 1024.0 + 0.5), 5);
        appendTime(out, measured->second.cpuTime);
        out += ' ';
        appendName(out, p.comm);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
