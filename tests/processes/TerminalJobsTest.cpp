// Which applications are terminals, and when a terminal runs a job that closing it would end.
#include "processes/TerminalJobs.h"

#include "support/FakeProcessTable.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeProcessTable;

namespace {

// The terminal's main process. The cases start their first shell under it, usually pid 200, and
// hang jobs such as 300 below that shell.
constexpr pid_t kTermPid = 100;
// A second process of the same application. It counts as the terminal's own only where a test
// passes it in the secondary pids.
constexpr pid_t kTermSecondWindowPid = 101;
// /dev/pts/3 and /dev/pts/4 as /proc/<pid>/stat gives a controlling terminal.
constexpr int kPts3 = (136 << 8) | 3;
// Major number 136 sits above the low byte and the pty's number in it, so /dev/pts/3 is 136 * 256
// + 3 = 34819 and this one is 34820. The helpers get the number back with tty & 0xff.
constexpr int kPts4 = (136 << 8) | 4;

// Builds the application as the terminal checks see it: the desktop entry travels as the bundle
// URL, the program as the executable URL, and either may be absent. The pid is kTermPid whatever
// the program, so a test must put that process into the table itself when sessions matter.
AppInfo terminalCandidate(std::optional<QString> entry, std::optional<QString> executable, std::set<std::int32_t> secondary = {})
{
    auto running = std::make_shared<RunningApplication>(RunningApplication::Facts{
        .processIdentifier = kTermPid, .bundleIdentifier = QStringLiteral("org.example.Term"), .bundleURL = std::move(entry),
        .executableURL = std::move(executable)});
    AppInfo app(running);
    app.secondaryPids = std::move(secondary);
    return app;
}

// Has no desktop entry, so only the program's name can tell that it is a terminal.
AppInfo knownTerminalProgram(std::set<std::int32_t> secondary = {})
{
    return terminalCandidate(std::nullopt, QStringLiteral("/usr/bin/xterm"), std::move(secondary));
}

// Neither an entry nor a familiar program name, so whether it is a terminal can only be found out
// from the processes and the ptys they hold.
AppInfo unknownProgram() { return terminalCandidate(std::nullopt, QStringLiteral("/opt/myterm2")); }

// Gives each test a fake process table and helpers that write into it the records a terminal's
// processes would have. The helpers differ in what ties a process to the terminal: its parent, its
// session and controlling terminal, or a pty it merely holds open. Order matters: a shell comes
// before its members, and before runsCommandLine, which overrides the input mode that shell()
// sets.
class TerminalJobsTest : public ::testing::Test {
public:
    // A process of no session of a terminal's.
    void add(pid_t pid, pid_t ppid, const char* comm, char state = 'S')
    {
        table.processes.insert_or_assign(pid, FakeProcessTable::Process{.ppid = ppid, .comm = QString::fromLatin1(comm), .state = state});
    }
    // A shell that leads its session on a pty, holding its foreground, with its line editor waiting
    // on the terminal: one at its prompt when its command line says so.
    void shell(pid_t pid, pid_t ppid, QStringList arguments = {QStringLiteral("bash")}, int tty = kPts3, char state = 'S')
    {
        // The process name is taken from the first argument without its path and dashes:
        // "/bin/bash" and "-bash" both give "bash". The argument list must therefore not be empty;
        // the case of an unreadable command line empties it afterwards. Group, session and
        // foreground group all equal the pid, which makes the shell the leader that holds its own
        // foreground.
        table.processes.insert_or_assign(pid, FakeProcessTable::Process{.ppid = ppid, .startTime = 10, .arguments = arguments,
                                                                        .comm = QFileInfo(arguments.front()).fileName().remove(QLatin1Char('-')),
                                                                        .state = state, .pgid = pid, .session = pid, .ttyNr = tty, .tpgid = pid});
        // Input modes are kept by pty number, the low byte of the device number: kPts3 & 0xff is
        // 3.
        table.terminalInput[tty & 0xff] = FakeProcessTable::TerminalInput::keys;
    }
    // The shell on /dev/pts/3 runs a command line: its terminal is in line mode, or unread.
    void runsCommandLine(std::optional<FakeProcessTable::TerminalInput> input = FakeProcessTable::TerminalInput::lines)
    {
        // A missing entry stands for a terminal whose mode cannot be read, which is not the same
        // as one in line mode.
        if (input)
            table.terminalInput[3] = *input;
        else
            table.terminalInput.erase(3);
    }
    // A process that left the terminal's sessions, holding /dev/pts/3 open or not.
    void outside(pid_t pid, std::vector<int> holds, uid_t uid = ::geteuid(), std::uint64_t startTime = 20)
    {
        // Parent 1 and a session of its own leave neither the process tree nor the session as a
        // link to the terminal; only the slaves listed in `holds` can connect it. The default uid
        // is that of the test process, so a case for another user has to pass a different one.
        table.processes.insert_or_assign(pid, FakeProcessTable::Process{.ppid = 1, .uid = uid, .startTime = startTime, .comm = QStringLiteral("sh"),
                                                                        .pgid = pid, .session = pid, .ptySlaves = std::move(holds)});
    }
    // A process of the session led by `session`, in a group of its own that holds the foreground
    // or not.
    void member(pid_t pid, pid_t ppid, pid_t session, const char* comm, bool foreground = false, char state = 'S')
    {
        // The leader must already be in the table, as at() throws for an unknown pid. The new
        // process takes its terminal from the leader.
        auto& leader = table.processes.at(session);
        // The foreground moves on the leader first, so that the new process copies the changed
        // value below and both name the same group. Members added earlier keep the value they were
        // given.
        if (foreground)
            leader.tpgid = pid;
        table.processes.insert_or_assign(pid, FakeProcessTable::Process{.ppid = ppid, .comm = QString::fromLatin1(comm), .state = state,
                                                                        .pgid = pid, .session = session, .ttyNr = leader.ttyNr,
                                                                        .tpgid = leader.tpgid});
    }

    FakeProcessTable table;
};

// One arrangement of processes and the job expected from it. No pid means that closing the
// terminal would end nothing; shellsOwnWork matters only when a job is expected, and tells work
// the shell does itself from a process it started.
struct SessionCase {
    const char* what;
    std::function<void(TerminalJobsTest&)> processes;
    std::optional<pid_t> job;
    bool shellsOwnWork = false;
};

// Signals are a bit mask in which signal n has bit n - 1; the hang-up is signal 1, hence the
// lowest bit.
constexpr std::uint64_t kHangUpIgnored = 1;

// Reduces a job to its pid, so that "no job" and "this job" can be compared with one EXPECT_EQ.
std::optional<pid_t> jobPid(const std::optional<TerminalJobs::Job>& job) { return job ? std::optional<pid_t>(job->pid) : std::nullopt; }

} // namespace

// An entry's category or the program's name must be enough for a verdict. The table stays empty
// here, so a correct answer cannot have come from processes.
TEST_F(TerminalJobsTest, ATerminalIsKnownByItsEntrysCategoryOrItsProgramBeforeItsProcessesAreRead)
{
    const QString folder = test::dataHome() + QStringLiteral("/terminal-entries/");
    // The category stands second in the list, so the whole list has to be searched and not just
    // its start.
    test::writeFile(folder + QStringLiteral("term.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Term\nExec=term\nCategories=System;TerminalEmulator;\n");
    // A near miss: "Terminal" is a category of its own here and must not match as a part of
    // "TerminalEmulator".
    test::writeFile(folder + QStringLiteral("editor.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\nCategories=Utility;TextEditor;Terminal;\n");

    EXPECT_TRUE(TerminalJobs::isKnownTerminal(terminalCandidate(folder + QStringLiteral("term.desktop"), QStringLiteral("/opt/term/bin/term"))));
    EXPECT_FALSE(TerminalJobs::isKnownTerminal(terminalCandidate(folder + QStringLiteral("editor.desktop"), QStringLiteral("/usr/bin/editor"))))
        << "only the category TerminalEmulator names a terminal";
    EXPECT_TRUE(TerminalJobs::isKnownTerminal(knownTerminalProgram())) << "a terminal without an entry, known by its program";
    EXPECT_TRUE(TerminalJobs::isKnownTerminal(terminalCandidate(std::nullopt, QStringLiteral("/usr/libexec/gnome-terminal-server"))));
    EXPECT_FALSE(TerminalJobs::isKnownTerminal(terminalCandidate(std::nullopt, QStringLiteral("/usr/bin/python3"))));
    // With neither entry nor program there is nothing to recognise, and the answer is no rather
    // than a failure.
    EXPECT_FALSE(TerminalJobs::isKnownTerminal(terminalCandidate(std::nullopt, std::nullopt)));
    // Not one listing of the processes was made for the six answers above.
    EXPECT_EQ(table.reads().walks, 0);
}

// Runs every arrangement through runningJob and compares the pid and whose work it is. The cases
// come in near pairs that differ in one fact, such as a shell with "--rcfile /tmp/rc" (no job) and
// one with "install.sh" (job 200), so a change of the rules shows up as the one case that flips.
TEST_F(TerminalJobsTest, AJobIsAnyWorkOfItsSessionsButAnInteractiveShellAtItsPrompt)
{
    const std::vector<SessionCase> cases{
        {"at its prompt", [](auto& t) { t.shell(200, kTermPid); }, std::nullopt},
        {"two shells at their prompts",
         [](auto& t) { t.shell(200, kTermPid); t.shell(201, kTermPid, {QStringLiteral("zsh"), QStringLiteral("-l")}, kPts4); }, std::nullopt},
        {"a login shell at its prompt", [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("-bash")}); }, std::nullopt},
        {"a shell with a file of its own to start from, at its prompt",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash"), QStringLiteral("--rcfile"), QStringLiteral("/tmp/rc")}); },
         std::nullopt},
        {"a job in the background, sleeping", [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "sleep"); }, 300},
        {"a busy job in the foreground", [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "yes", true, 'R'); }, 300},
        {"a stopped job", [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("fish")}); t.member(300, 200, 200, "vim", false, 'T'); }, 300},
        {"a shell started from its shell", [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "bash", true); }, 300},
        {"a job whose parent went, still in the session",
         [](auto& t) { t.shell(200, kTermPid); t.member(300, 1, 200, "sleep"); }, 300},
        {"a program the terminal runs in place of a shell", [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("htop")}); }, 200},
        {"a script its shell runs, waiting to read",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash"), QStringLiteral("install.sh")}); }, 200},
        {"a command string its shell runs",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("read x")}); }, 200},
        {"a loop its shell runs, busy",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")}, kPts3, 'R'); },
         200},
        {"a loop an interactive shell runs itself, on the CPU",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash")}, kPts3, 'R'); t.runsCommandLine(); }, 200, true},
        {"a command line its shell runs, asleep (read, a builtin sleep, a write to a slow terminal)",
         [](auto& t) { t.shell(200, kTermPid); t.runsCommandLine(); }, 200, true},
        {"a shell whose terminal cannot be read", [](auto& t) { t.shell(200, kTermPid); t.runsCommandLine(std::nullopt); }, 200, true},
        {"a shell without a line editor, in line mode at its prompt too",
         [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("dash")}); t.runsCommandLine(); }, 200, true},
        {"its line editor waits while the shell is on the CPU", [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash")}, kPts3, 'R'); },
         std::nullopt},
        {"its line editor waits, but a program holds the foreground",
         [](auto& t) { t.shell(200, kTermPid); t.table.processes[200].tpgid = 300; }, 200, true},
        {"a job under nohup, its output elsewhere",
         [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "nohup"); t.table.processes[300].ignoredSignals = kHangUpIgnored; },
         std::nullopt},
        {"a job that ignores the hang-up but writes to the terminal",
         [](auto& t) {
             // The shell goes in first because member() looks up its session's leader.
             t.shell(200, kTermPid);
             t.member(300, 200, 200, "sleep");
             t.table.processes[300].ignoredSignals = kHangUpIgnored;
             // This is what sets the case apart from the nohup one above: ignoring the hang-up
             // excuses a job only while it does not hold the terminal, whose end would still reach
             // it through its output.
             t.table.processes[300].ptySlaves = std::vector<int>{3};
         },
         300},
        {"a job that ignores the hang-up, its descriptors unread",
         [](auto& t) {
             t.shell(200, kTermPid);
             t.member(300, 200, 200, "sleep");
             t.table.processes[300].ignoredSignals = kHangUpIgnored;
             // Unread is not the same as holding none. When the descriptors cannot be read the job
             // is counted, so doubt falls on the side of reporting work.
             t.table.processes[300].ptySlaves = std::nullopt;
         },
         300},
        {"a job whose signals cannot be read",
         [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "sleep"); t.table.processes[300].ignoredSignals = std::nullopt; }, 300},
        {"a program that left the sessions, writing to the terminal", [](auto& t) { t.shell(200, kTermPid); t.outside(300, {3}); }, 300},
        {"a program that left the sessions, holding the terminal of another window",
         [](auto& t) { t.shell(200, kTermPid); t.shell(210, kTermSecondWindowPid, {QStringLiteral("zsh")}, kPts4); t.outside(300, {0, 4}); }, 300},
        {"another user's program holding the terminal", [](auto& t) { t.shell(200, kTermPid); t.outside(300, {3}, ::geteuid() + 1); },
         std::nullopt},
        {"a program that holds another terminal", [](auto& t) { t.shell(200, kTermPid); t.outside(300, {5}); }, std::nullopt},
        {"a shell whose command line cannot be read", [](auto& t) { t.shell(200, kTermPid, {QStringLiteral("bash")}); t.table.processes[200].arguments = {}; },
         200},
        {"a job of the shell of another of its windows",
         [](auto& t) { t.shell(200, kTermPid); t.shell(210, kTermSecondWindowPid, {QStringLiteral("sh")}, kPts4); t.member(310, 210, 210, "make", true); },
         310},
        {"the terminal's own helper beside its shell",
         [](auto& t) { t.shell(200, kTermPid); t.add(150, kTermPid, "xterm"); t.add(151, 150, "xterm"); }, std::nullopt},
        {"the terminal's own helper in a session of its own without a terminal",
         [](auto& t) { t.shell(200, kTermPid); t.add(150, kTermPid, "kitty"); t.table.processes[150].session = 150; }, std::nullopt},
        {"a child that ended and was not yet reaped",
         [](auto& t) { t.shell(200, kTermPid); t.member(300, 200, 200, "sleep", false, 'Z'); }, std::nullopt},
        {"a process that left the terminal's sessions",
         [](auto& t) { t.shell(200, kTermPid); t.add(300, 200, "daemon"); t.table.processes[300].session = 300; }, std::nullopt},
        {"the terminal itself holds its terminal's slave", [](auto& t) { t.shell(200, kTermPid); t.table.processes[kTermPid].ptySlaves = std::vector<int>{3}; },
         std::nullopt},
        {"a process outside its tree", [](auto& t) { t.shell(200, kTermPid); t.add(300, 1, "sleep"); }, std::nullopt},
    };
    for (const SessionCase& c : cases) {
        // The cases share one fixture. Without clearing both maps, a shell or an input mode left
        // by one case would decide the next.
        table.processes.clear();
        table.terminalInput.clear();
        // Both terminal processes are added before the case's own step, since one case goes on to
        // change the record of kTermPid.
        add(kTermPid, 1, "xterm");
        add(kTermSecondWindowPid, 1, "xterm");
        c.processes(*this);
        // The second window's pid is passed as secondary; without it the shell 210 and its job 310
        // would belong to no process of this application. No table is passed, so the cases rely on
        // the call reading the fixture's.
        const auto job = TerminalJobs::runningJob(knownTerminalProgram({kTermSecondWindowPid}));
        EXPECT_EQ(jobPid(job), c.job) << c.what;
        // A job that is missing by mistake has been reported by the check above; this only keeps
        // the flag from being read from an empty optional.
        if (job) {
            EXPECT_EQ(job->isShellsOwnWork, c.shellsOwnWork) << c.what;
        }
    }
}

// For a program that no name gives away, the process that started a shell must also hold the
// master side of that shell's pty. The shell runs on /dev/pts/3 in all cases, and only the masters
// and their holder vary.
TEST_F(TerminalJobsTest, ATerminalNoNameTellsIsKnownByHoldingThePtysOfItsChildSessions)
{
    struct HolderCase {
        const char* what;
        // Three kinds of answer are kept apart: a list, an empty list (read, and none held) and no
        // value (not readable). The entry -1 is a master whose number is not known, and it is
        // accepted.
        std::optional<std::vector<int>> masters; // of the process that started the shell
        // Puts a process between the application and the shell, which then holds the pty in the
        // application's place.
        bool heldByAHelper = false;
        bool terminal;
    };
    const std::vector<HolderCase> cases{
        {"it holds the shell's pty", std::vector<int>{1, 3}, false, true},
        {"a kernel that does not tell which pty", std::vector<int>{-1}, false, true},
        {"a helper of its own holds it and started the shell", std::vector<int>{3}, true, true},
        {"it holds another pty", std::vector<int>{4}, false, false},
        {"it holds none", std::vector<int>{}, false, false},
        {"its descriptors cannot be read", std::nullopt, false, false},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        table.processes.clear();
        add(kTermPid, 1, "myterm2");
        // The holder is also the parent of the shell below, so the pty and the session meet in one
        // process, be it the terminal itself or its helper 150.
        const pid_t holder = c.heldByAHelper ? 150 : kTermPid;
        if (c.heldByAHelper)
            add(holder, kTermPid, "agent");
        table.processes[holder].ptyMasters = c.masters;
        shell(200, holder);
        // The sleeping job is present in every case, so a missing job in the second check below
        // comes from the verdict on the terminal and not from an idle session.
        member(300, 200, 200, "sleep");
        EXPECT_EQ(TerminalJobs::isTerminal(unknownProgram(), TerminalJobs::Processes(table)), c.terminal);
        // runningJob has to reach the same verdict by itself: 300 if the program proves to be a
        // terminal, otherwise nothing, though the same job is there.
        EXPECT_EQ(jobPid(TerminalJobs::runningJob(unknownProgram())), c.terminal ? std::optional<pid_t>(300) : std::nullopt);
    }
}

// A reading kept between looks is brought up to date by what changed and by what a look asks for:
// a job started since, a job that left the session, a session whose parent ended and whose new
// parent is the terminal. The machine's other processes are listed and never read again.
TEST_F(TerminalJobsTest, AReadingKeptUpToDateReadsWhatChangedAndWhatALookAsksFor)
{
    add(kTermPid, 1, "xterm");
    shell(200, kTermPid);
    add(350, 1, "launcher");
    // A program that would count as a job at once if it were the terminal's, but its parent is the
    // launcher 350. It stays out until that parent ends.
    shell(400, 350, {QStringLiteral("htop")}, kPts4);
    table.processes[400].startTime = 5;
    // A hundred unrelated processes, 1000 to 1099. Their pids lie above all others in this test,
    // so one comparison picks out needless reads.
    for (pid_t pid = 1000; pid < 1100; ++pid)
        add(pid, 1, "sleep");
    const AppInfo terminal = knownTerminalProgram();
    TerminalJobs::Processes processes(table);
    // The first look has to learn about every process; the records it leaves in `processes` are
    // what the later updates build on.
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes));
    const auto readsOfOthers = [&] {
        const auto read = table.reads().pids();
        return std::count_if(read.begin(), read.end(), [](pid_t pid) { return pid >= 1000; });
    };

    // Drops the reads of the first look, so that the counts below cover only what comes after it.
    table.forgetReads();
    processes.update();
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes));
    EXPECT_EQ(table.reads().walks, 1) << "one listing";
    // The launcher and its program are listed but not read, as neither has changed nor belongs to
    // the terminal.
    EXPECT_EQ(table.reads().pids(), (std::set<pid_t>{kTermPid, 200})) << "and the terminal's own processes";

    member(300, 200, 200, "sleep");
    table.processes[300].startTime = 15;
    processes.update();
    EXPECT_EQ(jobPid(TerminalJobs::jobOf(terminal, processes)), 300) << "a job started since";

    // The pid stays in the listing, so the listing alone shows no change; only reading the record
    // again reveals the new session.
    table.processes[300].session = 300;
    processes.update();
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes)) << "read again as a member, it has left the session";

    // Process 400 is neither new nor one of the terminal's so far. The only sign in the listing is
    // that its parent is gone, and that has to cause the new look at its parent.
    table.end(350);
    table.processes[400].ppid = kTermPid;
    processes.update();
    EXPECT_EQ(jobPid(TerminalJobs::jobOf(terminal, processes)), 400) << "adopted by the terminal when its parent ended";
    // Covers the four updates since forgetReads, not just the last one.
    EXPECT_EQ(readsOfOthers(), 0);
}

// What a search outside the sessions saw without the terminals stands: a later search reads the
// processes read since alone, until the terminal is opened (its owner then forgets what it saw) or
// the terminals change.
TEST_F(TerminalJobsTest, ASearchOutsideTheSessionsReadsOnlyTheProcessesItHasNotSeenWithoutTheTerminal)
{
    add(kTermPid, 1, "xterm");
    add(kTermSecondWindowPid, 1, "xterm");
    shell(200, kTermPid);
    // Fifty processes, 1000 to 1049, that hold no pty at all, so the search outside the sessions
    // has to look at each and finds nothing.
    for (pid_t pid = 1000; pid < 1050; ++pid)
        outside(pid, {});
    const AppInfo terminal = knownTerminalProgram({kTermSecondWindowPid});
    TerminalJobs::Processes processes(table);
    // Lives outside the call and is handed to each look, which is how one look knows what an
    // earlier one has ruled out.
    TerminalJobs::OutsideSearch search;
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes, &search));
    // Exactly the fifty outsiders; the two terminal processes and the shell are not among them.
    EXPECT_EQ(search.without.size(), 50u);
    // The reads of outsiders since the last forgetReads. They add up over several looks until that
    // is called again.
    const auto outsideRead = [&] {
        std::set<pid_t> read;
        for (const pid_t pid : table.reads().pids())
            if (pid >= 1000)
                read.insert(pid);
        return read;
    };

    table.forgetReads();
    processes.update();
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes, &search));
    EXPECT_EQ(outsideRead(), std::set<pid_t>{});

    // Two newcomers, of which only 1101 holds the terminal. Both have to be read, while the fifty
    // seen earlier are passed over.
    outside(1100, {});
    outside(1101, {3});
    processes.update();
    EXPECT_EQ(jobPid(TerminalJobs::jobOf(terminal, processes, &search)), 1101);
    EXPECT_EQ(outsideRead(), (std::set<pid_t>{1100, 1101}));

    table.end(1101);
    // Process 1000 was already noted as being without the terminal, so this change goes unseen
    // until the notes are dropped.
    table.processes[1000].ptySlaves = std::vector<int>{3};
    processes.update();
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes, &search)) << "seen without it, it could only have opened it";
    // The duty of whoever owns the search: after the terminal has been opened the notes no longer
    // hold and must be dropped, or a new holder such as 1000 is missed.
    search.forget();
    EXPECT_EQ(jobPid(TerminalJobs::jobOf(terminal, processes, &search)), 1000) << "once it was opened, read again";

    table.forgetReads();
    table.end(1000);
    // A shell in the second window brings /dev/pts/4 into the set of terminals. What was noted as
    // being without /dev/pts/3 says nothing about the new one.
    shell(210, kTermSecondWindowPid, {QStringLiteral("zsh")}, kPts4);
    processes.update();
    EXPECT_FALSE(TerminalJobs::jobOf(terminal, processes, &search));
    // Of the first fifty 49 are left, since 1000 has ended, and 1100 makes it 50; 1101 ended
    // earlier.
    EXPECT_EQ(outsideRead().size(), 50u) << "a terminal more: every process is read again";
}

// Decides from the words alone whether a shell takes its commands from the terminal. The hard part
// is telling an option's value from a script's name, so the options that take a value are tried
// with and without a word after it.
TEST(TerminalShellCommandLine, AShellReadsFromItsTerminalUnlessGivenAScriptOrACommandString)
{
    const auto reads = [](std::initializer_list<const char*> words) {
        QStringList arguments;
        for (const char* word : words)
            arguments << QString::fromLatin1(word);
        return TerminalJobs::readsCommandsFromTerminal(arguments);
    };
    EXPECT_TRUE(reads({"bash"}));
    EXPECT_TRUE(reads({"-zsh"}));
    EXPECT_TRUE(reads({"/bin/bash", "--posix", "--login"}));
    EXPECT_TRUE(reads({"sh", "-i"}));
    // "vi" is the value of -o and not a script. With one more word, as in "-o vi script" below,
    // that word is the script.
    EXPECT_TRUE(reads({"bash", "-o", "vi"}));
    EXPECT_TRUE(reads({"bash", "+O", "histappend", "-l"}));
    EXPECT_TRUE(reads({"bash", "--init-file", "/tmp/rc"}));
    // The string given to -C runs at the start and the shell then goes on to its prompt, unlike
    // the one given to -c or --command.
    EXPECT_TRUE(reads({"fish", "-C", "set x 1"}));
    EXPECT_TRUE(reads({"fish", "--init-command=set x 1"}));
    EXPECT_TRUE(reads({"bash", "-s", "one", "two"})) << "commands from standard input, the terminal";
    EXPECT_FALSE(reads({"bash", "install.sh"}));
    EXPECT_FALSE(reads({"sh", "-c", "read x"}));
    // Short options may be joined, so the c has to be found inside "-lc" too.
    EXPECT_FALSE(reads({"bash", "-lc", "make"}));
    // Asking for an interactive shell does not outweigh a command string.
    EXPECT_FALSE(reads({"bash", "-i", "-c", "make"}));
    EXPECT_FALSE(reads({"bash", "-o", "vi", "script"}));
    // After "--" options end, so the next word is a script even though it begins with a dash.
    EXPECT_FALSE(reads({"bash", "--", "-script-"}));
    EXPECT_FALSE(reads({"fish", "--command", "ls"}));
    EXPECT_FALSE(reads({"fish", "--command=ls"}));
    // An empty list is also what an unreadable command line gives. The answer no makes such a
    // shell count as a job, as the case for it above expects.
    EXPECT_FALSE(reads({})) << "nothing to go by";
}
