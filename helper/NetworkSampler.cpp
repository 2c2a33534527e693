/*
 * Keeps a child program running and remembers the latest byte counters it prints for each pid,
 * from lines of the form name.pid,in,out. One thread, created by start(), launches the child,
 * feeds its output to ingest(), reaps it when the output ends and launches it again after a
 * growing delay. Callers read the samples from their own threads, so mutex_ guards the shared
 * state, while changed_ reports the first launch to start() and cuts the delay short for stop().
 * Samples live only as long as the child that printed them, and after stop() the sampler cannot be
 * started again.
 */
#include "NetworkSampler.h"

#include "HelperLog.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <limits>

namespace orvo::helper {

using helperprotocol::Json;

namespace {

// The result points into the text passed in and must not outlive it; text of blanks only gives an
// empty view.
std::string_view trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// An optional sign, then digits only.
template <typename Number>
std::optional<Number> parseSigned(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only one sign is accepted: "-5" passes, while "+-5" and a lone "+" do not.
    if (text.empty() || text[0] == '+' || text[0] == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Digits must reach the end of the text, so "12a" is refused, as is a number too large for 64
    // bits.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (negative) {
        if (magnitude == 0)
            return Number(0);
        // A negative number may be one larger in magnitude than the positive maximum: for 32 bits,
        // 2147483648 is accepted and gives -2147483648. Taking one off before negating and one
        // after keeps even the lowest 64-bit value from overflowing on the way.
        if (!std::numeric_limits<Number>::is_signed || magnitude > std::uint64_t(std::numeric_limits<Number>::max()) + 1)
            return std::nullopt;
        return Number(-std::int64_t(magnitude - 1) - 1);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<Number>::max()))
        return std::nullopt;
    return Number(magnitude);
}

// Counters are read as unsigned but reported as signed; from 2^63 up they stay at the signed
// maximum instead of turning negative.
std::int64_t clampedToInt64(std::uint64_t value)
{
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(value);
}

} // namespace

NetworkSampler::NetworkSampler(std::string program, std::vector<std::string> arguments, const MonotonicClock& clock, HelperLog* log)
    : program_(std::move(program)), arguments_(std::move(arguments)), clock_(clock), log_(log)
{
}

NetworkSampler::~NetworkSampler()
{
    stop();
}

// One failure waits kFirstBackoff, two wait twice that, three four times, up to kMaxBackoff. The
// loop stops at the limit, so a long row of failures does not keep doubling.
double NetworkSampler::backoff(int failures)
{
    double delay = kFirstBackoff;
    for (int i = 1; i < failures && delay < kMaxBackoff; ++i)
        delay *= 2;
    return std::min(delay, kMaxBackoff);
}

void NetworkSampler::start()
{
    std::unique_lock lock(mutex_);
    if (started_ || stopping_)
        return;
    started_ = true;
    // The child is forked by the thread that outlives it: its parent-death signal follows the
    // forking thread, not the process.
    thread_ = std::thread([this] { run(); });
    // Waiting lets a samples() call right after this one see whether the child came up. A failed
    // launch counts as an attempt too, so it ends the wait. The wait releases the mutex, which
    // run() needs to record the attempt.
    changed_.wait(lock, [this] { return launchAttempts_ > 0 || stopping_; });
}

void NetworkSampler::stop()
{
    {
        std::lock_guard lock(mutex_);
        // Killing the child closes its output, which ends the blocking read in run(). The join
        // comes after the lock is released, because the thread takes the same mutex on its way out
        // and would otherwise never finish.
        stopping_ = true;
        if (child_ > 0)
            ::kill(child_, SIGKILL);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool NetworkSampler::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

pid_t NetworkSampler::childPid() const
{
    std::lock_guard lock(mutex_);
    return running_ ? child_ : 0;
}

// No value means no child is running. The lock is released before collect() takes it again, as the
// mutex is not recursive; if the child ends in between, the result is an empty list.
std::optional<Json> NetworkSampler::samples(const std::vector<std::int32_t>& pids) const
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return std::nullopt;
    }
    return collect(pids);
}

Json NetworkSampler::collect(const std::vector<std::int32_t>& pids) const
{
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    Json result = Json::array();
    for (const std::int32_t pid : pids) {
        const auto at = samples_.find(pid);
        // Pids without a recent sample are left out, so the reply can be shorter than the request.
        // An old entry is skipped, not erased, and counts again once a new line updates it.
        if (at == samples_.end() || now - at->second.updatedAt > kStaleAfter)
            continue;
        result.push_back(Json{{helperprotocol::kSamplePid, pid},
                              {helperprotocol::kSampleBytesIn, clampedToInt64(at->second.bytesIn)},
                              {helperprotocol::kSampleBytesOut, clampedToInt64(at->second.bytesOut)}});
    }
    return result;
}

void NetworkSampler::ingest(std::string_view text)
{
    std::lock_guard lock(mutex_);
    // A read can stop in the middle of a line: "a.1,5" followed by "0,7" and a newline is parsed
    // once, as a.1,50,7. The text is erased only after the loop, since the lines handed on are
    // views into it.
    pending_.append(text);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        parseLineLocked(std::string_view(pending_).substr(start, end - start));
    pending_.erase(0, start);
    // A child that never ends a line cannot grow this without bound.
    if (pending_.size() > 65536)
        pending_.clear();
}

void NetworkSampler::parseLineLocked(std::string_view line)
{
    // Read from the right: the last two fields are the counters and the pid ends what is before
    // them, so a process name with commas or points cannot pass for another pid.
    const auto lastComma = line.rfind(',');
    // A comma in first place is ruled out here because lastComma - 1 would wrap around and the
    // next search would cover the whole line.
    if (lastComma == std::string_view::npos || lastComma == 0)
        return;
    const auto middleComma = line.rfind(',', lastComma - 1);
    if (middleComma == std::string_view::npos)
        return;
    // For "my,app.x.42,10,20" this is "my,app.x.42", and its last point gives pid 42.
    const std::string_view process = trimmed(line.substr(0, middleComma));
    const auto point = process.rfind('.');
    if (point == std::string_view::npos || point + 1 >= process.size())
        return;
    const auto pid = parseSigned<std::int32_t>(process.substr(point + 1));
    const auto bytesIn = parseSigned<std::uint64_t>(trimmed(line.substr(middleComma + 1, lastComma - middleComma - 1)));
    const auto bytesOut = parseSigned<std::uint64_t>(trimmed(line.substr(lastComma + 1)));
    if (!pid || *pid < 1 || !bytesIn || !bytesOut)
        return;
    samples_[*pid] = Sample{*bytesIn, *bytesOut, clock_.now()};
}

// Returns the read end of the child's output, or -1; child is set only on success. The second pipe
// tells whether exec worked: being close-on-exec, it closes silently on success and carries an
// errno on failure.
int NetworkSampler::launch(pid_t& child)
{
    int output[2];
    int status[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        return -1;
    }
    // Built before the fork, because allocating in the child could wait forever on a lock another
    // thread held at that moment.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_.c_str()));
    for (const auto& argument : arguments_)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; the changed
        // parent pid reveals it.
        if (::getppid() != parent)
            ::_exit(127);
        // The copies made by dup2 lose the close-on-exec flag, so the three standard descriptors
        // survive exec while the originals close.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(program_.c_str(), argv.data());
        const int error = errno;
        [[maybe_unused]] auto ignored = ::write(status[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(output[0]);
        ::close(status[0]);
        return -1;
    }
    int error = 0;
    ssize_t n;
    do
        n = ::read(status[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(status[0]);
    // The failed child is reaped here, as run() never learns its pid. errno is set last because
    // the calls before it may change it.
    if (n > 0) {
        ::close(output[0]);
        ::waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    child = pid;
    return output[0];
}

void NetworkSampler::run()
{
    int failures = 0;
    for (;;) {
        pid_t child = 0;
        const int fd = launch(child);
        const int launchError = errno;
        const double startedAt = clock_.now();
        {
            std::lock_guard lock(mutex_);
            ++launchAttempts_;
            running_ = fd >= 0;
            child_ = fd >= 0 ? child : 0;
            // stop() may have run while launch() was under way, when child_ was not yet set and
            // there was nothing to kill. Without this second check its join would wait for as long
            // as the child chose to run.
            if (stopping_ && child_ > 0)
                ::kill(child_, SIGKILL);
        }
        changed_.notify_all();
        if (fd < 0) {
            if (log_)
                log_->line("network sampler: cannot start " + program_ + ": " + std::strerror(launchError));
        } else {
            char buffer[16384];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                ingest(std::string_view(buffer, std::size_t(n)));
            }
            ::close(fd);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            {
                std::lock_guard lock(mutex_);
                running_ = false;
                child_ = 0;
                // A half line must not be joined to the next child's first one, and the old
                // counters must not be reported for it.
                pending_.clear();
                samples_.clear();
            }
            // After a long enough run the count restarts, and the increment below makes the next
            // delay the shortest. A shorter run lengthens the delay just as a failed launch does.
            if (clock_.now() - startedAt >= kHealthyRun)
                failures = 0;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                stopping = stopping_;
            }
            if (log_ && !stopping)
                log_->line("network sampler: " + program_ + " ended (status " + std::to_string(status) + ")");
        }
        ++failures;
        std::unique_lock lock(mutex_);
        // True only when stopping, and the thread's one way out; when the time runs out, the loop
        // launches again.
        if (changed_.wait_for(lock, std::chrono::duration<double>(backoff(failures)), [this] { return stopping_; }))
            return;
    }
}

} // namespace orvo::helper
