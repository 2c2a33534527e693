/*
 * Sends log text to standard error and to a file that is opened on the first write and kept open
 * until destruction. line and block both end in write, which holds the mutex across both outputs,
 * so texts from several threads do not mix. A failed attempt to open the file is final for the
 * object.
 */
#include "HelperLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvo::helper {

namespace {

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(std::size_t(n));
    }
}

std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

} // namespace

HelperLog::HelperLog(std::string directory) : directory_(std::move(directory)) {}

HelperLog::~HelperLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void HelperLog::line(std::string_view message)
{
    std::string text = "[" + timeStamp() + "] ";
    text.append(message);
    text += '\n';
    write(text);
}

void HelperLog::block(std::string_view text)
{
    write(text);
}

void HelperLog::write(std::string_view text)
{
    std::lock_guard lock(mutex_);
    writeAll(STDERR_FILENO, text);
    if (const int fd = fileLocked(); fd >= 0)
        writeAll(fd, text);
}

int HelperLog::fileLocked()
{
    // After a refusal fd_ is still -1, so write skips the file without a second attempt or
    // message.
    if (fd_ >= 0 || refused_)
        return fd_;
    // Writes to standard error directly: going through line would lock mutex_ again, which write
    // already holds here.
    auto refuse = [this](const char* why) {
        refused_ = true;
        const std::string text = "orvo-helper: not writing " + directory_ + "/" + kFileName + ": " + why + "\n";
        writeAll(STDERR_FILENO, text);
        return -1;
    };
    if (::mkdir(directory_.c_str(), 0750) != 0 && errno != EEXIST)
        return refuse(std::strerror(errno));
    const int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return refuse(std::strerror(errno));
    struct stat info{};
    // Tests the opened folder, and the file is then opened relative to the same descriptor, so a
    // path swapped in between has no effect.
    if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        return refuse("the folder is not the helper's own");
    }
    // With O_NONBLOCK, a FIFO that has no reader fails at once instead of blocking every thread
    // that logs.
    const int fd = ::openat(dir, kFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    ::close(dir);
    if (fd < 0)
        return refuse(std::strerror(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse("not a regular file");
    }
    fd_ = fd;
    return fd_;
}

} // namespace orvo::helper
