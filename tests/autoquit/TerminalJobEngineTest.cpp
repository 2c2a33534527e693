// A terminal that runs a job is never quit by the engine's own decision, whatever would quit it; the
// popover and the history say why. A terminal at its prompt is quit as any application.
#include "AutoQuitEngineTestSupport.h"

#include "support/FakeProcessTable.h"

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kBusyTerminal = QStringLiteral("org.example.BusyTerm");
const QString kPromptTerminal = QStringLiteral("org.example.PromptTerm");
constexpr pid_t kBusyTerminalPid = 10;
constexpr pid_t kPromptTerminalPid = 11;
constexpr pid_t kTerminalJobPid = 300;

struct WhatWouldQuitIt {
    const char* name;
    std::function<void(AutoQuitEngineFixture&)> setup;
};

void PrintTo(const WhatWouldQuitIt& c, std::ostream* os) { *os << c.name; }

class TerminalJobEngineTest : public AutoQuitEngineFixture, public ::testing::WithParamInterface<WhatWouldQuitIt> {
public:
    void addTerminal(pid_t pid, const QString& id, const QString& name)
    {
        addApp(pid, id, {.name = name, .executableURL = QStringLiteral("/usr/bin/xterm")});
        table.processes[pid] = {.ppid = 1, .startTime = FakeWorkspace::defaultStartTime(pid), .comm = QStringLiteral("xterm")};
        table.processes[pid + 200] = {.ppid = pid, .comm = QStringLiteral("bash")};
    }

    FakeProcessTable table;
};

} // namespace

TEST_P(TerminalJobEngineTest, ATerminalIsKeptWhileItRunsAJobAndQuitATimeoutAfterTheJobEnded)
{
    addTerminal(kBusyTerminalPid, kBusyTerminal, QStringLiteral("Busy"));
    addTerminal(kPromptTerminalPid, kPromptTerminal, QStringLiteral("Prompt"));
    table.processes[kTerminalJobPid] = {.ppid = kBusyTerminalPid + 200, .comm = QStringLiteral("sleep")};
    GetParam().setup(*this);
    engine->start(attention);
    scheduler.runPending();

    wait(901);
    EXPECT_TRUE(wasAskedToQuit(kPromptTerminalPid)) << "at its prompt it is quit as any application";
    EXPECT_FALSE(wasAskedToQuit(kBusyTerminalPid));
    EXPECT_EQ(engine->protectionReasons->count(kBusyTerminal) ? engine->protectionReasons->at(kBusyTerminal) : ProtectionReasonSet{},
              ProtectionReasonSet{ProtectionReason::terminalJob});
    const auto kept = eventsFor(kBusyTerminal, Event::ReasonCode::smartGuardProtection);
    ASSERT_EQ(kept.size(), 1u) << "said once while the job runs";
    EXPECT_EQ(kept.front().message, QStringLiteral("Did not close Busy because it is running a job"));
    EXPECT_EQ(kept.front().details, QStringLiteral("Closing the terminal would end the job running in it."));

    // Nothing tells when a job ends: out of sight, the terminal is looked at again at its own pace,
    // and its idle clock starts then.
    table.processes.erase(kTerminalJobPid);
    wait(AutoQuitEngine::terminalJobRecheckInterval + 0.1);
    EXPECT_TRUE(engine->protectedBundleIds->empty());
    EXPECT_TRUE(hasClock(kBusyTerminal));
    wait(901);
    EXPECT_TRUE(wasAskedToQuit(kBusyTerminalPid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalJobEngineTest,
    ::testing::Values(
        WhatWouldQuitIt{"TheTimeout", [](AutoQuitEngineFixture&) {}},
        WhatWouldQuitIt{"ARulesShorterTimeout", [](AutoQuitEngineFixture& f) {
                            f.setRule(kBusyTerminal, [](AppConfig& c) { c.customTimeout = 60; });
                        }},
        WhatWouldQuitIt{"TheBlacklistUnderKeepRunning", [](AutoQuitEngineFixture& f) {
                            f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                            f.settings->blacklist = {kBusyTerminal, kPromptTerminal};
                        }},
        WhatWouldQuitIt{"MemoryPressure", [](AutoQuitEngineFixture& f) {
                            f.settings->enableMemoryPressureBoost = true;
                            f.pressure->sample = MemoryPressureSnapshot{99.0, 0};
                        }},
        WhatWouldQuitIt{"AGuardThatSeesNothing", [](AutoQuitEngineFixture& f) {
                            f.setRule(kBusyTerminal, [](AppConfig& c) { c.enableDownloadGuard = true; });
                        }}),
    [](const ::testing::TestParamInfo<WhatWouldQuitIt>& info) { return std::string(info.param.name); });
