// Orvo without its interface (the menu-bar shell comes later): loads the settings, lists the
// running applications and quits those left idle past their timeout.
#include "appcore/AppState.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// Two instances would race each other to quit the same applications.
bool holdInstanceLock()
{
    const QString folder = orvo::paths::dataHome() + QStringLiteral("/Orvo");
    if (!orvo::makePrivateDirectory(folder))
        return false;
    const QByteArray path = (folder + QStringLiteral("/orvo.lock")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0; // held until the process ends
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvo"));

    if (!holdInstanceLock()) {
        std::fputs("Orvo is already running.\n", stderr);
        return 1;
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "Orvo: cannot set up signal handling: %s\n", std::strerror(errno));
        return 1;
    }
    QSocketNotifier terminationNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    auto& state = orvo::AppState::shared();
    state.createServices(orvo::UserDefaults::standard());
    const auto settings = state.settings.get();
    std::fprintf(stdout,
                 "Orvo is running without its interface (the menu bar is not built yet).\n"
                 "Idle applications are quit after %.0f s unless a rule, a scene or the whitelist keeps them. "
                 "Stop with Ctrl+C.\n",
                 settings ? settings->quitTimeout.get() : 0.0);
    std::fflush(stdout);
    state.startBackgroundServices();

    const int status = app.exec();
    state.flushForTermination();
    return status;
}
