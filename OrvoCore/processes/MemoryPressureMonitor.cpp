/*
 * Reads the meminfo file into a fixed buffer, picks out four figures and turns them into a RAM
 * percentage and a swap byte count. The text passes from the read loop to parseMeminfo, which
 * splits it into lines and hands each wanted value to parseKilobytes. A figure that fails to parse
 * stays empty, and snapshot then returns nothing. Each call opens and closes the file itself, so
 * calls share only the path.
 */
#include "processes/MemoryPressureMonitor.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace orvo {

namespace {

// The fields we need are among the first lines; a larger file is cut here.
constexpr std::size_t kBufferSize = 8192;

struct MeminfoFields {
    std::optional<std::uint64_t> memTotal, memAvailable, swapTotal, swapFree;
};

// "Name:   12345 kB" → bytes. Anything else (no number, another unit, overflow) is nothing.
std::optional<std::uint64_t> parseKilobytes(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    std::uint64_t number = 0;
    // from_chars skips no blanks, hence the loop before it, and reports a number too large for 64
    // bits through ec.
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || ptr == value.data())
        return std::nullopt;
    std::string_view unit(ptr, std::size_t(value.data() + value.size() - ptr));
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t'))
        unit.remove_prefix(1);
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r'))
        unit.remove_suffix(1);
    if (unit != "kB")
        return std::nullopt;
    // Checked before multiplying, since the unsigned product would otherwise wrap to a small,
    // plausible figure.
    if (number > UINT64_MAX / 1024)
        return std::nullopt;
    return number * 1024;
}

MeminfoFields parseMeminfo(std::string_view text)
{
    MeminfoFields fields;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // The last line may lack a newline; the whole rest is then removed, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = nullptr;
        if (name == "MemTotal")
            slot = &fields.memTotal;
        else if (name == "MemAvailable")
            slot = &fields.memAvailable;
        else if (name == "SwapTotal")
            slot = &fields.swapTotal;
        else if (name == "SwapFree")
            slot = &fields.swapFree;
        // The first value that parses wins; a later line of the same name counts only while the
        // slot is still empty.
        if (slot && !*slot)
            *slot = parseKilobytes(line.substr(colon + 1));
    }
    return fields;
}

} // namespace

MemoryPressureMonitor::MemoryPressureMonitor(QString meminfoPath) : path_(QFile::encodeName(meminfoPath)) {}

std::optional<MemoryPressureSnapshot> MemoryPressureMonitor::snapshot()
{
    const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[kBufferSize];
    std::size_t length = 0;
    // One read may return less than the whole file, so reading goes on until end of file or a full
    // buffer.
    while (length < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0) {
                ::close(fd);
                return std::nullopt;
            }
            break;
        }
        length += std::size_t(got);
    }
    ::close(fd);

    const MeminfoFields f = parseMeminfo(std::string_view(buffer, length));
    if (!f.memTotal || !f.memAvailable || !f.swapTotal || !f.swapFree)
        return std::nullopt;
    // Keeps the division from having a zero divisor and the unsigned subtractions from wrapping. A
    // machine without swap passes, as 0 free of 0 total gives 0 bytes in use.
    if (*f.memTotal == 0 || *f.memAvailable > *f.memTotal || *f.swapFree > *f.swapTotal)
        return std::nullopt;

    MemoryPressureSnapshot snapshot;
    // With 16,000,000 kB total and 4,000,000 kB available this gives 75.0.
    snapshot.ramUsedPercent = double(*f.memTotal - *f.memAvailable) / double(*f.memTotal) * 100.0;
    snapshot.swapUsedBytes = *f.swapTotal - *f.swapFree;
    return snapshot;
}

} // namespace orvo
