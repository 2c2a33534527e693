/*
 * Starts a real helper process per test, talks to it over its socket and checks the replies, the
 * log text and what happened to real processes. Requests go out through a HelperConnection, and
 * valuesOf or errorOf takes the wanted half of the reply; a reply of the other kind becomes null,
 * so a comparison fails instead of throwing. A connection is declared after its daemon and so
 * closes before the daemon is stopped. Processes forked here must be waited for here, because a
 * pid stays taken until its owner reaps it. Several tests need root: they switch to uid 65534 or
 * expect uid 0.
 */
#include "HelperDaemon.h"

#include "HelperServer.h"
#include "ProcFs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

using namespace orvo::test;
namespace hp = orvo::helperprotocol;
using hp::Json;
using hp::Method;

namespace {

Json errorOf(const Json& reply)
{
    // The reply is const, and a const lookup cannot add a missing key, so the key is checked
    // before it is read.
    return reply.is_object() && reply.contains("error") ? reply["error"] : Json();
}

Json valuesOf(const Json& reply)
{
    return reply.is_object() && reply.contains("values") ? reply["values"] : Json();
}

// How a child of this process ended: the signal that ended it, or 0.
int endingSignal(pid_t pid)
{
    int status = 0;
    // A wait interrupted by a signal is repeated. Without that, status would stay 0 and a killed
    // child would be read as one that exited normally. The wait has no time limit, so a child that
    // never ends hangs the test.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool stillRunning(pid_t pid)
{
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended. If it has ended, this call reaps
    // it, and a later endingSignal on the same pid finds no child and returns 0.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void killAndReap(pid_t pid)
{
    // A failed spawnProgram gives -1, and kill with -1 or 0 would signal many processes or this
    // process's own group.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The daemon's orvo-netsample child, or 0.
pid_t samplerChildOf(pid_t daemon)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only names made of digits are processes; any other name in /proc would make stoi throw.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto record = orvo::helper::ProcFs().record(std::stoi(name));
        // A process can vanish between the listing and the read, so the record may be empty. State
        // Z is skipped because a killed sampler that the daemon has not reaped yet keeps its
        // parent and name, and would pass for a live child.
        if (record && record->ppid == daemon && record->comm == "orvo-netsample" && record->state != 'Z')
            return record->pid;
    }
    return 0;
}

// A child that sleeps 1000 seconds, so an end seen during a test comes from a signal and not from
// the program finishing. The caller must reap it.
pid_t sleeper()
{
    return spawnProgram("/bin/sleep", {"/bin/sleep", "1000"});
}

} // namespace

TEST(HelperDaemon, AnswersVersionAndFixedRepliesInTheOrderAsked)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    ASSERT_TRUE(connection.isOpen());
    // Results come wrapped in a values array, here with one element. Json::array is spelled out
    // because a bare brace list can also be read as an object.
    EXPECT_EQ(valuesOf(connection.call(Method::getVersion)), Json::array({hp::kHelperVersion}));
    EXPECT_EQ(valuesOf(connection.call(Method::cleanupSystemProcesses)), Json::array({0}));
    // Pid 1 exists, yet an empty object is expected: this reply does not depend on the pid.
    EXPECT_EQ(valuesOf(connection.call(Method::getProcessInfo, {{"pid", 1}})), Json::array({Json::object()}));

    // Three requests in one write, with string and integer ids: three replies in that order.
    ASSERT_TRUE(connection.send(R"({"id":"a","method":"getVersion"})"
                                "\n"
                                R"({"id":2,"method":"terminateProcesses","args":{"pids":[]}})"
                                "\r\n"
                                R"({"id":"c","method":"terminateProcessGroups","args":{"pgids":[]}})"
                                "\n"));
    // Whole lines are compared, so key order and the absence of spaces are checked too. The second
    // request ended in CR LF, and its reply shows that the carriage return does not spoil the
    // parse.
    EXPECT_EQ(connection.readLine(), std::string(R"({"id":"a","values":[")") + hp::kHelperVersion + "\"]}");
    EXPECT_EQ(connection.readLine(), R"({"id":2,"values":[0]})");
    EXPECT_EQ(connection.readLine(), R"({"id":"c","values":[0]})");
    // Empty lists still leave their request lines in the log, and the process request a 0/0
    // summary.
    EXPECT_NE(daemon.logText().find("--- Terminating Processes Request: [] ---"), std::string::npos);
    EXPECT_NE(daemon.logText().find("Termination summary: 0/0 signals sent successfully"), std::string::npos);
    EXPECT_NE(daemon.logText().find("--- Terminating Process Groups Request: [] ---"), std::string::npos);
}

TEST(HelperDaemon, ReadsTheArgumentsOfAnyProcess)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    // sh waits on its input; its command line keeps the empty and the non-UTF-8 argument.
    int input[2];
    int exec[2];
    ASSERT_EQ(::pipe(input), 0);
    // Close-on-exec matters here: a successful exec closes the child's write end, so the read
    // below returns 0. Asking earlier could show the command line of this test program, which the
    // child still has between fork and exec.
    ASSERT_EQ(::pipe2(exec, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[1]);
        ::execl("/bin/sh", "/bin/sh", "-c", "read line", "argv0", "x y", "", "\xff", nullptr);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(exec[1]);
    char byte;
    // The pipe closes when the exec has replaced the forked copy.
    ASSERT_EQ(::read(exec[0], &byte, 1), 0);
    ::close(exec[0]);
    const Json arguments = valuesOf(connection.call(Method::getProcessArguments, {{"pid", child}}));
    // The child got seven arguments and five are expected: the empty one and the "\xff" after it
    // are not in the reply. A lone 0xff byte is not valid UTF-8.
    EXPECT_EQ(arguments, Json::array({Json::array({"/bin/sh", "-c", "read line", "argv0", "x y"})}));
    // Pids that name no process give an empty list inside the values array, not an error.
    for (const int pid : {0, -1, pidMax() + 1})
        EXPECT_EQ(valuesOf(connection.call(Method::getProcessArguments, {{"pid", pid}})), Json::array({Json::array()})) << pid;
    ::close(input[1]);
    ::waitpid(child, nullptr, 0);
}

TEST(HelperDaemon, ScanClassifiesRealZombiesOrphansAndTheirParent)
{
    HelperDaemon daemon;
    QTemporaryDir dir;
    const std::string nodeTool = dir.path().toStdString() + "/node_modules/.bin/tool";
    const std::string goneTool = dir.path().toStdString() + "/gone/tool";
    std::filesystem::create_directories(std::filesystem::path(nodeTool).parent_path());
    std::filesystem::create_directories(std::filesystem::path(goneTool).parent_path());
    // The same program is copied to two places, so the children differ in path and not in
    // behaviour: one path lies under node_modules, the other is deleted while its process runs.
    std::filesystem::copy_file("/bin/sleep", nodeTool);
    std::filesystem::copy_file("/bin/sleep", goneTool);

    // A subreaper with one zombie child and three children adopted from a parent that exited.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t reaper = ::fork();
    // The name set here matches subreaper=orvo-reaper in the daemon's default configuration. The
    // subreaper flag must be set before the middle process exits, or its children would go to
    // another ancestor. The death signal keeps the reaper from outliving this test.
    if (reaper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_NAME, "orvo-reaper");
        const pid_t zombie = ::fork();
        if (zombie == 0)
            ::_exit(0);
        // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie for the
        // scan. A plain waitpid would remove it.
        siginfo_t info;
        ::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT);
        // The middle process starts three programs and exits at once; the kernel then hands them
        // to the nearest subreaper above, which is this reaper.
        const pid_t middle = ::fork();
        if (middle == 0) {
            // spawnProgram returns after exec, so by the time these pids are reported the
            // processes already have their final paths and arguments.
            const pid_t adopted[3] = {spawnProgram(nodeTool, {nodeTool, "1000"}), spawnProgram(goneTool, {goneTool, "1000"}),
                                      spawnProgram("/bin/sleep", {"/bin/sleep", "1000"})};
            [[maybe_unused]] auto a = ::write(report[1], adopted, sizeof adopted);
            ::_exit(0);
        }
        ::waitpid(middle, nullptr, 0);
        // Sent only after the middle process was reaped. Once the test has read this pid, the
        // adoption is complete and the zombie exists, so the scan cannot come too early.
        [[maybe_unused]] auto b = ::write(report[1], &zombie, sizeof zombie);
        // The reaper has to stay alive and must not wait again: its exit would give the children a
        // new parent, and a wait would remove the zombie.
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    pid_t adopted[3] = {};
    pid_t zombie = 0;
    ASSERT_EQ(::read(report[0], adopted, sizeof adopted), ssize_t(sizeof adopted));
    ASSERT_EQ(::read(report[0], &zombie, sizeof zombie), ssize_t(sizeof zombie));
    ::close(report[0]);
    // Removed only now that the program runs from it: the process lives on, and the kernel adds "
    // (deleted)" to the path it reports.
    std::filesystem::remove(goneTool);

    HelperConnection connection(daemon);
    const Json reply = connection.call(Method::scanSystemProcesses);
    ASSERT_TRUE(valuesOf(reply).is_array()) << reply.dump();
    const Json entries = valuesOf(reply)[0];
    // Indexed by pid, because the order of the scan's entries is not part of what is checked.
    std::map<pid_t, Json> byPid;
    for (const auto& entry : entries) {
        ASSERT_EQ(entry.size(), 11u) << entry.dump();
        byPid[entry["pid"].get<pid_t>()] = entry;
    }
    // Pid 1 and the calling process exist but must be missing from the list, while the daemon does
    // list itself.
    EXPECT_FALSE(byPid.contains(0));
    EXPECT_FALSE(byPid.contains(1));
    EXPECT_FALSE(byPid.contains(::getpid())) << "the caller is left out";
    EXPECT_TRUE(byPid.contains(daemon.pid()));

    ASSERT_TRUE(byPid.contains(zombie));
    EXPECT_EQ(byPid[zombie]["type"], "zombie");
    EXPECT_EQ(byPid[zombie]["reason"], "Process is in zombie state.");
    EXPECT_EQ(byPid[zombie]["ppid"], reaper);
    EXPECT_EQ(byPid[zombie]["pname"], "orvo-reaper");
    // Start times use the unit of /proc stat field 22, so a value from a scan can be compared with
    // one read directly.
    EXPECT_EQ(byPid[zombie]["startTime"], startTimeOf(zombie));

    // The reaper is healthy itself, so its reason stays "Normal process." although its type marks
    // it as a parent.
    EXPECT_EQ(byPid[reaper]["type"], "parent");
    EXPECT_EQ(byPid[reaper]["name"], "orvo-reaper");
    EXPECT_EQ(byPid[reaper]["reason"], "Normal process.");
    EXPECT_EQ(byPid[reaper]["uid"], 0);

    // The three adopted children share a parent and run the same program with the same argument.
    // Their types differ by path alone: node_modules and the deleted file give orphan, /bin/sleep
    // gives running.
    EXPECT_EQ(byPid[adopted[0]]["type"], "orphan");
    EXPECT_EQ(byPid[adopted[0]]["reason"], "Orphaned process.");
    EXPECT_EQ(byPid[adopted[0]]["ppid"], reaper);
    EXPECT_EQ(byPid[adopted[0]]["path"], nodeTool);
    EXPECT_EQ(byPid[adopted[0]]["args"], nodeTool + " 1000");
    EXPECT_EQ(byPid[adopted[1]]["type"], "orphan");
    EXPECT_EQ(byPid[adopted[1]]["path"], goneTool + " (deleted)");
    EXPECT_EQ(byPid[adopted[2]]["type"], "running") << "a system program is no orphan";
    EXPECT_EQ(byPid[adopted[2]]["args"], "/bin/sleep 1000");
    for (const auto& [pid, entry] : byPid) {
        const std::string type = entry["type"];
        EXPECT_TRUE(type == "running" || type == "zombie" || type == "orphan" || type == "parent") << entry.dump();
    }

    const std::string log = daemon.logText();
    EXPECT_NE(log.find("=== Comprehensive sysctl Scan Start (v2.2.8 Tree) ===\nSysctl retrieved "), std::string::npos);
    // The logged total must equal the length of the reply. The log belongs to this daemon alone
    // and holds a single scan, so the first match is the right one.
    EXPECT_NE(log.find(" processes.\nScan finished. Total items: " + std::to_string(entries.size()) + " (Zombies: "), std::string::npos);

    // These are children of the reaper, so this process can kill them but not wait for them.
    for (const pid_t pid : adopted)
        ::kill(pid, SIGKILL);
    killAndReap(reaper);
}

TEST(HelperDaemon, TerminatesWithAndWithoutForceAndSkipsAReusedPid)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);

    const pid_t gentle = sleeper();
    const std::uint64_t started = startTimeOf(gentle);
    // A start time that is not the process's own means the pid now names another process.
    Json reply = connection.call(Method::terminateProcess, {{"pid", gentle}, {"force", true}, {"startTime", started + 1}});
    EXPECT_EQ(errorOf(reply), (Json{{"domain", "com.brumix.Orvo.helper"}, {"code", ESRCH}, {"description", "No such process"}}));
    // The refused request asked for force, so SIGKILL would have ended the child; still running
    // means that nothing was sent.
    EXPECT_TRUE(stillRunning(gentle));

    reply = connection.call(Method::setProcessPriority, {{"pid", gentle}, {"nice", 7}});
    EXPECT_EQ(valuesOf(reply), Json::array({true}));
    // Read back from the kernel, so the test does not rest on the daemon's own "true".
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(gentle)), 7);

    reply = connection.call(Method::terminateProcess, {{"pid", gentle}, {"force", false}, {"startTime", started}});
    EXPECT_EQ(valuesOf(reply), Json::array({true}));
    // Without force the signal is SIGTERM, with force it is SIGKILL. sleep handles neither, so the
    // signal that ended it shows which one was sent.
    EXPECT_EQ(endingSignal(gentle), SIGTERM);

    const pid_t forced = sleeper();
    // startTime may be left out; the pid alone then selects the process.
    EXPECT_EQ(valuesOf(connection.call(Method::terminateProcess, {{"pid", forced}, {"force", true}})), Json::array({true}));
    // This wait also reaps the child, which the next check needs: a zombie still accepts signals,
    // so kill would succeed instead of failing with ESRCH.
    EXPECT_EQ(endingSignal(forced), SIGKILL);

    // Gone: the pid of the reaped child, and one above the highest pid.
    for (const pid_t gone : {forced, pidMax() + 1})
        EXPECT_EQ(errorOf(connection.call(Method::terminateProcess, {{"pid", gone}, {"force", true}}))["code"], ESRCH) << gone;
}

TEST(HelperDaemon, NeverSignalsPidsItMustNotTouch)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    // For kill, 0 means the sender's own group, -1 every process it may signal, and other negative
    // numbers a group. INT_MIN has no positive counterpart. The last two are the daemon itself and
    // this test, its caller.
    const pid_t refused[] = {0, 1, -1, INT_MIN, daemon.pid(), ::getpid()};
    for (const pid_t pid : refused) {
        for (const bool force : {false, true}) {
            const Json reply = connection.call(Method::terminateProcess, {{"pid", pid}, {"force", force}});
            EXPECT_EQ(errorOf(reply), (Json{{"domain", "com.brumix.Orvo.helper"}, {"code", EINVAL}, {"description", "Invalid argument"}}))
                << pid;
        }
        // For setpriority, 0 means the calling process, so without the refusal the daemon would
        // change its own priority.
        EXPECT_EQ(errorOf(connection.call(Method::setProcessPriority, {{"pid", pid}, {"nice", 5}}))["code"], EINVAL) << pid;
    }

    const pid_t child = sleeper();
    std::vector<pid_t> pids(std::begin(refused), std::end(refused));
    pids.push_back(pidMax() + 1);
    pids.push_back(child); // with a start time that is not its own
    // The start times run parallel to the pids and must have the same length. A null entry means
    // no check for that pid; only the child, which is last, gets one.
    std::vector<Json> startTimes(pids.size(), nullptr);
    startTimes.back() = startTimeOf(child) + 5;
    Json reply = connection.call(Method::terminateProcesses, {{"pids", pids}, {"startTimes", startTimes}});
    // Eight pids and no signal sent: six are refused, one is above the highest pid, and the
    // child's start time is off by 5. The number in the reply counts successes, and one bad pid
    // does not turn the batch into an error.
    EXPECT_EQ(valuesOf(reply), Json::array({0}));
    EXPECT_TRUE(stillRunning(child));
    EXPECT_TRUE(daemon.isRunning());
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("Failed to send SIGKILL to PID 1: Invalid argument (errno: 22)"), std::string::npos);
    EXPECT_NE(log.find("PID " + std::to_string(pidMax() + 1) + " no longer exists before kill attempt."), std::string::npos);
    EXPECT_NE(log.find("PID " + std::to_string(child) + " no longer exists before kill attempt."), std::string::npos);
    EXPECT_NE(log.find("Termination summary: 0/" + std::to_string(pids.size()) + " signals sent successfully"), std::string::npos);

    // With its own start time the same request kills it, and only it.
    startTimes.back() = startTimeOf(child);
    reply = connection.call(Method::terminateProcesses, {{"pids", pids}, {"startTimes", startTimes}});
    // The same eight pids now give 1, so the refused ones neither count nor stop the batch before
    // the last entry.
    EXPECT_EQ(valuesOf(reply), Json::array({1}));
    EXPECT_EQ(endingSignal(child), SIGKILL);
    EXPECT_NE(daemon.logText().find("SIGKILL sent to PID " + std::to_string(child) + ". Result: SUCCESS"), std::string::npos);

    // Groups 0 and 1, negative ones, the helper's own group and the caller's group are refused.
    const pid_t groups[] = {0, 1, -1, INT_MIN, daemon.pid(), ::getpgrp()};
    reply = connection.call(Method::terminateProcessGroups, {{"pgids", groups}});
    // A signal to the caller's group would end this test program, so getting here is part of the
    // proof.
    EXPECT_EQ(valuesOf(reply), Json::array({0}));
    EXPECT_TRUE(daemon.isRunning());
    EXPECT_NE(daemon.logText().find("Failed to send SIGKILL to PGID 0: Invalid argument (errno: 22)"), std::string::npos);
}

TEST(HelperDaemon, TerminatesAWholeProcessGroup)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    // The group's members come back to this process when their leader dies.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The leader makes itself head of a new group before it forks, so its pid is the group id and
    // the members inherit the group.
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        pid_t members[2];
        for (pid_t& member : members) {
            member = ::fork();
            if (member == 0)
                for (;;)
                    ::pause();
        }
        [[maybe_unused]] auto n = ::write(report[1], members, sizeof members);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    pid_t members[2] = {};
    // Waiting for the report makes sure the group and both members exist before the request is
    // sent.
    ASSERT_EQ(::read(report[0], members, sizeof members), ssize_t(sizeof members));
    ::close(report[0]);

    const Json reply = connection.call(Method::terminateProcessGroups, {{"pgids", {leader, pidMax() + 1}}});
    // One of the two ids names a group, so the count is 1; the other fails without affecting it.
    EXPECT_EQ(valuesOf(reply), Json::array({1}));
    // The leader is waited for first. Only its death makes the members children of this process;
    // before that, waiting for them would fail at once and endingSignal would return 0.
    EXPECT_EQ(endingSignal(leader), SIGKILL);
    EXPECT_EQ(endingSignal(members[0]), SIGKILL);
    EXPECT_EQ(endingSignal(members[1]), SIGKILL);
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("--- Terminating Process Groups Request: [" + std::to_string(leader) + ", " + std::to_string(pidMax() + 1) + "] ---"),
              std::string::npos);
    EXPECT_NE(log.find("SIGKILL sent to PGID " + std::to_string(leader) + ". Result: SUCCESS"), std::string::npos);
    EXPECT_NE(log.find("Failed to send SIGKILL to PGID " + std::to_string(pidMax() + 1) + ": No such process (errno: 3)"), std::string::npos);
    // The search starts at the group request, so a summary of an earlier process request would not
    // count. A short list gets a line per group; the test with 10000 ids covers the summary used
    // for long lists.
    EXPECT_EQ(log.find("Termination summary", log.find("Process Groups Request")), std::string::npos) << "groups have no summary";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(HelperDaemon, TenThousandPidsInOneRequest)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    std::vector<pid_t> pids;
    // Starting above the highest pid guarantees that the 10000 consecutive numbers name no
    // process, so nothing real can be hit.
    for (pid_t pid = pidMax() + 1; pids.size() < 10000; ++pid)
        pids.push_back(pid);
    EXPECT_EQ(valuesOf(connection.call(Method::terminateProcesses, {{"pids", pids}})), Json::array({0}));
    EXPECT_EQ(valuesOf(connection.call(Method::terminateProcessGroups, {{"pgids", pids}})), Json::array({0}));
    const Json samples = connection.call(Method::getNetworkSamples, {{"pids", pids}});
    // Unknown pids are left out of the samples rather than answered with an error, so the list is
    // empty.
    EXPECT_EQ(valuesOf(samples), Json::array({Json::array()})) << samples.dump();
    EXPECT_TRUE(daemon.isRunning());

    // Logged as summaries, not a line per id.
    const std::string log = daemon.logText();
    const std::string first = std::to_string(pids[0]);
    EXPECT_NE(log.find("--- Terminating Processes Request: 10000 ids [" + first + ", "), std::string::npos) << log;
    EXPECT_NE(log.find("Termination summary: 0/10000 signals sent successfully (10000 no longer existed)"), std::string::npos) << log;
    EXPECT_NE(log.find("Process group summary: 0/10000 signals sent successfully (10000 failed with No such process (errno: 3))"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no longer exists before kill attempt"), std::string::npos);
    EXPECT_EQ(log.find("Failed to send SIGKILL to PGID"), std::string::npos);
    // For the three requests together this allows less than half a byte per id, so any line per id
    // would break the limit.
    EXPECT_LT(log.size(), 4096u);
}

TEST(HelperDaemon, BadInputIsAnsweredWithAnErrorAndNeverStopsTheDaemon)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    struct Case {
        std::string line;
        Json id;
        int code;
    };
    // One hundred arrays inside each other: well-formed JSON that must still be refused for its
    // depth.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The first rows are refused as a whole line, so the expected id is null even where one was
    // given. The others parse as requests and get their own id back, with code 3 for an unknown
    // method and 4 for bad arguments. 2147483648 is one above the largest 32-bit pid. The
    // terminate rows must fail before any signal is sent, since pid 12 may be a real process.
    const Case cases[] = {
        {"", nullptr, 1},
        {"garbage", nullptr, 1},
        {"[\"getVersion\"]", nullptr, 1},
        {R"({"id":[1],"method":"getVersion"})", nullptr, 1},
        {R"({"id":1,"method":"getVersion","args":)" + deep + "}", nullptr, 1},
        {"{\"id\":1,\"method\":\"getVersion\",\"args\":{\"x\":\"\xff\"}}", nullptr, 1},
        {R"({"id":2,"method":"shutdown"})", 2, 3},
        {R"({"id":3,"method":"getVersion","args":[]})", 3, 4},
        {R"({"id":4,"method":"terminateProcess","args":{"pid":"12","force":true}})", 4, 4},
        {R"({"id":5,"method":"terminateProcess","args":{"pid":2147483648,"force":true}})", 5, 4},
        {R"({"id":6,"method":"terminateProcess","args":{"pid":12,"force":1}})", 6, 4},
        {R"({"id":7,"method":"terminateProcess","args":{"pid":12}})", 7, 4},
        {R"({"id":8,"method":"terminateProcess","args":{"pid":12,"force":true,"startTime":-5}})", 8, 4},
        {R"({"id":9,"method":"terminateProcesses","args":{"pids":"1,2"}})", 9, 4},
        {R"({"id":10,"method":"terminateProcesses","args":{"pids":[1.5]}})", 10, 4},
        {R"({"id":11,"method":"terminateProcesses","args":{"pids":[5,6],"startTimes":[1]}})", 11, 4},
        {R"({"id":12,"method":"terminateProcessGroups","args":{"pgids":{}}})", 12, 4},
        {R"({"id":13,"method":"getNetworkSamples","args":{"pids":null}})", 13, 4},
        {R"({"id":14,"method":"setPerformanceDiagnosticsEnabled","args":{"enabled":"yes"}})", 14, 4},
        {R"({"id":15,"method":"getProcessArguments"})", 15, 4},
        {R"({"id":16,"method":"setProcessPriority","args":{"pid":5,"nice":1.5}})", 16, 4},
    };
    for (const auto& c : cases) {
        // The first case sends nothing but a line feed: even an empty line gets its reply, which
        // keeps requests and replies in step.
        ASSERT_TRUE(connection.send(c.line + "\n")) << c.line;
        const auto line = connection.readLine();
        ASSERT_TRUE(line) << c.line;
        const Json reply = Json::parse(*line);
        EXPECT_EQ(reply["id"], c.id) << c.line;
        // The domain separates the protocol's own codes from errno values: code 3 here is an
        // unknown method, not ESRCH.
        EXPECT_EQ(reply["error"]["domain"], "Orvo.HelperProtocol") << c.line;
        EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
    }
    // The connection is still good after all of them.
    EXPECT_EQ(valuesOf(connection.call(Method::getVersion)), Json::array({hp::kHelperVersion}));

    // An oversized line, whole or still without its end, is answered once and the connection closed.
    for (const bool ended : {true, false}) {
        // Each round needs a new connection because the daemon closes it after the answer.
        HelperConnection flood(daemon);
        // The filler alone is as long as the limit, so the text around it pushes the line over.
        const std::string huge = R"({"id":1,"method":"getVersion","args":{"x":")" + std::string(hp::kMaxRequestLineBytes, 'a') + "\"}}";
        // The result of send is ignored, as the daemon may close before everything is written. The
        // round without a line feed shows that the daemon judges the length without waiting for
        // the line to end.
        flood.send(ended ? huge + "\n" : huge);
        const auto line = flood.readLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(Json::parse(*line)["error"]["code"], 2);
        EXPECT_TRUE(flood.closedWithoutReply());
    }

    // Clients that go away mid-request: half a line, and a scan whose reply nobody reads.
    {
        HelperConnection half(daemon);
        half.send(R"({"id":1,"method":"scanSys)");
    }
    {
        HelperConnection gone(daemon);
        // The connection closes at the end of this block while the reply may still be under way.
        // Writing to a closed socket fails or raises SIGPIPE, and neither may end the daemon.
        gone.send(hp::encodeRequest(1, Method::scanSystemProcesses));
    }
    HelperConnection after(daemon);
    EXPECT_EQ(valuesOf(after.call(Method::getVersion)), Json::array({hp::kHelperVersion}));
    EXPECT_TRUE(daemon.isRunning());
}

// Runs the body in a child as the user nobody; its exit status, or -1.
int asNobody(const std::function<int()>& body)
{
    // The body runs in a forked copy, so a failed expectation inside it would not reach this
    // process; only the exit status does. _exit skips destructors, so the child's copy of
    // HelperDaemon does not stop the daemon.
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups go first and the user id last: after setuid the process would no longer be
        // allowed to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends a version request and reads what comes back until the end: 10 when it was answered, 11
// when refused with the error line for callers not allowed, 0 when closed without a byte.
int versionRequestOutcome(int fd)
{
    const std::string request = hp::encodeRequest(1, Method::getVersion);
    // The daemon may refuse and close before the request is written. EPIPE and ECONNRESET are
    // therefore no failure here, as an error line may still be waiting to be read. MSG_NOSIGNAL
    // turns the signal into such an error.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 && errno != EPIPE && errno != ECONNRESET)
        return 4;
    std::string received;
    char chunk[512];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0)
            return 5;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            received.append(chunk, std::size_t(n));
            // The search covers everything received so far, because a reply can arrive in pieces.
            if (received.find("\"values\"") != std::string::npos)
                return 10;
            continue;
        }
        // A peer that closes with unread data causes a reset instead of a plain end, so a reset is
        // treated as the end of the stream.
        if (n < 0 && errno != ECONNRESET)
            return 6;
        if (received.empty())
            return 0;
        // The refusal must be the first thing received and end in a line feed. Its id is null
        // although the request had id 1. Anything else gives 7, which no test expects.
        return received.find(R"({"id":null,"error":{"domain":"Orvo.HelperProtocol","code":6,)") == 0 && received.back() == '\n' ? 11 : 7;
    }
}

TEST(HelperDaemon, APeerOutsideTheAllowedUsersIsRefusedWithAnErrorLine)
{
    {
        HelperDaemon daemon;
        // Status 3 would mean that connecting failed. The expected 11 shows that the connection is
        // made first and then refused with a line.
        EXPECT_EQ(asNobody([&] {
                      const int fd = daemon.connect();
                      return fd < 0 ? 3 : versionRequestOutcome(fd);
                  }),
                  11);
        EXPECT_NE(daemon.logText().find("refused a connection from uid 65534"), std::string::npos);
        // Root is still served.
        HelperConnection root(daemon);
        EXPECT_EQ(valuesOf(root.call(Method::getVersion)), Json::array({hp::kHelperVersion}));
    }
    {
        // This text replaces the default configuration, and the same user that was refused above
        // is now answered.
        HelperDaemon daemon("allowed_uid=65534\n");
        EXPECT_EQ(asNobody([&] {
                      const int fd = daemon.connect();
                      return fd < 0 ? 3 : versionRequestOutcome(fd);
                  }),
                  10);
    }
}

TEST(HelperDaemon, AFloodOfRefusedPeersWritesOneLogLineAndTakesNoSlot)
{
    HelperDaemon daemon;
    // Allowed connections held open meanwhile: the flood must not take their places.
    std::vector<std::unique_ptr<HelperConnection>> members;
    // Opens one connection fewer than the limit, leaving exactly one place free: with a limit of 4
    // it would open 3.
    for (int i = 0; i + 1 < orvo::helper::HelperServer::kMaxConnections; ++i) {
        members.push_back(std::make_unique<HelperConnection>(daemon));
        // The answered call proves that the daemon has accepted this connection; one merely
        // waiting in the backlog would not hold a place yet.
        ASSERT_EQ(valuesOf(members.back()->call(Method::getVersion)), Json::array({hp::kHelperVersion}));
    }
    EXPECT_EQ(asNobody([&] {
                  // Connect and close as fast as possible, never waiting for an answer: the daemon
                  // rests after refusing, and meanwhile the kernel turns the rest away.
                  int connected = 0;
                  for (int i = 0; i < 2000; ++i) {
                      const int fd = daemon.connect(SOCK_NONBLOCK);
                      // On a non-blocking local socket EAGAIN means that the backlog is full,
                      // which a flood is bound to cause. Other errors fail the test.
                      if (fd < 0 && errno != EAGAIN)
                          return 3;
                      if (fd >= 0)
                          ++connected, ::close(fd);
                  }
                  // At least one attempt must have connected, or the flood would have tested
                  // nothing.
                  return connected > 0 ? 0 : 4;
              }),
              0);
    const std::string log = daemon.logText();
    std::size_t refusalLines = 0;
    for (std::size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
        ++refusalLines;
    // Up to 2000 refused connections may leave only one line, so a flood cannot fill the log.
    EXPECT_EQ(refusalLines, 1u) << log.size() << " bytes of log";
    // The last free place is still there for a member.
    HelperConnection member(daemon);
    EXPECT_EQ(valuesOf(member.call(Method::getVersion)), Json::array({hp::kHelperVersion}));
    EXPECT_TRUE(daemon.isRunning());
}

TEST(HelperDaemon, SamplesTheNetworkBytesOfALoopbackTransfer)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    // The first request starts the sampler and answers at once, without samples yet.
    Json first = connection.call(Method::getNetworkSamples, {{"pids", {::getpid()}}});
    ASSERT_TRUE(valuesOf(first).is_array()) << first.dump();

    FILE* receiverOutput = ::popen((std::string(ORVO_TEST_TRAFFIC_PEER) + " receive 4 orvo-recv").c_str(), "r");
    ASSERT_NE(receiverOutput, nullptr);
    int port = 0;
    // Blocks until the receiver has printed its port, which the sender needs as an argument.
    ASSERT_EQ(std::fscanf(receiverOutput, "%d", &port), 1);
    const pid_t sender = spawnProgram(ORVO_TEST_TRAFFIC_PEER, {ORVO_TEST_TRAFFIC_PEER, "send", "4", std::to_string(port), "orvo-send"});
    ASSERT_GT(sender, 0);

    // Each round trip waits on the daemon; the sampler reports four times a second.
    Json sample;
    // Ends at the first sample that shows sent bytes; the bound keeps a silent sampler from
    // looping forever.
    for (int attempt = 0; attempt < 200000 && sample.is_null(); ++attempt) {
        const Json reply = connection.call(Method::getNetworkSamples, {{"pids", {1, sender}}});
        ASSERT_TRUE(valuesOf(reply).is_array()) << reply.dump();
        const Json entries = valuesOf(reply)[0];
        for (const auto& entry : entries)
            if (entry["pid"] == sender && entry["bytes_out"].get<std::int64_t>() > 0)
                sample = entry;
    }
    ASSERT_FALSE(sample.is_null()) << "no sample of the sender";
    EXPECT_EQ(sample.size(), 3u);
    // The sender may receive nothing, so zero is allowed here, while the loop above already
    // required bytes_out above zero.
    EXPECT_GE(sample["bytes_in"].get<std::int64_t>(), 0);

    // The sender is stopped before pclose, which blocks until the receiver exits.
    killAndReap(sender);
    ::pclose(receiverOutput);

    // The sampler's child dies: meanwhile requests answer samples or the unavailable error, and a
    // new child takes over after the back-off.
    const pid_t firstChild = samplerChildOf(daemon.pid());
    // Must hold before the kill below, since pid 0 would send SIGKILL to this process's own group.
    ASSERT_GT(firstChild, 0);
    ::kill(firstChild, SIGKILL);
    pid_t nextChild = 0;
    // The lookup may still find the old child, or give 0 while none runs; the loop goes on until a
    // different live pid appears.
    for (int attempt = 0; attempt < 200000 && (nextChild == 0 || nextChild == firstChild); ++attempt) {
        const Json reply = connection.call(Method::getNetworkSamples, {{"pids", {sender}}});
        if (reply.contains("error"))
            EXPECT_EQ(errorOf(reply), (Json{{"domain", "Orvo.HelperNetworkSampler"}, {"code", 1},
                                             {"description", "the network sampler (orvo-netsample) is unavailable"}}));
        else
            EXPECT_TRUE(valuesOf(reply).is_array()) << reply.dump();
        nextChild = samplerChildOf(daemon.pid());
    }
    EXPECT_NE(nextChild, firstChild);
    EXPECT_GT(nextChild, 0);
    EXPECT_TRUE(valuesOf(connection.call(Method::getNetworkSamples, {{"pids", {sender}}})).is_array());
}

TEST(HelperDaemon, TimingCountersRecordOnlyWhileSwitchedOn)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    connection.call(Method::getVersion);
    // Pid 1 is refused, so this exercises the method without harming a process. The same call made
    // while counting is on still counts as 1.
    connection.call(Method::terminateProcess, {{"pid", 1}, {"force", true}});
    EXPECT_EQ(valuesOf(connection.call(Method::getPerformanceDiagnostics)), Json::array({Json::object()}));

    EXPECT_EQ(valuesOf(connection.call(Method::setPerformanceDiagnosticsEnabled, {{"enabled", true}})), Json::array({true}));
    connection.call(Method::terminateProcess, {{"pid", 1}, {"force", true}});
    connection.call(Method::scanSystemProcesses);
    connection.call(Method::scanSystemProcesses);
    connection.call(Method::getNetworkSamples, {{"pids", Json::array()}});
    // The reply is true for switching off as well, so it confirms the request and is not the new
    // state.
    EXPECT_EQ(valuesOf(connection.call(Method::setPerformanceDiagnosticsEnabled, {{"enabled", false}})), Json::array({true}));
    connection.call(Method::scanSystemProcesses);

    const Json counters = valuesOf(connection.call(Method::getPerformanceDiagnostics))[0];
    EXPECT_EQ(counters["helper.terminateProcess"]["count"], 1);
    // Four scans would be three here, but only the two made while counting was on are recorded.
    // The counters stay readable after it is switched off.
    EXPECT_EQ(counters["helper.scanSystemProcesses"]["count"], 2);
    EXPECT_EQ(counters["helper.networkSamples"]["count"], 1);
    EXPECT_GT(counters["helper.scanSystemProcesses"]["total"].get<double>(), 0);
    EXPECT_LE(counters["helper.scanSystemProcesses"]["max"].get<double>(), counters["helper.scanSystemProcesses"]["total"].get<double>());
    // Exactly three: the calls that switch or read the counters leave no entry of their own.
    EXPECT_EQ(counters.size(), 3u);
}

TEST(HelperDaemon, AConnectionPastItsRequestLimitIsToldSoAndClosed)
{
    HelperDaemon daemon;
    HelperConnection connection(daemon);
    std::string batch;
    for (std::size_t i = 0; i < 1000; ++i)
        batch += hp::encodeRequest(1, Method::getVersion);
    // Written from a second thread while this one reads, so neither side's buffer fills up.
    std::thread writer([&] {
        // Sends whole batches until the total exceeds the limit: with a limit of 2000 the rounds
        // start at 0, 1000 and 2000, which makes 3000 requests. A failed send is the normal end
        // once the daemon has closed.
        for (std::size_t sent = 0; sent <= hp::kMaxRequestsPerConnection; sent += 1000)
            if (!connection.send(batch))
                return;
    });
    std::size_t answered = 0;
    std::optional<std::string> line;
    // Stops at the first line that is not an answer and keeps it in line, where the checks below
    // read the error from it.
    while ((line = connection.readLine()) && line->find("\"values\"") != std::string::npos)
        ++answered;
    // Joined before the assertion below, because leaving the test with a thread that is still
    // joinable would terminate the whole program.
    writer.join();
    EXPECT_EQ(answered, hp::kMaxRequestsPerConnection);
    ASSERT_TRUE(line);
    EXPECT_EQ(Json::parse(*line)["error"]["code"], 5);
    EXPECT_TRUE(connection.closedWithoutReply());
    HelperConnection next(daemon);
    // A new connection starts its own count, so the limit does not lock the client out.
    EXPECT_EQ(valuesOf(next.call(Method::getVersion)), Json::array({hp::kHelperVersion}));
}
