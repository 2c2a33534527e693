#include "support/TestEnvironment.h"

#include "platform/UserDefaults.h"
#include "tests/TestBusConfiguration.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

namespace {

std::unique_ptr<QTemporaryDir>& caseDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

std::unique_ptr<QProcess>& busDaemon()
{
    static std::unique_ptr<QProcess> daemon;
    return daemon;
}

// Fresh folders per test case, and no shared defaults instance carried over between cases.
class IsolatedHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        caseDir() = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(caseDir()->path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(caseDir()->path() + QStringLiteral("/data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(caseDir()->path() + QStringLiteral("/cache")));
        UserDefaults::resetSharedInstances();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        UserDefaults::resetSharedInstances();
        caseDir().reset();
    }
};

} // namespace

void installIsolatedHome() { ::testing::UnitTest::GetInstance()->listeners().Append(new IsolatedHomeListener); }

void isolateFromTheSession()
{
    // Never reach the user's own session bus, nor the machine's system bus, from a test; tests that
    // want a system service play it on their private session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-system-bus");
    // Nor the user's own sound server; tests that need one start their own.
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvo-test-pulse");
    // Texts in assertions are English whatever the machine's language is.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
}

int exitStatus(int runResult)
{
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (runResult == 0 && run.failed_test_count() == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return kSkippedStatus;
    return runResult;
}

void stopPrivateSessionBus()
{
    if (auto& daemon = busDaemon()) {
        daemon->kill();
        daemon->waitForFinished(2000);
        daemon.reset();
    }
}

QString configHome() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
QString cacheHome() { return qEnvironmentVariable("XDG_CACHE_HOME"); }

QStringList privateSessionBusArguments()
{
    return {QStringLiteral("--config-file=" ORVO_TEST_BUS_CONFIGURATION), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
}

bool startPrivateSessionBus()
{
    if (busDaemon())
        return true;
    auto daemon = std::make_unique<QProcess>();
    daemon->start(QStringLiteral("dbus-daemon"), privateSessionBusArguments());
    if (!daemon->waitForStarted(5000))
        return false;
    QByteArray address;
    while (!address.contains('\n') && daemon->waitForReadyRead(5000))
        address += daemon->readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    busDaemon() = std::move(daemon);
    return true;
}

} // namespace orvo::test

