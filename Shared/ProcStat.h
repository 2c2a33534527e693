#pragma once

// One /proc/<pid>/stat line taken apart, for orvo's process table and for the helper alike: plain
// C++, no Qt, no allocation (a full sample parses a line per process).

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::procstat {

// A whole token as a decimal number.
template <typename T>
bool parseNumber(std::string_view token, T& out)
{
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && ptr == token.data() + token.size();
}

// The fields read of a line, numbered as proc(5) numbers them.
struct Fields {
    pid_t pid = 0;               // 1
    std::string_view comm;       // 2, the raw bytes of the name; points into the parsed text
    char state = '?';            // 3
    pid_t ppid = 0;              // 4
    pid_t pgid = 0;              // 5
    pid_t session = 0;           // 6
    int ttyNr = 0;               // 7, the controlling terminal's device number; 0: none
    pid_t tpgid = -1;            // 8, the terminal's foreground process group; -1: none
    unsigned flags = 0;          // 9
    std::uint64_t utime = 0;     // 14, clock ticks
    std::uint64_t stime = 0;     // 15, clock ticks
    std::uint64_t startTime = 0; // 22, clock ticks after boot
    std::uint64_t rssPages = 0;  // 24
};

// The kernel's flag of a kernel thread (PF_KTHREAD) in field 9.
inline constexpr unsigned kKernelThreadFlag = 0x00200000;

// "pid (comm) state ppid pgrp …" as the kernel writes it: one blank between fields, the name running
// to the last ')' (it may hold blanks and parentheses itself). Nothing when the text is not such a
// line or ends before field 24.
inline std::optional<Fields> parse(std::string_view text)
{
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || open < 2 || text[open - 1] != ' ')
        return std::nullopt;
    Fields fields;
    if (!parseNumber(text.substr(0, open - 1), fields.pid))
        return std::nullopt;
    fields.comm = text.substr(open + 1, close - open - 1);

    std::size_t at = close + 1;
    for (int field = 3; field <= 24; ++field) {
        if (at >= text.size() || text[at] != ' ')
            return std::nullopt; // cut short
        const std::size_t start = at + 1;
        at = text.find_first_of(" \n", start);
        if (at == std::string_view::npos)
            at = text.size();
        const std::string_view token = text.substr(start, at - start);
        if (token.empty())
            return std::nullopt;
        bool ok = true;
        switch (field) {
        case 3:
            ok = token.size() == 1;
            fields.state = token[0];
            break;
        case 4: ok = parseNumber(token, fields.ppid) && fields.ppid >= 0; break;
        case 5: ok = parseNumber(token, fields.pgid); break;
        case 6: ok = parseNumber(token, fields.session); break;
        case 7: ok = parseNumber(token, fields.ttyNr); break;
        case 8: ok = parseNumber(token, fields.tpgid); break;
        case 9: ok = parseNumber(token, fields.flags); break;
        case 14: ok = parseNumber(token, fields.utime); break;
        case 15: ok = parseNumber(token, fields.stime); break;
        case 22: ok = parseNumber(token, fields.startTime); break;
        case 24: {
            // The kernel writes a signed count; the same figure as statm's resident pages.
            long long pages = 0;
            ok = parseNumber(token, pages) && pages >= 0;
            fields.rssPages = std::uint64_t(pages);
            break;
        }
        default: break;
        }
        if (!ok)
            return std::nullopt;
    }
    return fields;
}

} // namespace orvo::procstat
