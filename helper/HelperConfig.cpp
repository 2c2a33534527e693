/*
 * Turns "key=value" text into the sets of user ids, group ids and subreaper names the helper works
 * with. load opens the file, checks the opened descriptor and hands its text to parse. When the
 * open or a check fails, it returns the defaults with the reason in problem. Those defaults are
 * what parse makes of an empty text, so the fallback group is chosen in one place.
 */
#include "HelperConfig.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

namespace orvo::helper {

namespace {

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool lookUpGroup(const std::string& name, gid_t& gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

HelperConfig defaults()
{
    return HelperConfig::parse("");
}

} // namespace

HelperConfig HelperConfig::parse(const std::string& text)
{
    HelperConfig config;
    bool namedSubreapers = false;
    bool namedGroups = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "allowed_uid") {
            unsigned long uid = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
            // The number must fill the whole value: "1000" is taken, while "1000x" ends early and
            // is dropped. The upper bound leaves out 4294967295, which as a uid_t is the -1 that
            // system calls use for "no user".
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty() && uid < 0xffffffffUL)
                config.allowedUids.insert(uid_t(uid));
        } else if (key == "allowed_group") {
            // Set before the lookup, so a file that names only an unknown group admits no group at
            // all instead of falling back to the default one.
            namedGroups = true;
            gid_t gid = 0;
            if (lookUpGroup(value, gid))
                config.allowedGids.insert(gid);
        } else if (key == "subreaper" && !value.empty()) {
            // The first subreaper line removes the built-in name and later ones add to the set:
            // lines for "a" and "b" give {a, b}, without "systemd".
            if (!namedSubreapers)
                config.subreaperNames.clear();
            namedSubreapers = true;
            config.subreaperNames.insert(value);
        }
    }
    gid_t gid = 0;
    if (!namedGroups && lookUpGroup("orvo", gid))
        config.allowedGids.insert(gid);
    return config;
}

HelperConfig HelperConfig::load(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps it from waiting for a writer when the path is a FIFO, which the check for a regular
    // file then turns down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        HelperConfig config = defaults();
        config.problem = path + ": " + std::strerror(error);
        return config;
    }
    struct stat info{};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = "not a regular file";
    else if (info.st_uid != 0)
        problem = "not owned by root";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        problem = "writable by group or others";
    else if (info.st_size > 65536)
        problem = "too large";
    if (!problem.empty()) {
        ::close(fd);
        HelperConfig config = defaults();
        config.problem = path + ": " + problem;
        return config;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return parse(text);
}

} // namespace orvo::helper
