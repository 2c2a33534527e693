/*
 * Reads a process's io file with a single read and picks two counters out of its "name: value"
 * lines. Both must parse, or both come back as zero, so a caller cannot tell a failed read from a
 * process without traffic.
 */
#include "platform/proc/ProcDiskCounters.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace orvo {

namespace {

bool field(std::string_view text, std::string_view name, std::uint64_t& value)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The name must start the line and the colon must follow it at once: a search for
        // write_bytes passes over "cancelled_write_bytes: 4096". A line with nothing after the
        // colon is passed over too.
        if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ':')
            continue;
        std::string_view number = line.substr(name.size() + 1);
        while (!number.empty() && number.front() == ' ')
            number.remove_prefix(1);
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Trailing characters or an overflowing number end the search with false; later lines are
        // not tried.
        return ec == std::errc() && ptr == number.data() + number.size();
    }
    return false;
}

} // namespace

ProcDiskCounters::ProcDiskCounters(const QString& root) : root_(QFile::encodeName(root).toStdString()) {}

ProcDiskCounters::Counters ProcDiskCounters::read(std::int32_t pid) const
{
    if (pid <= 0)
        return {};
    const std::string path = root_ + '/' + std::to_string(pid) + "/io";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buffer[512];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0)
        return {};
    const std::string_view text(buffer, std::size_t(length));
    Counters counters;
    if (!field(text, "read_bytes", counters.read) || !field(text, "write_bytes", counters.written))
        return {};
    return counters;
}

} // namespace orvo
