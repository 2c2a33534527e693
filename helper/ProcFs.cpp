/*
 * Reads process facts from the text files and links under a /proc root. The readers build a path
 * for the pid, load the file up to a size limit and parse the text, and a failure at any of these
 * steps gives an empty result instead of an error. No state is kept between calls, so two reads of
 * one pid may see different moments, or even different processes if the pid was reused.
 */
#include "ProcFs.h"

#include "Shared/ProcStat.h"


#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

namespace orvo::helper {

namespace {

constexpr std::size_t kMaxCmdlineBytes = 4u << 20;

// Reads until end of file or until limit is reached, since files in /proc do not report a usable
// size beforehand. O_NOFOLLOW refuses a path whose last part is a symbolic link. After a read
// error the result is false, though out may already hold the first part.
bool readFile(const std::string& path, std::string& out, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[8192];
    bool ok = true;
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Reads come in pieces of up to 8192 bytes, so the last one can overshoot: with a limit of
    // 4096, a single read may bring more than is wanted.
    if (out.size() > limit)
        out.resize(limit);
    return ok;
}

using procstat::parseNumber;

} // namespace

std::string ProcFs::path(pid_t pid, const char* name) const
{
    return root_ + "/" + std::to_string(pid) + "/" + name;
}

bool ProcFs::listPids(std::vector<pid_t>& pids, bool& readFailed) const
{
    readFailed = false;
    DIR* dir = ::opendir(root_.c_str());
    if (!dir)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            readFailed = errno != 0;
            break;
        }
        pid_t pid = 0;
        if (parseNumber(std::string_view(entry->d_name), pid) && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    return true;
}

std::optional<ProcRecord> ProcFs::parseStat(std::string_view text)
{
    const auto fields = procstat::parse(text);
    if (!fields)
        return std::nullopt;
    ProcRecord record;
    record.pid = fields->pid;
    record.ppid = fields->ppid;
    record.pgid = fields->pgid;
    record.state = fields->state;
    record.startTime = fields->startTime;
    record.comm = std::string(fields->comm);
    return record;
}

std::optional<ProcRecord> ProcFs::record(pid_t pid) const
{
    std::string text;
    if (pid < 1 || !readFile(path(pid, "stat"), text, 4096))
        return std::nullopt;
    auto record = parseStat(text);
    // The pid inside the text must be the one asked for, or the record would describe another
    // process.
    if (!record || record->pid != pid)
        return std::nullopt;
    std::string status;
    if (readFile(path(pid, "status"), status, 1 << 16)) {
        // "Uid:\treal\teffective\tsaved\tfs"
        const auto at = status.find("\nUid:");
        if (at != std::string::npos) {
            std::string_view line(status);
            // Skips the five characters of the newline and "Uid:". With the match at 100 and the
            // line's end at 130, this takes 25 characters from 105 on. If no newline follows, the
            // length is huge and substr cuts it at the end of the text.
            line = line.substr(at + 5, line.find('\n', at + 1) - at - 5);
            std::vector<std::string_view> ids;
            while (!line.empty()) {
                const auto begin = line.find_first_not_of(" \t");
                if (begin == std::string_view::npos)
                    break;
                line.remove_prefix(begin);
                const auto end = line.find_first_of(" \t");
                ids.push_back(line.substr(0, end));
                line.remove_prefix(end == std::string_view::npos ? line.size() : end);
            }
            // The second value is the effective id, so a shorter line is ignored.
            if (ids.size() >= 2)
                parseNumber(ids[1], record->uid);
        }
    }
    return record;
}

// Needs stat alone, which spares the read of status that record() makes.
std::optional<std::uint64_t> ProcFs::startTime(pid_t pid) const
{
    std::string text;
    if (pid < 1 || !readFile(path(pid, "stat"), text, 4096))
        return std::nullopt;
    const auto record = parseStat(text);
    if (!record || record->pid != pid)
        return std::nullopt;
    return record->startTime;
}

std::optional<std::string> ProcFs::executablePath(pid_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    char target[PATH_MAX + 16];
    const ssize_t n = ::readlink(path(pid, "exe").c_str(), target, sizeof target);
    // readlink cuts a long target without saying so and adds no terminator. A completely filled
    // buffer may therefore hold a cut path and is treated as unreadable.
    if (n < 1 || std::size_t(n) >= sizeof target)
        return std::nullopt;
    return std::string(target, std::size_t(n));
}

std::vector<std::string> ProcFs::arguments(pid_t pid, const std::function<void(std::size_t)>& warn) const
{
    std::vector<std::string> arguments;
    std::string data;
    if (pid < 1 || !readFile(path(pid, "cmdline"), data, kMaxCmdlineBytes))
        return arguments;
    std::size_t count = 0;
    std::size_t position = 0;
    while (position < data.size()) {
        auto end = data.find('\0', position);
        // Each argument ends with a zero byte, but the last may lack it when the text was cut at
        // the limit. For "ls\0-l\0", six bytes long, position goes 0, 3, 6 and the loop ends.
        if (end == std::string::npos)
            end = data.size();
        const std::string_view piece(data.data() + position, end - position);
        if (!piece.empty() && isUtf8(piece)) {
            if (arguments.size() < kMaxArguments)
                arguments.emplace_back(piece);
            // Counts on past the cap, so warn hears the full number of usable strings and not just
            // kMaxArguments.
            ++count;
        }
        position = end + 1;
    }
    if (count > kMaxArguments && warn)
        warn(count);
    return arguments;
}

// The lead byte gives the sequence length and the top bits of the code point; each following byte
// adds six more. C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes, while C0 80 gives 0 in two bytes and
// is refused as overlong.
bool ProcFs::isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Must come before the inner loop, which reads length - 1 bytes ahead.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace orvo::helper
