// Rewrites the stored settings as fast as it can until it is killed: the crash-safety test starts
// it, kills it at a random moment and checks what it left on disk.
//
// Usage: orvo_settings_writer <cycle>. Each document carries its generation in quitTimeout and holds
// (generation % cycle) rules, each with the generation as its timeout, so consecutive documents
// differ in size and a reader can tell whether a document is whole.
//
// orvo_settings_writer --fork-per-line <cycle> starts one such writer for each line read on its
// standard input, as a child forked from this started process: a sanitized program's start costs
// far more than the writes the test kills. For each it prints "started <pid>", the child then
// prints "written" as the single writer does, and once the child has ended this one prints
// "ended <wait status>". It ends at the end of its input.

#include "platform/Paths.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;

namespace {
// A writer that nobody killed stops by itself rather than linger.
constexpr double kRunLimitSeconds = 30;
} // namespace

// Rewrites the stored settings until killed (or for kRunLimitSeconds).
int writeUntilKilled(int cycle)
{
    const QString path = paths::userDefaultsDirectory() + QLatin1Char('/') + QString::fromLatin1(UserDefaults::kStandardDomain)
        + QStringLiteral(".json");
    UserDefaults defaults(path);

    std::unique_ptr<UserSettings> settings;
    if (auto stored = defaults.data(QString::fromLatin1(UserSettings::kUserDefaultsKey)))
        settings = UserSettings::decoded(*stored);
    if (!settings)
        settings = std::make_unique<UserSettings>();

    auto generation = std::int64_t(settings->quitTimeout.get());
    const double stopAt = Scheduler::main().now() + kRunLimitSeconds;
    bool announced = false;
    while (Scheduler::main().now() < stopAt) {
        ++generation;
        settings->quitTimeout = double(generation);
        std::map<QString, AppConfig> configs;
        for (int i = 0; i < generation % cycle; ++i) {
            const QString key = QStringLiteral("com.example.app%1").arg(i);
            AppConfig config(key, QStringLiteral("Example %1").arg(i));
            config.customTimeout = double(generation);
            configs.emplace(key, std::move(config));
        }
        settings->appConfigs = std::move(configs);
        defaults.setData(QString::fromLatin1(UserSettings::kUserDefaultsKey), settings->encoded());
        if (!announced) {
            std::fputs("written\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
    }
    return 0;
}

// One forked writer per input line; see the top of the file.
int forkPerLine(int cycle)
{
    const pid_t server = ::getpid();
    // A child killed before its go-ahead leaves no reader on its pipe.
    ::signal(SIGPIPE, SIG_IGN);
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c != '\n')
            continue;
        // The child waits until its pid is out, so "started" always comes before its "written".
        int go[2];
        if (::pipe(go) != 0)
            return 1;
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != server)
                ::_exit(1);
            ::close(go[1]);
            char byte;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(1);
            ::close(go[0]);
            // No exit handlers: the child shares them with this process.
            ::_exit(writeUntilKilled(cycle));
        }
        ::close(go[0]);
        std::printf("started %d\n", int(child));
        std::fflush(stdout);
        // The test may kill the child before it has read this; the wait status then tells.
        [[maybe_unused]] const auto released = ::write(go[1], "g", 1);
        ::close(go[1]);
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited != child)
            return 1;
        std::printf("ended %d\n", status);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool forking = arguments.size() > 1 && arguments.at(1) == QStringLiteral("--fork-per-line");
    if (forking)
        arguments.removeAt(1);
    const int cycle = arguments.size() > 1 ? arguments.at(1).toInt() : 0;
    if (cycle <= 0) {
        std::fputs("usage: orvo_settings_writer [--fork-per-line] <cycle>\n", stderr);
        return 2;
    }
    return forking ? forkPerLine(cycle) : writeUntilKilled(cycle);
}
