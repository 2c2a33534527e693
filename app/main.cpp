// Orvo without its interface (the menu-bar shell comes later): loads the settings, lists the
// running applications and quits those left idle past their timeout.
#include "appcore/AppState.h"
#include "demo/DemoModeManager.h"
#include "appcore/TerminationSignals.h"
#include "appcore/URLCommandHandler.h"
#include "appcore/UpdaterManager.h"
#include "demo/DemoURLCommands.h"
#include "platform/freedesktop/OrvoSessionBus.h"
#include "platform/AtomicFile.h"
#include "platform/DesktopWorkspace.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum class LockResult { held, heldElsewhere, failed };

// Two instances would race each other to quit the same applications. On failure, `failure` says
// what went wrong, so an unusable data folder is not mistaken for a running instance.
LockResult holdInstanceLock(QString* failure)
{
    const QString folder = orvo::paths::dataHome() + QStringLiteral("/Orvo");
    const auto describe = [&](const QString& what, const QString& path) {
        *failure = what + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return LockResult::failed;
    };
    if (!orvo::makePrivateDirectory(folder))
        return describe(QStringLiteral("cannot create the data folder"), folder);
    const QString path = folder + QStringLiteral("/orvo.lock");
    QString openError;
    const int fd = orvo::openPrivateFile(path, O_RDWR | O_CREAT, 0600, &openError);
    if (fd < 0) {
        *failure = QStringLiteral("cannot use the lock file: ") + openError;
        return LockResult::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::held; // until the process ends
    if (errno == EWOULDBLOCK)
        return LockResult::heldElsewhere;
    return describe(QStringLiteral("cannot lock"), path);
}

} // namespace

int main(int argc, char** argv)
{
    // Orvo watches a desktop; with none there is nothing to do.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Orvo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session.\n",
                   stderr);
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvo"));

    // `orvo orvo://...`: the running instance gets the URL; without one, it runs after start-up.
    QString openedURL;
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        if (argument.startsWith(QLatin1String("orvo:"), Qt::CaseInsensitive))
            openedURL = argument;
    if (!openedURL.isEmpty() && orvo::sessionbus::forwardUrlToRunningInstance(openedURL))
        return 0;

    QString failure;
    switch (holdInstanceLock(&failure)) {
    case LockResult::held:
        break;
    case LockResult::heldElsewhere:
        std::fputs("Orvo is already running.\n", stderr);
        return 1;
    case LockResult::failed:
        std::fprintf(stderr, "Orvo cannot start: %s\n", qUtf8Printable(failure));
        return 1;
    }

    const auto signals = orvo::TerminationSignals::install([](int) { QCoreApplication::exit(0); }, &failure);
    if (!signals) {
        std::fprintf(stderr, "Orvo: cannot set up signal handling: %s\n", qUtf8Printable(failure));
        return 1;
    }

    // An X display that cannot be reached ends an X client, as it always has.
    auto& workspace = orvo::Workspace::shared();
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && dynamic_cast<orvo::NullWorkspace*>(&workspace)) {
        std::fprintf(stderr, "Orvo: cannot open the X display %s.\n", qUtf8Printable(qEnvironmentVariable("DISPLAY")));
        return 1;
    }
    // The display ended (the session is over, or the server died): save and go, like any X client.
    const auto lostDisplay = workspace.connectionLost.subscribe([] {
        std::fputs("Orvo: the connection to the X server was lost; exiting.\n", stderr);
        // Queued: the loss may be noticed before the event loop runs, when exit() would do nothing.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });

    auto& state = orvo::AppState::shared();
    state.createServices(orvo::UserDefaults::standard());
    orvo::DemoURLCommands::install(state);
    orvo::DemoModeManager::driveListing(*state.processMonitor);
    const auto settings = state.settings.get();
    std::fprintf(stdout,
                 "Orvo is running without its interface (the menu bar is not built yet).\n"
                 "Idle applications are quit after %.0f s unless a rule, a scene or the whitelist keeps them. "
                 "Stop with Ctrl+C.\n",
                 settings ? settings->quitTimeout.get() : 0.0);
    std::fflush(stdout);
    state.startBackgroundServices();
    orvo::UpdaterManager::shared().start();
    // Scenes move to the store the Focus filter shares once launched, then follow its state.
    QMetaObject::invokeMethod(
        &app, [&state] { state.sceneManager->connectToAppGroup(); }, Qt::QueuedConnection);
    if (!openedURL.isEmpty())
        QMetaObject::invokeMethod(
            &app, [&state, openedURL] { state.urlCommandHandler->handleGetURLEvent(openedURL); }, Qt::QueuedConnection);

    const int status = app.exec();
    state.flushForTermination();
    return status;
}
