// Which applications are terminals, and when a terminal runs a job that closing it would end.
#include "processes/TerminalJobs.h"

#include "support/FakeProcessTable.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeProcessTable;

namespace {

constexpr pid_t kTermPid = 100;
constexpr pid_t kTermSecondWindowPid = 101;

AppInfo terminalCandidate(std::optional<QString> entry, std::optional<QString> executable, std::set<std::int32_t> secondary = {})
{
    auto running = std::make_shared<RunningApplication>(RunningApplication::Facts{
        .processIdentifier = kTermPid, .bundleIdentifier = QStringLiteral("org.example.Term"), .bundleURL = std::move(entry),
        .executableURL = std::move(executable)});
    AppInfo app(running);
    app.secondaryPids = std::move(secondary);
    return app;
}

AppInfo knownTerminalProgram(std::set<std::int32_t> secondary = {})
{
    return terminalCandidate(std::nullopt, QStringLiteral("/usr/bin/xterm"), std::move(secondary));
}

class TerminalJobsTest : public ::testing::Test {
public:
    void add(pid_t pid, pid_t ppid, const char* comm, char state = 'S')
    {
        table.processes.insert_or_assign(pid, FakeProcessTable::Process{.ppid = ppid, .comm = QString::fromLatin1(comm), .state = state});
    }

protected:
    FakeProcessTable table;
};

} // namespace

TEST_F(TerminalJobsTest, ATerminalIsNamedByItsEntrysCategoryOrKnownByItsProgram)
{
    const QString folder = test::dataHome() + QStringLiteral("/terminal-entries/");
    test::writeFile(folder + QStringLiteral("term.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Term\nExec=term\nCategories=System;TerminalEmulator;\n");
    test::writeFile(folder + QStringLiteral("editor.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\nCategories=Utility;TextEditor;Terminal;\n");

    EXPECT_TRUE(TerminalJobs::isTerminal(terminalCandidate(folder + QStringLiteral("term.desktop"), QStringLiteral("/opt/term/bin/term"))));
    EXPECT_FALSE(TerminalJobs::isTerminal(terminalCandidate(folder + QStringLiteral("editor.desktop"), QStringLiteral("/usr/bin/editor"))))
        << "only the category TerminalEmulator names a terminal";
    EXPECT_TRUE(TerminalJobs::isTerminal(knownTerminalProgram())) << "a terminal without an entry, known by its program";
    EXPECT_TRUE(TerminalJobs::isTerminal(terminalCandidate(std::nullopt, QStringLiteral("/usr/libexec/gnome-terminal-server"))));
    EXPECT_FALSE(TerminalJobs::isTerminal(terminalCandidate(std::nullopt, QStringLiteral("/usr/bin/python3"))));
    EXPECT_FALSE(TerminalJobs::isTerminal(terminalCandidate(std::nullopt, std::nullopt)));
}

TEST_F(TerminalJobsTest, AJobIsAnyProcessOfTheTreeButTheShellsTheTerminalStarted)
{
    struct Case {
        const char* what;
        std::function<void(TerminalJobsTest&)> processes;
        std::optional<pid_t> job;
    };
    const std::vector<Case> cases{
        {"at its prompt", [](auto& t) { t.add(200, kTermPid, "bash"); }, std::nullopt},
        {"two shells at their prompts", [](auto& t) { t.add(200, kTermPid, "bash"); t.add(201, kTermPid, "zsh"); }, std::nullopt},
        {"a job in the background, sleeping",
         [](auto& t) { t.add(200, kTermPid, "bash"); t.add(300, 200, "sleep"); }, 300},
        {"a busy job in the foreground", [](auto& t) { t.add(200, kTermPid, "bash"); t.add(300, 200, "yes", 'R'); }, 300},
        {"a stopped job", [](auto& t) { t.add(200, kTermPid, "fish"); t.add(300, 200, "vim", 'T'); }, 300},
        {"a shell started from its shell is a job", [](auto& t) { t.add(200, kTermPid, "bash"); t.add(300, 200, "bash"); }, 300},
        {"a program the terminal runs in place of a shell", [](auto& t) { t.add(200, kTermPid, "htop"); }, 200},
        {"a job of the shell of another of its windows",
         [](auto& t) { t.add(200, kTermPid, "bash"); t.add(210, kTermSecondWindowPid, "sh"); t.add(310, 210, "make"); }, 310},
        {"a child that ended and was not yet reaped is no job",
         [](auto& t) { t.add(200, kTermPid, "bash"); t.add(300, 200, "sleep", 'Z'); }, std::nullopt},
        {"a process outside its tree is not its job", [](auto& t) { t.add(200, kTermPid, "bash"); t.add(300, 1, "sleep"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        table.processes.clear();
        add(kTermPid, 1, "xterm");
        add(kTermSecondWindowPid, 1, "xterm");
        c.processes(*this);
        const auto job = TerminalJobs::runningJob(knownTerminalProgram({kTermSecondWindowPid}));
        EXPECT_EQ(job ? std::optional<pid_t>(job->pid) : std::nullopt, c.job) << c.what;
    }
}

TEST_F(TerminalJobsTest, AnApplicationThatIsNoTerminalHasNoJobAndNoTableIsRead)
{
    add(kTermPid, 1, "python3");
    add(300, kTermPid, "sleep");
    table.forgetReads();
    EXPECT_FALSE(TerminalJobs::runningJob(terminalCandidate(std::nullopt, QStringLiteral("/usr/bin/python3"))).has_value());
    EXPECT_EQ(table.reads().walks, 0);
}
