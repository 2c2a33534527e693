/*
 * Exercises the helper daemon part by part: process classification, /proc parsing, traffic
 * sampling, counters, configuration and logging are fed fixed input and compared with exact
 * results. The later tests run a whole server on a socket in a temporary folder and talk to it as
 * real clients. Those share ServerOnASocket, which listens before its thread starts and joins that
 * thread before its objects go. Some steps change process-wide state, such as the umask or the
 * descriptor limit, so that state has to be put back before a test ends.
 */
#include "HelperConfig.h"
#include "HelperLog.h"
#include "MonotonicClock.h"
#include "NetworkSampler.h"
#include "PeerCredentials.h"
#include "PerformanceCounters.h"
#include "ProcFs.h"
#include "HelperServer.h"
#include "HelperService.h"
#include "HelperSocket.h"
#include "ProcessScan.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using namespace orvo::helper;
using orvo::helperprotocol::Json;

namespace {

// Time stands still until a test changes at, so ages and pauses can be checked to the exact
// second. The field has no lock of its own.
class ManualClock final : public MonotonicClock {
public:
    double now() const override { return at; }
    double at = 100;
};

// Each record leads its own process group, since pgid is set to pid; a test that cares about
// groups has to set the field itself.
ProcRecord record(pid_t pid, pid_t ppid, char state = 'S', std::string comm = "proc")
{
    ProcRecord r;
    r.pid = pid;
    r.ppid = ppid;
    r.pgid = pid;
    r.state = state;
    r.comm = std::move(comm);
    return r;
}

std::map<pid_t, std::string> typesOf(const ProcessScan::Classified& classified)
{
    // Turning the result into a map drops its order, so tests that care about order must look at
    // the classified list as well.
    return {classified.begin(), classified.end()};
}

ProcessScan::PathReader paths(std::map<pid_t, std::string> table)
{
    // A pid missing from the table yields nullopt, which stands for a process whose executable
    // path cannot be read. The table is moved into the closure, so the reader stays valid after
    // the call that made it.
    return [table = std::move(table)](pid_t pid) -> std::optional<std::string> {
        const auto at = table.find(pid);
        if (at == table.end())
            return std::nullopt;
        return at->second;
    };
}

} // namespace

TEST(ProcessScanClassify, ZombieMarksItsRunningAncestorsAsParentsUpToPidOne)
{
    // 10 is a zombie of 20, whose parent is 30, whose parent is 1; 40 is unrelated; 7 is the caller.
    const std::vector<ProcRecord> records = {record(1, 0), record(30, 1), record(20, 30), record(10, 20, 'Z'), record(40, 1),
                                             record(7, 20), record(0, 0)};
    // Of the seven records, pid 1, the caller 7 and pid 0 are left out, which leaves four. The
    // walk from zombie 10 marks 20 and then 30 and stops at 1; 40 is on no zombie's path and stays
    // running.
    const auto classified = ProcessScan::classify(records, 7, {}, paths({}));
    const auto types = typesOf(classified);
    EXPECT_EQ(types, (std::map<pid_t, std::string>{{10, "zombie"}, {20, "parent"}, {30, "parent"}, {40, "running"}}));
    // Record order is kept.
    ASSERT_EQ(classified.size(), 4u);
    // The records came in as 30, 20, 10, 40, so index 0 is 30 and index 2 is 10; sorting by pid
    // would put 10 first.
    EXPECT_EQ(classified[0].first, 30);
    EXPECT_EQ(classified[2].first, 10);
}

TEST(ProcessScanClassify, OnlyTheTenNearestAncestorsBecomeParents)
{
    // A chain 100 <- 101 <- … <- 112 under pid 1, and a zombie under 112.
    std::vector<ProcRecord> records = {record(100, 1)};
    for (pid_t pid = 101; pid <= 112; ++pid)
        records.push_back(record(pid, pid - 1));
    records.push_back(record(200, 112, 'Z'));
    const auto types = typesOf(ProcessScan::classify(records, 0, {}, paths({})));
    // Counting up from the zombie, 112 is the first ancestor and 103 the tenth. 102, 101 and 100
    // are the eleventh to thirteenth and stay running although they are on the same path.
    for (pid_t pid = 103; pid <= 112; ++pid)
        EXPECT_EQ(types.at(pid), "parent") << pid;
    EXPECT_EQ(types.at(101), "running");
    EXPECT_EQ(types.at(102), "running");
    EXPECT_EQ(types.at(100), "running");
}

TEST(ProcessScanClassify, ReparentedProcessesAreOrphansByTheirExecutable)
{
    struct Case {
        const char* path;
        bool orphan;
    };
    // The rows work as contrasts: node under /usr/bin is not an orphan but under /usr/local/bin it
    // is, and a deleted executable counts under /opt but not under /usr/lib. The same /opt/editor
    // path without the deleted mark is not an orphan.
    const Case cases[] = {
        {"/usr/bin/node", false},
        {"/usr/local/bin/node", true},
        {"/home/u/app/node_modules/tool/bin/tool", true},
        {"/opt/npm-global/bin/x", true},
        {"/opt/editor/editor (deleted)", true},
        {"/usr/lib/firefox/firefox (deleted)", false},
        {"/opt/editor/editor", false},
        {"/bin/sleep", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessScan::orphanByPath(std::string(c.path)), c.orphan) << c.path;
    // A process whose path cannot be read is not called an orphan.
    EXPECT_FALSE(ProcessScan::orphanByPath(std::nullopt));

    // Under pid 1 or a named subreaper a node process is an orphan; under any other parent it is not.
    const std::vector<ProcRecord> records = {record(50, 1, 'S', "systemd"), record(51, 1), record(52, 50), record(53, 60),
                                             record(60, 1, 'S', "bash"), record(54, 60, 'S', "systemd")};
    // 51, 52 and 53 share one path, so only their parents can make them differ: 51 is under pid 1,
    // 52 under the named subreaper 50, and 53 under 60, whose name is not in the set.
    const auto node = paths({{51, "/usr/local/bin/node"}, {52, "/usr/local/bin/node"}, {53, "/usr/local/bin/node"}, {54, "/x/node"}});
    const auto types = typesOf(ProcessScan::classify(records, 0, {"systemd"}, node));
    EXPECT_EQ(types.at(51), "orphan");
    EXPECT_EQ(types.at(52), "orphan");
    EXPECT_EQ(types.at(53), "running");
    // No record here is a zombie, so this mark does not come from the zombie walk. 50 differs from
    // 60 in carrying a subreaper's name and in having an orphan below it.
    EXPECT_EQ(types.at(50), "parent");
    EXPECT_EQ(types.at(60), "running");
}

TEST(ProcFsParsing, StatNamesWithBlanksAndParenthesesAndBrokenStatFiles)
{
    // Everything after the name in a stat line: state, parent, group and so on. The start time
    // 987654 is field 22 of the whole line, counting the pid and the name as fields 1 and 2.
    const std::string tail = " S 1 42 42 0 -1 4194304 0 0 0 0 1 2 0 0 20 0 1 0 987654 1000 100";
    // The name itself holds a closing and an opening parenthesis, so it has to run from the first
    // opening one to the last closing one. Stopping at the first closing one would give "a" and
    // shift every later field.
    const auto parsed = ProcFs::parseStat("4242 (a) (b c)" + tail + "\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, 4242);
    EXPECT_EQ(parsed->comm, "a) (b c");
    EXPECT_EQ(parsed->state, 'S');
    EXPECT_EQ(parsed->ppid, 1);
    EXPECT_EQ(parsed->pgid, 42);
    EXPECT_EQ(parsed->startTime, 987654u);
    // In turn: empty input, a name that is not closed, a pid that is no number, too few fields,
    // and a state of two letters. The substr(2) cuts the blank and the S off the tail so that SS
    // takes their place.
    for (const std::string& broken : {std::string(), std::string("4242 (a"), std::string("x (a)") + tail,
                                     std::string("4242 (a) S 1 42"), std::string("4242 (a) SS") + tail.substr(2)})
        EXPECT_FALSE(ProcFs::parseStat(broken)) << broken;
}

TEST(ProcFsParsing, Utf8Validation)
{
    EXPECT_TRUE(ProcFs::isUtf8("plain"));
    // Sequences of two, three and four bytes are all accepted.
    EXPECT_TRUE(ProcFs::isUtf8("gr\xC3\xBC\xC3\x9F \xE6\x93\x8D \xF0\x9F\x98\x80"));
    // In turn: a byte UTF-8 does not use, a sequence cut short, an overlong form, a surrogate, a
    // code point above U+10FFFF, and a continuation byte with nothing before it.
    for (const char* bad : {"\xff", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(ProcFs::isUtf8(bad)) << bad;
}

TEST(ProcFsReading, ArgumentsOfAFixtureCmdlineSkipEmptyAndInvalidStringsAndCapTheCount)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    ::mkdir((root + "/77").c_str(), 0755);
    // The length is given because the string would otherwise end at its first null byte. The
    // literal has 16 bytes and the 17th is its own terminator, so the last argument ends in a null
    // like the others.
    std::ofstream(root + "/77/cmdline", std::ios::binary) << std::string("tool\0\0x y\0\xff\0last", 17);
    EXPECT_EQ(ProcFs(root).arguments(77), (std::vector<std::string>{"tool", "x y", "last"}));

    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "a" + std::to_string(i) + '\0';
    std::ofstream(root + "/77/cmdline", std::ios::binary) << many;
    std::size_t warned = 0;
    // The callback gets the full count of 5000 while the result keeps the first 1000, a0 to a999,
    // so a warning can say how much was there.
    const auto capped = ProcFs(root).arguments(77, [&](std::size_t count) { warned = count; });
    EXPECT_EQ(capped.size(), 1000u);
    EXPECT_EQ(capped.back(), "a999");
    EXPECT_EQ(warned, 5000u);
    // A pid without a folder and pid 0 both give an empty list rather than an error.
    EXPECT_TRUE(ProcFs(root).arguments(78).empty());
    EXPECT_TRUE(ProcFs(root).arguments(0).empty());
}

TEST(NetworkSamplerIngest, LinesAreParsedFromTheRightAndBadOnesIgnored)
{
    ManualClock clock;
    NetworkSampler sampler("/nonexistent", {}, clock, nullptr);
    // The last two commas split off the counters and the last dot before them splits off the pid,
    // so names may hold dots and commas. Blanks around the fields are dropped. Pid 0, the header
    // line, text, a negative number and a value one above the 64-bit unsigned maximum are each
    // skipped without losing the lines after them.
    sampler.ingest("editor.412,1000,2000\n"
                   "com.app.helper.77 , 5 , 6\n"
                   "kworker.0,1,2\n"
                   "name,bytes_in,bytes_out\n"
                   "web.90,abc,3\n"
                   "neg.91,-4,3\n"
                   "big.92,18446744073709551616,3\n"
                   "\n"
                   "evil,name.93,7,8\n"
                   "fake.94,9.95,10,11\n");
    const Json samples = sampler.collect({412, 77, 0, 90, 91, 92, 93, 94, 95, 5555});
    ASSERT_EQ(samples.size(), 4u) << samples.dump();
    EXPECT_EQ(samples[0], (Json{{"pid", 412}, {"bytes_in", 1000}, {"bytes_out", 2000}}));
    EXPECT_EQ(samples[1], (Json{{"pid", 77}, {"bytes_in", 5}, {"bytes_out", 6}}));
    EXPECT_EQ(samples[2], (Json{{"pid", 93}, {"bytes_in", 7}, {"bytes_out", 8}}));
    // "fake.94,9.95,10,11": the last two fields are the counters, so the pid is 95, not 94.
    EXPECT_EQ(samples[3], (Json{{"pid", 95}, {"bytes_in", 10}, {"bytes_out", 11}}));
}

TEST(NetworkSamplerIngest, SplitLinesStaleSamplesAndHugeCounters)
{
    ManualClock clock;
    NetworkSampler sampler("/nonexistent", {}, clock, nullptr);
    // Input arrives in arbitrary pieces, so a line without its newline is held back. "editor.4"
    // and the later "12,10,20" join into pid 412; parsing early would have reported pid 4.
    sampler.ingest("editor.4");
    EXPECT_TRUE(sampler.collect({412}).empty());
    sampler.ingest("12,10,20\nother.5,1,1\n");
    EXPECT_EQ(sampler.collect({412}).size(), 1u);
    // Collecting does not use samples up: asking twice gives the same answer.
    EXPECT_EQ(sampler.collect({412}), sampler.collect({412}));

    clock.at += 9;
    // Only pid 5 gets a new line here, so the age of 412 goes on counting from its first one.
    sampler.ingest("other.5,2,2\n");
    clock.at += 1.5;
    // 412 was last refreshed 10.5 s ago, 5 only 1.5 s ago.
    const Json fresh = sampler.collect({412, 5});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["pid"], 5);

    // Both counters fit 64 unsigned bits but not a signed value, the second by just one. They are
    // held at the signed maximum instead of turning negative; a number too large even for the
    // unsigned type is dropped, as the test above shows.
    sampler.ingest("huge.6,18446744073709551615,9223372036854775808\n");
    EXPECT_EQ(sampler.collect({6})[0]["bytes_in"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sampler.collect({6})[0]["bytes_out"], std::numeric_limits<std::int64_t>::max());
}

TEST(NetworkSamplerRestart, BackoffDoublesUpToAMinute)
{
    EXPECT_EQ(NetworkSampler::backoff(1), 1.0);
    EXPECT_EQ(NetworkSampler::backoff(2), 2.0);
    EXPECT_EQ(NetworkSampler::backoff(4), 8.0);
    // Doubling from one second would give 64 at the seventh failure, so the limit of 60 takes
    // over. The call with 1000 checks that a long run of failures does not overflow the doubling.
    EXPECT_EQ(NetworkSampler::backoff(7), 60.0);
    EXPECT_EQ(NetworkSampler::backoff(1000), 60.0);
}

TEST(NetworkSamplerRestart, AProgramThatCannotStartIsUnavailable)
{
    SteadyClock clock;
    NetworkSampler sampler("/nonexistent/orvo-netsample", {}, clock, nullptr);
    sampler.start();
    EXPECT_FALSE(sampler.isRunning());
    // nullopt says that no sampling is possible, which a caller can tell apart from an empty list
    // of samples.
    EXPECT_EQ(sampler.samples({1}), std::nullopt);
}

TEST(PerformanceCountersRecord, CountsTotalsAndMaximaOnlyWhileSwitchedOn)
{
    PerformanceCounters counters;
    counters.record("helper.scanSystemProcesses", 1.0);
    // The sample recorded before switching on leaves no entry at all, not even one with a count of
    // zero.
    EXPECT_EQ(counters.snapshot(), Json::object());
    counters.setEnabled(true);
    // The negative sample is counted but adds no time: the count is 3, the total 0.5 + 0.2 = 0.7
    // and the maximum 0.5.
    for (const double sample : {0.5, 0.2, -1.0})
        counters.record("helper.terminateProcess", sample);
    // Switching off keeps what was gathered, so the snapshot still shows it, while the 9.0
    // recorded afterwards is ignored.
    counters.setEnabled(false);
    counters.record("helper.terminateProcess", 9.0);
    const Json snapshot = counters.snapshot();
    const Json& counter = snapshot["helper.terminateProcess"];
    EXPECT_EQ(counter["count"], 3);
    EXPECT_DOUBLE_EQ(counter["total"].get<double>(), 0.7);
    EXPECT_DOUBLE_EQ(counter["max"].get<double>(), 0.5);
    EXPECT_EQ(snapshot.size(), 1u);
}

TEST(HelperConfigPolicy, AllowedPeersFromTheConfiguration)
{
    // Repeated keys add up, blanks around a value are trimmed, and the comment, the uid that is no
    // number and the unknown word are passed over without spoiling the other lines. The group is
    // given by name and looked up as gid 0.
    const HelperConfig config = HelperConfig::parse("# installer\nallowed_uid=1000\nallowed_uid = 1001 \nallowed_uid=x\n"
                                                    "allowed_group=root\nsubreaper=orvo-reaper\nbogus\n");
    EXPECT_EQ(config.allowedUids, (std::set<uid_t>{1000, 1001}));
    EXPECT_EQ(config.allowedGids, (std::set<gid_t>{0}));
    EXPECT_EQ(config.subreaperNames, (std::set<std::string>{"orvo-reaper"}));
    struct Case {
        PeerCredentials peer;
        bool allowed;
    };
    const Case cases[] = {
        {{10, 0, 0, {}}, true},             // root
        {{10, 1000, 1000, {}}, true},       // the installing user
        {{10, 2000, 0, {}}, true},          // primary group
        {{10, 2000, 2000, {5, 0}}, true},   // supplementary group
        {{10, 2000, 2000, {5, 6}}, false},  // anyone else
        {{10, 65534, 65534, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowed(c.peer, config), c.allowed) << c.peer.uid;
    // systemd is only the default: with a subreaper line in the file, as above, the set holds the
    // configured name alone.
    EXPECT_EQ(HelperConfig::parse("").subreaperNames, (std::set<std::string>{"systemd"}));
}

TEST(HelperConfigPolicy, AnUntrustedFileIsNotUsed)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/helper.conf";
    std::ofstream(path) << "allowed_uid=4242\n";
    ::chmod(path.c_str(), 0644);
    // The same content is accepted at mode 0644, so each refusal below comes from the mode, the
    // owner or the link and not from the text.
    EXPECT_TRUE(HelperConfig::load(path).allowedUids.contains(4242));
    ::chmod(path.c_str(), 0666);
    const HelperConfig writable = HelperConfig::load(path);
    EXPECT_FALSE(writable.allowedUids.contains(4242));
    EXPECT_NE(writable.problem, "");
    ::chmod(path.c_str(), 0644);
    ::chown(path.c_str(), 65534, 65534);
    // The mode is back at 0644, which leaves the foreign owner as the reason for refusing the
    // file.
    EXPECT_FALSE(HelperConfig::load(path).allowedUids.contains(4242));
    const std::string link = dir.path().toStdString() + "/link.conf";
    ::chown(path.c_str(), 0, 0);
    ::symlink(path.c_str(), link.c_str());
    // Owner and mode are right again here, so the link alone makes the difference.
    EXPECT_FALSE(HelperConfig::load(link).allowedUids.contains(4242));
    EXPECT_FALSE(HelperConfig::load(dir.path().toStdString() + "/missing.conf").problem.empty());
}

TEST(HelperLogFile, WritesLinesAndBlocksButNeverThroughALinkOrIntoAFolderOthersMayWrite)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/log";
    {
        // The inner scope destroys the log before the file is read back. The folder does not exist
        // beforehand; the log makes it.
        HelperLog log(folder);
        log.line("first");
        log.block("block line\n");
    }
    std::ifstream in(folder + "/helper.log");
    std::string first;
    std::getline(in, first);
    EXPECT_TRUE(first.starts_with("[")) << first;
    // A line gets a bracketed time stamp in UTC in front, while a block is written as it was
    // given.
    EXPECT_TRUE(first.ends_with(" +0000] first")) << first;
    std::string second;
    std::getline(in, second);
    EXPECT_EQ(second, "block line");

    const std::string linked = dir.path().toStdString() + "/linked";
    ::mkdir(linked.c_str(), 0750);
    const std::string victim = dir.path().toStdString() + "/victim";
    std::ofstream(victim) << "";
    ::symlink(victim.c_str(), (linked + "/helper.log").c_str());
    HelperLog(linked).line("must not land");
    std::ifstream victimIn(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victimIn), {}), "");

    // The umask can cut bits from the mode given to mkdir, so a chmod follows to make the folder
    // really writable for others.
    const std::string open = dir.path().toStdString() + "/open";
    ::mkdir(open.c_str(), 0777);
    ::chmod(open.c_str(), 0777);
    HelperLog(open).line("must not land");
    EXPECT_NE(::access((open + "/helper.log").c_str(), F_OK), 0);
}

// A helper server on its own socket in a temporary folder, run on a thread of its own until the
// object goes.
class ServerOnASocket {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. prepare also runs before the thread, which lets it change the
    // server without a lock.
    explicit ServerOnASocket(const MonotonicClock& clock, const std::function<void(HelperServer&)>& prepare = {})
        : log_(dir_.path().toStdString() + "/log"), clock_(clock),
          service_({orvo::PrivilegedHelperBoundary(orvo::DistributionIdentity::forChannel(orvo::DistributionChannel::direct)), proc_, log_,
                    sampler_, counters_, {}})
    {
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, and address starts out zeroed, so the path
        // stays terminated.
        std::strncpy(address.sun_path, (dir_.path().toStdString() + "/helper.sock").c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        log_.line("opened before the server runs");
        HelperConfig config;
        // Without this, a test run by an ordinary user would be refused by its own server.
        config.allowedUids.insert(::getuid());
        server_ = std::make_unique<HelperServer>(listener_, service_, config, log_, clock_);
        if (prepare)
            prepare(*server_);
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        runner_ = std::thread([this] { server_->run(stop_[0]); });
    }
    ~ServerOnASocket()
    {
        // The byte in the pipe tells run to return. The join has to come before the descriptors
        // are closed, because the thread uses them until then.
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(stop_[1], &byte, 1);
        runner_.join();
        for (const int fd : {stop_[0], stop_[1], listener_})
            ::close(fd);
    }
    HelperServer& server() { return *server_; }
    // The caller owns the returned descriptor and must close it.
    int connect() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // What the server answers a version request on a connected socket, up to the first line.
    static std::string versionReply(int fd)
    {
        const std::string request = orvo::helperprotocol::encodeRequest(1, orvo::helperprotocol::Method::getVersion);
        // MSG_NOSIGNAL turns a connection the server has closed into a failed send instead of a
        // SIGPIPE that would end the whole test program.
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        pollfd ready{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 20000), 1);
        // One byte is held back from the read, so the zeroed buffer always ends in a null and can
        // become a string.
        char reply[256] = {};
        EXPECT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
        return reply;
    }
    sockaddr_un address{};

private:
    // Members go in reverse order of declaration, so server_ is destroyed before the service, log
    // and folder it works with. sampler_ takes clock_ in its initializer and must stay below it.
    QTemporaryDir dir_;
    HelperLog log_;
    const MonotonicClock& clock_;
    const ProcFs proc_;
    PerformanceCounters counters_;
    NetworkSampler sampler_{"/nonexistent", {}, clock_, nullptr};
    const HelperService service_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::unique_ptr<HelperServer> server_;
    std::thread runner_;
};

// A connection's thread works with the server's objects: the server that goes ends the connection
// at once and waits for the thread, rather than leave it to its idle timeout with the objects gone.
TEST(HelperServerAccept, GoingAwayEndsTheConnectionsItServesAndWaitsForThem)
{
    const SteadyClock clock;
    // Declared outside the scope so that the client's end outlives the server and can see the
    // connection close.
    int client = -1;
    {
        ServerOnASocket served(clock);
        client = served.connect();
        // The answer proves that the connection is being served before the server goes away;
        // otherwise it might still be waiting to be accepted.
        EXPECT_NE(ServerOnASocket::versionReply(client).find("\"values\""), std::string::npos);
    }
    pollfd ended{client, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 5000), 1) << "the connection is still open";
    char byte = 0;
    // A result of 0 is the end of the stream, as opposed to leftover data or an error.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);
}

TEST(HelperServerAccept, OutOfDescriptorsPausesAcceptingInsteadOfRetryingAtOnce)
{
    const SteadyClock clock;
    ServerOnASocket served(clock);
    HelperServer& server = served.server();
    // Made before the limit drops, since no socket could be created afterwards.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    // The sanitizer checks a virtual call's object through a pipe the first time it meets its
    // type; with no descriptor left that check would fail, so the server's clock is met here first.
    static_cast<const MonotonicClock&>(clock).now();

    // No descriptor left: the lowest free number becomes the limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open returns the lowest free number. If that is 14, then 0 to 13 are taken, and a limit of
    // 14 refuses the next descriptor while those already open keep working.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    rlimit none = saved;
    none.rlim_cur = rlim_t(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The kernel completes the connection in the listener's queue, so this succeeds although the
    // server cannot accept. The waiting entry keeps the listener readable and makes accept fail
    // again and again.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&served.address), sizeof served.address), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.acceptPauses() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t pauses = server.acceptPauses();
    const std::uint64_t attempts = server.acceptAttempts();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GE(pauses, 2u) << "a failed accept is followed by a pause";
    // Every failed attempt but the one under way has had its pause.
    EXPECT_LE(attempts, pauses + 1);

    // Once descriptors are free again the waiting client is served.
    EXPECT_NE(ServerOnASocket::versionReply(client).find("\"values\""), std::string::npos);
    ::close(client);
}

// Callers refused one after another find the listener resting longer each time, up to a fiftieth
// of a second; a caller it serves ends the back-off. The rests move the test's clock, never sleep.
TEST(HelperServerAccept, RefusedCallersThatComeBackAtOnceFindTheListenerRestingLongerEachTime)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "refused callers run as the user nobody, which needs root";
    ManualClock clock;
    std::mutex mutex;
    std::vector<double> rests;
    // A byte for each rest, so a refused caller comes back only once the server rests.
    int rested[2];
    ASSERT_EQ(::pipe2(rested, O_CLOEXEC), 0);
    ServerOnASocket served(clock, [&](HelperServer& server) {
        // Replaces the real wait and runs on the server's thread, hence the lock around rests. The
        // server carries on after a return of false, as the later rests show.
        server.setRest([&](int, double seconds) {
            const std::lock_guard lock(mutex);
            rests.push_back(seconds);
            clock.at += seconds;
            const char byte = 1;
            [[maybe_unused]] auto written = ::write(rested[1], &byte, 1);
            return false;
        });
    });
    // Open to every user, as the installed socket is.
    const std::string socketPath = served.address.sun_path;
    // A temporary folder is open to its owner alone. The user nobody needs search permission on it
    // to reach the socket, and write permission on the socket to connect.
    ASSERT_EQ(::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    const auto refusedAsNobody = [&](int times) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The order matters: once the uid is dropped, the process may no longer change its
            // groups. The child leaves through _exit so that it does not run the parent's
            // destructors or test reporting.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            for (int i = 0; i < times; ++i) {
                const int fd = served.connect();
                char reply[256] = {};
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 20000) != 1 || ::recv(fd, reply, sizeof reply - 1, 0) <= 0 || !std::strstr(reply, R"("code":6)"))
                    ::_exit(3);
                ::close(fd);
                char byte;
                // Blocks until the server has rested once for this refusal, which ties each
                // further connection to exactly one entry in rests.
                if (::read(rested[0], &byte, 1) != 1)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto restsSoFar = [&] {
        const std::lock_guard lock(mutex);
        return rests;
    };
    ASSERT_EQ(refusedAsNobody(7), 0);
    // Each refused caller waits for its answer, so each pass refused one.
    const std::vector<double> growing{0.002, 0.004, 0.008, 0.016, 0.02, 0.02, 0.02};
    const int served1 = served.connect();
    EXPECT_NE(ServerOnASocket::versionReply(served1).find("\"values\""), std::string::npos);
    EXPECT_EQ(restsSoFar(), growing);
    ASSERT_EQ(refusedAsNobody(1), 0);
    const int served2 = served.connect();
    EXPECT_NE(ServerOnASocket::versionReply(served2).find("\"values\""), std::string::npos);
    std::vector<double> after = growing;
    // One refusal after a served caller starts again at the first pause; without the reset it
    // would have been another 0.02.
    after.push_back(HelperServer::kFirstRefusalPauseSeconds);
    EXPECT_EQ(restsSoFar(), after) << "served callers end the back-off";
    for (const int fd : {served1, served2, rested[0], rested[1]})
        ::close(fd);
}

namespace {

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    // lstat looks at a link itself, not at its target. A path that does not exist gives 0, which
    // the last check below relies on.
    return ::lstat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

} // namespace

// Started by hand under its umask of 027, the helper once made its folder 0750 and refused
// every user; the folder and the socket get the socket unit's modes whatever the umask.
TEST(HelperSocketBinding, TheFolderAndSocketGetTheUnitsModesWhateverTheUmask)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // This umask would cut 0777 to 0750 and 0666 to 0640. It holds for the whole process, so the
    // old value is put back at the end.
    const mode_t saved = ::umask(027);
    const std::string fresh = base + "/run/orvo";
    ASSERT_EQ(::mkdir((base + "/run").c_str(), 0755), 0);
    const int listener = orvo::helper::bindHelperSocket(fresh + "/helper.sock");
    ASSERT_GE(listener, 0) << std::strerror(errno);
    EXPECT_EQ(modeOf(fresh), 0755u);
    EXPECT_EQ(modeOf(fresh + "/helper.sock"), 0666u);
    ::close(listener);

    // A folder left with the wrong mode by an earlier start is set right.
    ASSERT_EQ(::chmod(fresh.c_str(), 0750), 0);
    // Closing a listener does not remove its socket file, so this call also has to cope with the
    // one left from the first bind.
    const int again = orvo::helper::bindHelperSocket(fresh + "/helper.sock");
    ASSERT_GE(again, 0);
    EXPECT_EQ(modeOf(fresh), 0755u);
    ::close(again);

    // A link in the folder's place is not followed.
    const std::string target = base + "/elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (base + "/linked").c_str()), 0);
    EXPECT_LT(orvo::helper::bindHelperSocket(base + "/linked/helper.sock"), 0);
    EXPECT_EQ(modeOf(target), 0700u);

    // A folder of another user's is refused as it stands: its owner could put a link in the
    // socket's place between the bind and the mode.
    const std::string theirs = base + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    // Only root can give the folder away. For any other user the chown is to itself and the second
    // uid check skips the part that needs a foreign owner.
    if (::chown(theirs.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), ::getegid()) == 0 && ::geteuid() == 0) {
        EXPECT_LT(orvo::helper::bindHelperSocket(theirs + "/helper.sock"), 0);
        EXPECT_EQ(errno, EPERM);
        // The refusal must come before any change: the folder keeps its 0777 instead of being set
        // to 0755 like the test's own folder above.
        EXPECT_EQ(modeOf(theirs), 0777u);
        EXPECT_EQ(modeOf(theirs + "/helper.sock"), 0u) << "nothing is made in it";
    }
    ::umask(saved);
}
