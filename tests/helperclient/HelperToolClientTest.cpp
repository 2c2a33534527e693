/*
 * Checks the helper client's error texts and its waiting rules without a real helper, on virtual
 * time. Constructing the fake client is enough for HelperToolClient::shared() to answer with it,
 * so the tests set up the scheduler and the fake first and then call through the shared object. A
 * call runs as a coroutine that stores how it ended, while the test moves the clock; a call whose
 * answer does not come ends with a time-out error. The limit is 2 s, and longer in proportion for
 * scans and for terminate calls with lists.
 */
#include "Shared/PrivilegedHelperBoundary.h"
#include "helperclient/HelperToolClient.h"
#include "platform/StringTables.h"
#include "support/FakeHelperToolClient.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::FakeHelperToolClient;

// Runs a call on virtual time and answers the text of the error it threw, or nothing.
template <typename T>
std::optional<QString> errorOf(test::ManualScheduler& scheduler, QCoro::Task<T> call, double seconds = 5)
{
    // The outer optional says whether the call ended, the inner one whether it failed: empty
    // outside is still waiting, empty inside is success.
    auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
    // Task and outcome are parameters because the closure is gone after this statement while the
    // coroutine may still be suspended.
    [](QCoro::Task<T> task, std::shared_ptr<std::optional<std::optional<QString>>> into) -> QCoro::Task<void> {
        try {
            co_await task;
            *into = std::optional<QString>();
        } catch (const std::exception& error) {
            *into = std::optional<QString>(QString::fromUtf8(error.what()));
        }
    }(std::move(call), outcome);
    // The default of 5 s exceeds the 2 s limit, so a single call ends one way or the other.
    scheduler.advance(seconds);
    EXPECT_TRUE(outcome->has_value()) << "the call did not end";
    return outcome->value_or(std::nullopt);
}

TEST(HelperToolClientTest, ErrorDescriptions)
{
    // The interface's texts, in its language, and the log's in English.
    EXPECT_EQ(HelperToolError::notInstalled().localizedDescription(), QStringLiteral("The helper tool is not installed"));
    EXPECT_EQ(HelperToolError::connectionFailed().localizedDescription(), QStringLiteral("Cannot connect to the helper tool"));
    EXPECT_EQ(HelperToolError::authorizationFailed().localizedDescription(), QStringLiteral("Authorization failed"));
    EXPECT_EQ(HelperToolError::timeout().localizedDescription(), QStringLiteral("The helper tool did not respond in time"));
    EXPECT_EQ(HelperToolError::busy().localizedDescription(), QStringLiteral("The helper tool is busy"));
    // This text has an entry in the string tables, so the reason is translated inside the
    // sentence; the next one has none and passes through.
    EXPECT_EQ(HelperToolError::operationFailed(QStringLiteral("安装失败")).localizedDescription(),
              QStringLiteral("Operation failed: installation failed"));
    EXPECT_EQ(HelperToolError::operationFailed(QStringLiteral("No such process")).localizedDescription(),
              QStringLiteral("Operation failed: No such process"))
        << "the helper's own text stays as it came";
    // The user sees the program's name, while the log below keeps the full path.
    EXPECT_EQ(HelperToolError::authorizationProgramMissing(QStringLiteral("/usr/bin/pkexec")).localizedDescription(),
              QStringLiteral("Cannot ask for an administrator's password: pkexec is not installed (it comes with polkit)."));
    EXPECT_EQ(HelperToolError::authorizationProgramUnusable(QStringLiteral("/usr/bin/pkexec")).localizedDescription(),
              QStringLiteral("Cannot ask for an administrator's password: pkexec could not be started."));
    // The detailed variants keep the general reason, so code that goes by reason() treats them as
    // a failed authorization.
    EXPECT_EQ(HelperToolError::authorizationProgramMissing(QStringLiteral("/usr/bin/pkexec")).reason(),
              HelperToolError::Reason::authorizationFailed);

    StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("AppLanguageDidChange"));
    EXPECT_EQ(HelperToolError::operationFailed(QStringLiteral("修复失败")).localizedDescription(),
              QStringLiteral("Vorgang fehlgeschlagen: Reparatur fehlgeschlagen"));
    EXPECT_EQ(HelperToolError::notInstalled().logDescription(), QStringLiteral("Helper Tool not installed"));
    // The override is static state; left on German, it would change the texts that later tests in
    // this process compare.
    StringTables::setOverrideLanguage(std::nullopt, QStringLiteral("AppLanguageDidChange"));

    EXPECT_EQ(HelperToolError::connectionFailed().logDescription(), QStringLiteral("Cannot connect to the Helper Tool"));
    EXPECT_EQ(HelperToolError::authorizationFailed().logDescription(), QStringLiteral("Authorization failed"));
    EXPECT_EQ(HelperToolError::authorizationProgramMissing(QStringLiteral("/usr/bin/pkexec")).logDescription(),
              QStringLiteral("Authorization failed: /usr/bin/pkexec is not installed"));
    EXPECT_EQ(HelperToolError::operationFailed(QStringLiteral("x")).logDescription(), QStringLiteral("Operation failed: x"));
    EXPECT_STREQ(HelperToolError::timeout().what(), "Helper Tool did not respond in time");
}

TEST(HelperToolClientTest, BuiltInClientReportsAMissingHelper)
{
    const PrivilegedHelperBoundary boundary(DistributionIdentity::forChannel(DistributionChannel::direct));
    if (QFileInfo::exists(QString::fromStdString(boundary.launchDaemonPlistPath())))
        GTEST_SKIP() << "a helper is installed on this machine";
    test::ManualScheduler scheduler;
    auto& client = HelperToolClient::shared();
    EXPECT_FALSE(client.isInstalled());
    // No fake exists in this test, so shared() is the built-in client and reports the missing
    // helper as an error rather than waiting.
    EXPECT_EQ(errorOf(scheduler, client.forceTerminate(4242, 1)), QStringLiteral("Helper Tool not installed"));
    EXPECT_EQ(errorOf(scheduler, client.getArguments(4242)), QStringLiteral("Helper Tool not installed"));
}

TEST(HelperToolClientTest, RepliesAndTimeOut)
{
    test::ManualScheduler scheduler;
    FakeHelperToolClient fake;
    auto& client = HelperToolClient::shared();

    EXPECT_EQ(errorOf(scheduler, client.forceTerminate(10, 99)), std::nullopt);
    ASSERT_EQ(fake.terminateCalls.size(), 1u);
    EXPECT_EQ(fake.terminateCalls[0].startTime, 99u);

    // The helper answers, but with false: the client makes an error of it. A remote error, next,
    // passes with its own text and without the prefix.
    fake.terminateDefault = {FakeHelperToolClient::Mode::custom, nullptr, [](pid_t, auto) { return false; }};
    EXPECT_EQ(errorOf(scheduler, client.forceTerminate(10)), QStringLiteral("Operation failed: the process could not be ended"));

    fake.terminateDefault = FakeHelperToolClient::failing(HelperRemoteError(QStringLiteral("d"), 3, QStringLiteral("No such process")));
    EXPECT_EQ(errorOf(scheduler, client.forceTerminate(10)), QStringLiteral("No such process"));

    fake.terminateDefault = FakeHelperToolClient::hanging();
    // 1.9 + 0.2 = 2.1 s passes the limit of 2 s.
    EXPECT_EQ(errorOf(scheduler, client.forceTerminate(10), 1.9 + 0.2), QStringLiteral("Helper Tool did not respond in time"));

    // An entry for one pid goes before the default, so pid 11 is answered and pid 12 hangs.
    fake.argumentsByPid[11] = {QStringLiteral("/bin/app"), QStringLiteral("--flag")};
    fake.argumentsDefault = FakeHelperToolClient::hanging();
    EXPECT_EQ(errorOf(scheduler, client.getArguments(11)), std::nullopt);
    EXPECT_EQ(errorOf(scheduler, client.getArguments(12)), QStringLiteral("Helper Tool did not respond in time"));
}

TEST(HelperToolClientTest, NoAnswerBeforeTwoSeconds)
{
    test::ManualScheduler scheduler;
    FakeHelperToolClient fake;
    fake.terminateDefault = FakeHelperToolClient::hanging();
    auto ended = std::make_shared<bool>(false);
    // The flag turns true only for the time-out reason, so a call that ended early, or with
    // another error, leaves it false and fails the last check.
    [](std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        try {
            co_await HelperToolClient::shared().forceTerminate(5);
        } catch (const HelperToolError& error) {
            *flag = error.reason() == HelperToolError::Reason::timeout;
        }
    }(ended);
    scheduler.advance(1.99);
    EXPECT_FALSE(*ended);
    scheduler.advance(0.01);
    EXPECT_TRUE(*ended);
}

// The scan and the terminate calls make the helper touch a process each: a busy machine gets the
// time its work needs, and a helper that never answers still ends the call.
TEST(HelperToolClientTest, ScanAndTerminateWaitInProportionToTheirWork)
{
    test::ManualScheduler scheduler;
    FakeHelperToolClient fake;
    auto& client = HelperToolClient::shared();
    fake.processCount = 4000;
    // 2 s plus 5 ms for each process: 2 + 20 = 22 s.
    const double scanLimit = 2 + 4000 * 0.005;
    EXPECT_DOUBLE_EQ(HelperToolClient::replyTimeout(4000), scanLimit);

    // When the call ends, in seconds after it began; -1 when it is still waiting at `until`.
    const auto endOf = [&](auto task, double until) -> double {
        const double start = scheduler.now();
        auto ended = std::make_shared<std::optional<double>>();
        [](auto call, std::shared_ptr<std::optional<double>> at, test::ManualScheduler* clock) -> QCoro::Task<void> {
            try {
                co_await std::move(call);
            } catch (const HelperToolError& error) {
                // Another error leaves `ended` empty, which endOf reports as -1 and the comparison
                // rejects.
                if (error.reason() != HelperToolError::Reason::timeout)
                    throw;
            }
            *at = clock->now();
        }(std::move(task), ended, &scheduler);
        // The steps are coarse, but the end is noted inside the coroutine at the timer's own
        // moment: a limit of 2.005 s is measured as 2.005, not as 2.5.
        while (!*ended && scheduler.now() - start < until)
            scheduler.advance(0.5);
        return *ended ? **ended - start : -1;
    };

    // A scan of a large machine that takes 15 s is answered; one that never is ends at its limit.
    fake.onScan = [&](auto reply) { scheduler.after(15, [reply] { reply(std::vector<MaintenanceProcess>{}, nullptr); }); };
    // 15 s is past the basic 2 s limit but below 22 s, so the answer still counts.
    EXPECT_NEAR(endOf(client.scanSystemProcesses(), 60), 15.0, 1e-9);
    fake.onScan = [](auto) {};
    EXPECT_NEAR(endOf(client.scanSystemProcesses(), 60), scanLimit, 1e-9);

    // A terminate of 3000 processes or groups: 2 s and 5 ms for each.
    std::vector<MaintenanceProcess> processes(3000);
    std::vector<std::int32_t> groups(3000, 7);
    fake.onTerminateProcesses = [&](const auto&, auto reply) { scheduler.after(10, [reply] { reply(std::int64_t(3000), nullptr); }); };
    fake.onTerminateGroups = [&](const auto&, auto reply) { scheduler.after(10, [reply] { reply(std::int64_t(3000), nullptr); }); };
    EXPECT_NEAR(endOf(client.terminateProcesses(processes), 60), 10.0, 1e-9);
    EXPECT_NEAR(endOf(client.terminateProcessGroups(groups), 60), 10.0, 1e-9);
    fake.onTerminateProcesses = [](const auto&, auto) {};
    fake.onTerminateGroups = [](const auto&, auto) {};
    // 2 + 3000 * 0.005 = 17 s; the 10 s answers above came before it.
    EXPECT_NEAR(endOf(client.terminateProcesses(processes), 60), 17.0, 1e-9);
    EXPECT_NEAR(endOf(client.terminateProcessGroups(groups), 60), 17.0, 1e-9);
    // One process: 2 s and its share.
    EXPECT_NEAR(endOf(client.terminateProcesses(std::vector<MaintenanceProcess>(1)), 60), 2.005, 1e-9);
}

} // namespace
} // namespace orvo
