#include "OrvoApp.h"

#include "AppDelegate.h"
#include "InterfaceModule.h"
#include "appcore/AppState.h"
#include "appcore/InstalledCopyHandOff.h"
#include "appcore/OrvoFocusFilter.h"
#include "appcore/ShellNotificationNames.h"
#include "appcore/TerminationSignals.h"
#include "platform/BuildInfo.h"
#include "platform/DesktopWorkspace.h"
#include "platform/LogFormat.h"
#include "platform/ResidentMemory.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "appcore/ShellWindowPresenting.h"
#include "appcore/TrayIconPresenting.h"
#include "appcore/URLCommandHandler.h"
#include "appcore/UpdaterManager.h"
#include "demo/DemoModeManager.h"
#include "demo/DemoURLCommands.h"
#include "helperclient/HelperToolInstaller.h"
#include "history/NotificationManager.h"
#include "history/TipsManager.h"
#include "onboarding/PermissionRescueMonitor.h"
#include "processes/ProcessMonitor.h"
#include "processes/RuleUpdateManager.h"
#include "portability/SettingsBackupManager.h"
#include "portability/SettingsMigrationSources.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"
#include "platform/freedesktop/DesktopDoNotDisturb.h"
#include "platform/freedesktop/OrvoSessionBus.h"
#include "settingswindow/SettingsTabTitle.h"
#include "menubar/MenuBarController.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/SystemTrayIcon.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11PanelWindow.h"
#include "platform/x11/X11ToolkitKeyboard.h"
#include "platform/GlobalKeyGrab.h"
#include "settings/UserSettings.h"
#include "settingswindow/ShownSettings.h"
#include "switcherpanel/SwitcherShell.h"
#include "windows/WindowManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QScopeGuard>
#include <QUrl>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

namespace orvo {

namespace {

// From the launch until the event loop has returned.
bool applicationRunning = false;
bool displayLossReported = false;

void reportDisplayLoss()
{
    if (!std::exchange(displayLossReported, true))
        std::fputs("Orvo: the connection to the X server was lost; exiting.\n", stderr);
}

// Whether the X server we were talking to is gone: Qt's own connection to it broke (Qt calls exit()
// then), or ours no longer answers. Never judged by connecting to the display's name again: once a
// server has died, another one may take its number at once.
bool displayConnectionLost()
{
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (xcb_connection_t* qtConnection = x11->connection(); qtConnection && xcb_connection_has_error(qtConnection))
            return true;
    const auto ours = X11Connection::existingForDisplay();
    return ours && !ours->answers();
}

// Destroyed first when the main thread calls exit(): objects with thread storage duration go
// before any function registered with atexit runs and before any static object is destroyed. An
// exit() while the application runs is not ours: Qt's X11 connection calls it from inside the event
// loop when the server goes away. What is pending is written while every object still lives, and
// the process ends at once, so that no static destructor tears down bus, display or sound-server
// connections under a live application object.
struct ExitWhileRunning {
    ExitWhileRunning() = default;
    ExitWhileRunning(const ExitWhileRunning&) = delete;
    ExitWhileRunning& operator=(const ExitWhileRunning&) = delete;
    ~ExitWhileRunning()
    {
        if (!applicationRunning)
            return;
        applicationRunning = false;
        AppState::shared().flushForTermination();
        if (displayConnectionLost())
            reportDisplayLoss();
        std::fflush(nullptr);
        ::_exit(1);
    }
};

void exitLoop(int status)
{
    // Queued: it may come before the event loop runs, when exit() would do nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

// The tray icon's theme icon: installed beside the program, else wherever the desktop's data
// folders hold it.
StatusNotifierItem::Appearance trayAppearance()
{
    const QDir program(QCoreApplication::applicationDirPath());
    // Installed, then the build tree's copy beside the program, then the desktop's data folders.
    QStringList folders{program.filePath(QStringLiteral(ORVO_ICONS_INSTALLED)), program.filePath(QStringLiteral("icons"))};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("icons"));
    return SystemTrayIcon::appearance(folders);
}

// The tray icon, popover, HUD panel and hint, built when the start-up sequence asks for them
// (the services they show exist by then); the windows come from the interface module when first
// shown.
class MenuBarTrayIcon final : public TrayIconPresenting {
public:
    // The popover's shortcut is held through the platform layers' key grab. Made as Orvo starts:
    // the windows on the screen then are those the start-up's open may take the keyboard from.
    explicit MenuBarTrayIcon(std::function<std::unique_ptr<GlobalKeyGrab>()> makeKeyGrab)
        : makeKeyGrab_(std::move(makeKeyGrab)), windowsAtStart_(x11panel::topLevelWindows())
    {
    }
    void setupMenuBar() override { controller().setupMenuBar(); }
    void togglePopover() override { controller().togglePopover(); }
    void openPopoverAtStartup() override { controller().openAtStartup(); }
    void showPopover() override { controller().showPopoverIfHidden(); }
    bool isPopoverShown() const override { return controller_ && controller_->isPopoverShown(); }
    void closePopover() override
    {
        if (controller_ && controller_->popover() && controller_->isPopoverShown())
            controller_->popover()->close();
    }
    void updateMenuBarIcon() override { controller().updateMenuBarIcon(); }
    void showMenuBarHint() override { controller().showMenuBarHint(); }

private:
    MenuBarController& controller()
    {
        if (!controller_)
            controller_ = std::make_unique<MenuBarController>(
                AppState::shared(),
                MenuBarController::Platform{[] { return std::make_unique<SystemTrayIcon>(trayAppearance()); }, makeKeyGrab_ ? makeKeyGrab_() : nullptr, {},
                                            [](MenuBarWindow::Kind kind) { return interfaceWindows().makeMenuBarWindow(AppState::shared(), kind); },
                                            [] { return interfaceWindows().makeMenuBarHint(); },
                                            [this] { return ownWindowShown() || x11panel::applicationWindowOpenedSince(windowsAtStart_); }});
        return *controller_;
    }

    // One of Orvo's windows (settings, onboarding, any of the kit's that take the keyboard) is
    // shown: told before its window manager has mapped it or given it the keyboard.
    static bool ownWindowShown()
    {
        for (const QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && window->inherits("QQuickWindow") && (window->type() == Qt::Window || window->type() == Qt::Dialog)
                && !window->flags().testFlag(Qt::WindowDoesNotAcceptFocus))
                return true;
        return false;
    }

    std::function<std::unique_ptr<GlobalKeyGrab>()> makeKeyGrab_;
    const std::vector<std::uint32_t> windowsAtStart_;
    std::unique_ptr<MenuBarController> controller_;
};

// The settings window in front: the popover closes first. The About and activity-history tabs
// are not built yet, so their requests land on the window as it is.
void openSettings(TrayIconPresenting& trayIcon, std::optional<SettingsTab> tab = std::nullopt)
{
    trayIcon.closePopover();
    AppState::shared().isMenuBarVisible = false;
    interfaceWindows().showSettingsWindow(tab);
}

// The history of applications that were not closed: the window on the history tab, then that
// filter once the tab has appeared (a window opened just now builds its tab first).
void showHistoryNotClosed(TrayIconPresenting& trayIcon)
{
    openSettings(trayIcon, SettingsTab::activityHistory);
    Scheduler::main().after(0.1, [] { NotificationCenter::defaultCenter().post(AppNotifications::switchSettingsTab, SettingsTab::activityHistory); });
    Scheduler::main().after(0.2, [] { NotificationCenter::defaultCenter().post(AppNotifications::filterActivityHistoryNotClosed); });
}

// URL commands that open windows reach the menu bar and the settings window; the windows not
// built yet still log.
class URLWindows final : public URLCommandWindows {
public:
    explicit URLWindows(TrayIconPresenting& trayIcon) : trayIcon_(trayIcon) {}
    void togglePopover() override { trayIcon_.togglePopover(); }
    void openSettings(const std::optional<QString>& tab) override
    {
        orvo::openSettings(trayIcon_, tab ? fromRawValue<SettingsTab>(*tab) : std::nullopt);
    }
    void showActivityHistoryNotClosed() override { showHistoryNotClosed(trayIcon_); }
    void showAbout() override { orvo::openSettings(trayIcon_, SettingsTab::about); }
    // The same request as the popover's "Show Onboarding": raised when open, else opened.
    void showOnboarding() override { NotificationCenter::defaultCenter().post(AppNotifications::showOnboardingWindow); }

private:
    TrayIconPresenting& trayIcon_;
};

// A URL of Orvo's own scheme (what it does with it is the command handler's to judge).
bool isOrvoURL(const QString& argument) { return argument.startsWith(QLatin1String("orvo:"), Qt::CaseInsensitive); }

QString openedURL(const QStringList& arguments)
{
    QString url;
    for (const QString& argument : arguments)
        if (isOrvoURL(argument))
            url = argument;
    return url;
}

// Whether a window can be seen at all: on the offscreen platform (a headless run) nobody could
// answer one, so start-up neither waits for onboarding nor keeps a blocked copy alive.
bool windowsCanBeSeen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The windows built so far; the others still log.
class ShellWindows final : public ShellWindowPresenting {
public:
    explicit ShellWindows(TrayIconPresenting& trayIcon) : trayIcon_(trayIcon) {}
    void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit) override
    {
        // The reason with the lock owner's record goes to the log either way.
        ShellWindowPresenting::showStartupBlockedWindow(reason, help, windowsCanBeSeen() ? std::function<void()>() : quit);
        if (windowsCanBeSeen())
            interfaceWindows().showStartupBlockedWindow(reason, std::move(help), std::move(quit), true);
    }
    void closeStartupBlockedWindow() override
    {
        if (auto* windows = loadedInterfaceWindows())
            windows->closeStartupBlockedWindow();
    }
    bool canShowOnboarding() const override { return windowsCanBeSeen(); }
    void showOnboardingWindow() override
    {
        interfaceWindows().showOnboardingWindow(
            [] {
                // Onboarding completes once; walking it again from the menu records nothing.
                if (AppState::shared().showOnboarding.get())
                    AppState::shared().completeOnboarding();
            },
            [] {
                // Closed before the end on a first run: nothing runs yet, so Orvo ends and asks
                // again next time instead of staying invisible.
                if (AppState::shared().showOnboarding.get()) {
                    qCInfo(log::appState, "onboarding closed before it was completed; quitting");
                    exitLoop(0);
                }
            });
    }
    void closeOnboardingWindow() override
    {
        if (auto* windows = loadedInterfaceWindows())
            windows->closeOnboardingWindow();
    }
    void handleHelperToolInstallRequest(const QVariantMap& userInfo) override
    {
        // Headless, the desktop notification still offers it.
        if (windowsCanBeSeen())
            interfaceWindows().showHelperToolInstallWindow(userInfo);
        else
            ShellWindowPresenting::handleHelperToolInstallRequest(userInfo);
    }
    // The window permission, checked when the listing sees it change; its loss opens the rescue window, its return closes it (the
    // engine pauses and resumes with the trust itself).
    void startPermissionRescueMonitor() override
    {
        if (!windowsCanBeSeen())
            return;
        rescue_ = std::make_unique<PermissionRescueMonitor>(PermissionRescueMonitor::Hooks{
            [] { return AppState::shared().showOnboarding.get(); },
            [] { return Workspace::shared().hasWindowManagerAndKeySimulation(); },
            [this] { interfaceWindows().showPermissionRescueWindow([] { exitLoop(0); }, [this] { rescue_->check(); }); },
            [] {
                if (auto* windows = loadedInterfaceWindows())
                    windows->closePermissionRescueWindow();
            }});
        rescue_->start();
        // The listing hears of the window manager coming and going at once (its check window's
        // property and end are announced by the X server), so nothing polls.
        if (auto* monitor = AppState::shared().processMonitor)
            trustChanges_ = monitor->isTrusted.subscribeAfterChange([this](const bool&) {
                if (rescue_)
                    rescue_->check();
            });
    }
    // The windows of the table: those the shell opens its own way here, the hosted ones through
    // the interface module.
    void show(ShellWindow window) override
    {
        switch (window) {
        case ShellWindow::settings:
            return openSettings(trayIcon_);
        case ShellWindow::about:
            return openSettings(trayIcon_, SettingsTab::about);
        case ShellWindow::activityHistoryNotClosed:
            return showHistoryNotClosed(trayIcon_);
        case ShellWindow::onboarding:
            return showOnboardingWindow();
        default:
            return interfaceWindows().show(window);
        }
    }
    bool showSettingsMigrationPrompt(const SettingsMigrationCandidate& defaultCandidate,
                                     const std::vector<SettingsMigrationCandidate>& alternatives, bool manual,
                                     std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                     std::function<void()> onClosed) override
    {
        if (!windowsCanBeSeen())
            return ShellWindowPresenting::showSettingsMigrationPrompt(defaultCandidate, alternatives, manual, onImport, onDecline, onClosed);
        if (manual)
            trayIcon_.closePopover();
        interfaceWindows().showSettingsMigrationWindow(defaultCandidate, alternatives, manual, std::move(onImport), std::move(onDecline),
                                                       std::move(onClosed));
        return true;
    }
    bool isSettingsMigrationPromptOpen() const override
    {
        const auto* windows = loadedInterfaceWindows();
        return windows && windows->isSettingsMigrationWindowOpen();
    }
    void raiseSettingsMigrationPrompt() override
    {
        if (auto* windows = loadedInterfaceWindows())
            windows->raiseSettingsMigrationWindow();
    }
    void closeSettingsMigrationPrompt() override
    {
        if (auto* windows = loadedInterfaceWindows())
            windows->closeSettingsMigrationWindow();
    }

private:
    TrayIconPresenting& trayIcon_;
    std::unique_ptr<PermissionRescueMonitor> rescue_;
    Subscription trustChanges_;
};

// The delegate and the menu bar and windows it shows, for as long as the event loop runs.
int runShell(QApplication& app, AppDelegate::Environment environment)
{
    const bool relaunched = environment.relaunched;
    // The menu bar and the windows arrive behind these seams; until then they do nothing or log.
    // Every window of the table exists (About is the settings' About tab).
    const auto windowsOfTheTable = allShellWindows();
    MenuBarPopoverBridge::setAvailableWindows({windowsOfTheTable.begin(), windowsOfTheTable.end()});
    AppDelegate::withholdTipsOfMissingFeatures();
    MenuBarTrayIcon trayIcon(environment.platform.keyGrab);
    ShellWindows windows(trayIcon);
    AppDelegateHooks hooks;
    // `orvo orvo://...`: a running Orvo takes the URL; without one it runs after start-up. A second
    // `orvo` without a URL shows the running one's popover. Either way this copy has then done its
    // work and ends; only a copy that cannot reach the running one meets its lock. A relaunch never
    // asks the process it replaces, which may still hold the bus name.
    hooks.forwardToRunningInstance = [relaunched](const QStringList& arguments) -> std::optional<int> {
        if (relaunched)
            return std::nullopt;
        const QString url = openedURL(arguments);
        if (!url.isEmpty()) {
            const auto forwarded = sessionbus::forwardUrlToRunningInstance(url);
            if (forwarded.outcome == sessionbus::Forwarded::Outcome::refused) {
                std::fprintf(stderr, "Orvo: %s\n", qUtf8Printable(forwarded.reason));
                std::fflush(stderr);
                return 2;
            }
            if (forwarded.outcome == sessionbus::Forwarded::Outcome::handed)
                return 0;
            // Nobody took it: it would run here after start-up. What cannot run at all is said now,
            // and nothing starts for it.
            URLCommandHandler judge;
            judge.demo = std::make_shared<DemoURLCommands>();
            if (const auto problem = judge.commandProblem(url)) {
                std::fprintf(stderr, "Orvo: %s\n", qUtf8Printable(*problem));
                std::fflush(stderr);
                return 2;
            }
            return std::nullopt;
        }
        if (sessionbus::showRunningInstance()) {
            std::fputs("Orvo is already running; its menu is shown.\n", stdout);
            std::fflush(stdout);
            return 0;
        }
        return std::nullopt;
    };
    hooks.installURLHandler = [&trayIcon, makeKeyGrab = environment.platform.keyGrab, url = openedURL(QCoreApplication::arguments().mid(1))] {
        auto& state = AppState::shared();
        if (!state.urlCommandHandler)
            return;
        state.urlCommandHandler->windows = std::make_shared<URLWindows>(trayIcon);
        DemoURLCommands::install(state);
        // Shift+Alt+S saves a screenshot, held only while demo mode is on.
        DemoModeManager::shared().setScreenshotHotKeyGrab(makeKeyGrab ? makeKeyGrab() : nullptr);
        if (!url.isEmpty())
            Scheduler::main().post([url] {
                if (auto* handler = AppState::shared().urlCommandHandler)
                    handler->handleGetURLEvent(url);
            });
    };
    // The desktop's do-not-disturb state stands for the Focus, read at start and while running.
    hooks.syncFocusFilter = [] {
        const auto settings = AppState::shared().settings.get();
        return OrvoFocusFilter::syncCurrentFilter([] { return AppState::shared().sceneManager; },
                                                  settings && settings->enableFocusIntegration.get());
    };
    // Every source of the do-not-disturb state announces its changes, and so does the switch that
    // turns the link on: the state is read when one of them speaks.
    hooks.watchFocusSources = [](std::function<void()> changed) -> std::shared_ptr<void> {
        struct Watch {
            std::shared_ptr<QObject> sources;
            Subscription settings;
            Subscription integration;
        };
        auto watch = std::make_shared<Watch>();
        watch->sources = DesktopDoNotDisturb::watch(QDBusConnection::sessionBus(), DesktopDoNotDisturb::currentDesktops(), changed);
        auto& published = AppState::shared().settings;
        const auto bind = [raw = watch.get(), changed](const std::shared_ptr<UserSettings>& current) {
            raw->integration = current ? current->enableFocusIntegration.subscribeAfterChange([changed](const bool&) { changed(); })
                                       : Subscription{};
        };
        bind(published.get());
        watch->settings = published.subscribeAfterChange([bind, changed](const std::shared_ptr<UserSettings>& current) {
            bind(current);
            changed();
        });
        return watch;
    };
    hooks.ensureUpdater = [] {
        UpdaterManager::shared().start();
        // The footer's "Check for Updates..." asks it and shows its answer.
        MenuBarPopoverBridge::setUpdater({[] { return UpdaterManager::shared().hasAvailableUpdate(); },
                                          [] { UpdaterManager::shared().checkForUpdates(); }});
    };
    hooks.checkForUpdates = [] { UpdaterManager::shared().checkForUpdates(); };
    // An outdated or silent helper asks for the install window.
    hooks.checkHelperTool = [] { return HelperToolInstaller::shared().checkAndUpgrade(); };
    hooks.notifyMenuBarReady = [] { NotificationManager::shared().notifyMenuBarReady(); };
    // The profile in the chosen sync folder, and the other edition's newest backup.
    hooks.settingsMigrationSources = [](const DistributionIdentity& identity) {
        return SettingsMigrationSources{identity, paths::dataHome(), paths::configHome(), &SettingsMigrationSources::syncFolderProfileData}.rawSources();
    };
    hooks.backupSettingsBeforeImport = [](const QByteArray& settingsJson) {
        return SettingsBackupManager::shared().createBackupFromData(settingsJson, QStringLiteral("BeforeImport")).has_value();
    };
    // The window switcher and the hot keys, half a second after the services (they read the window
    // list and the rules); gone before the services are.
    std::unique_ptr<SwitcherShell> switcher;
    ScheduledWork switcherStart;
    hooks.servicesStarted = [&switcher, &switcherStart] {
        // The variant rules refresh daily on their own, whether or not this build has an update feed.
        RuleUpdateManager::shared().start();
        // A restart the settings window asked for (a new language, a restored backup) opens it again.
        if (const auto tab = takeSettingsWindowToReopen())
            interfaceWindows().showSettingsWindow(fromRawValue<SettingsTab>(*tab));
        // Every desktop switch Orvo asks for shows the desktop's name meanwhile.
        if (auto* windows = AppState::shared().windowManager)
            windows->showSpaceFeedback = [](const QString& displayID, const QString& label) {
                return interfaceWindows().showSpaceFeedback(displayID, label);
            };
        switcherStart = Scheduler::main().after(0.5, [&switcher] {
            switcher = std::make_unique<SwitcherShell>(AppState::shared(), [](WindowSwitcherBridge& bridge, WindowHUDController& controller) {
                return interfaceWindows().makeSwitcherPanel(bridge, controller);
            });
            switcher->start();
        });
        const auto settings = AppState::shared().settings.get();
        std::fprintf(stdout,
                     "Orvo is running.\n"
                     "Idle applications are quit after %.0f s unless a rule, a scene or the whitelist keeps them. "
                     "Stop with Ctrl+C.\n",
                     settings ? settings->quitTimeout.get() : 0.0);
        std::fflush(stdout);
    };

    // One of our windows took the focus: the application became active.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            NotificationCenter::defaultCenter().post(ShellNotificationNames::applicationDidBecomeActive);
    });
    AppDelegate delegate(std::move(environment), trayIcon, windows, std::move(hooks));
    applicationRunning = true;
    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    applicationRunning = false;
    RuleUpdateManager::shared().stop();
    switcherStart.cancel();
    switcher.reset();
    delegate.applicationWillTerminate();
    return status;
}

const char* const kUsage =
    "Usage: orvo [orvo://COMMAND]\n"
    "       orvo --help | --version\n"
    "\n"
    "Starts Orvo, which quits applications left idle past their timeout. When Orvo already runs,\n"
    "a second orvo shows its menu, or hands it the orvo:// command (such as orvo://status or\n"
    "orvo://scene/activate?name=Work), and ends. Commands need External Control: turn on Advanced\n"
    "Mode in Settings, General, then Allow External Agent Control in Settings, Advanced.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when started or handed over, 1 when Orvo cannot start, 2 when the command line\n"
    "or the command was refused.\n";

// The options answered before anything starts: none of them opens a window or touches a running
// Orvo. None when the command line is one for the application itself.
std::optional<int> answerCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "-v" || argument == "--version") {
            std::printf("Orvo %s\n", qUtf8Printable(BuildInfo::main().orvoCurrentVersion()));
            return 0;
        }
        if (argument.starts_with('-')) {
            std::fprintf(stderr, "orvo: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
        // Anything else is an orvo:// command or a mistake: a mistake is not taken for "show the menu".
        if (!isOrvoURL(QString::fromLocal8Bit(argv[i]))) {
            std::fprintf(stderr, "orvo: not an option nor an orvo:// command: %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return std::nullopt;
}

// The mounted volumes as the disk service lists them, waited for a few seconds at most.
std::vector<MountedVolume> mountedVolumes(const AppPlatformLayers& layers)
{
    const auto mounts = layers.volumeMounts ? layers.volumeMounts() : nullptr;
    if (!mounts)
        return {};
    QEventLoop loop;
    bool loaded = false;
    const auto listed = mounts->didLoad.subscribe([&] {
        loaded = true;
        loop.quit();
    });
    ScheduledWork patience = Scheduler::main().after(3.0, [&loop] { loop.quit(); });
    mounts->start();
    if (!loaded)
        loop.exec();
    patience.cancel();
    return mounts->mountedVolumes();
}

// A copy on an AppImage's mount or a removable volume starts the installed Orvo in its place and
// ends; without an installed one it runs as it is.
bool handedOffToInstalledCopy(const AppPlatformLayers& layers)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // The desktop mounts removable drives and disk images under these: the disk service is asked
    // only about a program there, not on every start.
    const bool maybeOnVolume =
        !appImage.isEmpty() || self.startsWith(QLatin1String("/media/")) || self.startsWith(QLatin1String("/run/media/"));
    if (!maybeOnVolume)
        return false;
    const auto volume = installedcopy::startedFromVolume(self, appImage, qEnvironmentVariable("APPDIR"),
                                                         appImage.isEmpty() ? mountedVolumes(layers) : std::vector<MountedVolume>{});
    if (!volume)
        return false;
    const auto installed = installedcopy::findInstalledCopy(
        self, *volume, installedcopy::searchFolders(qEnvironmentVariable("PATH"), QDir::homePath()),
        [](const QString& path) { return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0; });
    if (!installed) {
        qCInfo(log::appState, "started from %s and no installed Orvo was found; running this copy", qUtf8Printable(*volume));
        return false;
    }
    QProcess next;
    next.setProgram(*installed);
    next.setArguments(QCoreApplication::arguments().mid(1));
    next.setProcessEnvironment(installedcopy::environmentWithoutVolume(QProcessEnvironment::systemEnvironment(), *volume));
    if (!next.startDetached()) {
        qCWarning(log::appState, "could not start the installed Orvo %s; running this copy", qUtf8Printable(*installed));
        return false;
    }
    std::fprintf(stdout, "Orvo: started from %s; the installed Orvo (%s) runs in its place.\n", qUtf8Printable(*volume),
                 qUtf8Printable(*installed));
    std::fflush(stdout);
    return true;
}

} // namespace

int OrvoApp::run(int argc, char** argv)
{
    // Before any thread starts.
    keepOneHeap();
    // Before the defaults are first read: a damaged file is salvaged as they are made.
    UserDefaults::setOwnKeys(AppState::ownDefaultsKeys());
    if (const auto status = answerCommandLine(argc, argv)) {
        std::fflush(nullptr);
        return *status;
    }
    log::installMessagePattern();
    // Orvo watches an X11 desktop; with none there is nothing to do. A Wayland session without
    // XWayland gives it none either, and Qt would abort trying.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            std::fputs("Orvo: no display (DISPLAY is not set); Orvo needs an X11 display (XWayland included): start it from a "
                       "desktop session.\n",
                       stderr);
        else
            std::fputs("Orvo: this Wayland session offers no X11 display (DISPLAY is not set); Orvo needs an X11 display: "
                       "turn on XWayland, or start it from an X11 session.\n",
                       stderr);
        return 1;
    }
    const bool relaunched = qEnvironmentVariable(kRelaunchVariable) == QLatin1String("1");
    qunsetenv(kRelaunchVariable);
    // This copy may be a second one that only hands its request over (the delegate decides): its
    // lines wait until then. Whatever ends it before that still writes them.
    if (!relaunched)
        log::holdLinesUntilDecided();
    const auto undecided = qScopeGuard([] { log::writeHeldLines(); });

    // Qt's own X connection aborts on an unreachable display; say why first, as an X client should.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb")) == QLatin1String("xcb") && !X11Connection::forDisplay()) {
        std::fprintf(stderr, "Orvo: cannot open the X display %s.\n", qUtf8Printable(qEnvironmentVariable("DISPLAY")));
        return 1;
    }
    // Through shared memory, Qt waits for the X server (a round trip) before it draws again over
    // pixels the server may still be reading: every second of an open popover's countdown, as the
    // rings are drawn where they were. Sent through the connection, the few pixels a frame changes
    // cost no wait. Read once as Qt connects, so the applications Orvo starts keep their default.
    const bool withoutSharedMemoryHere = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (withoutSharedMemoryHere)
        qputenv("QT_XCB_NO_MITSHM", "1");
    // A widgets application: the tray icon is a tray icon, the popover a Qt Quick window of the
    // interface module, loaded when a window is first shown.
    QApplication app(argc, argv);
    if (withoutSharedMemoryHere)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's connection hears of the keyboard's state only while a window of ours has the keyboard.
    const auto toolkitKeyboard = X11ToolkitKeyboard::forApplication();
    // The class of every window's WM_CLASS (the desktop entry's StartupWMClass), and the desktop
    // entry the desktop ties the windows to.
    QCoreApplication::setApplicationName(QStringLiteral("Orvo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brumix.Orvo"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/orvo/com.brumix.Orvo.png")));
    const AppPlatformLayers platformLayers = AppPlatformLayers::system();
    if (!relaunched && handedOffToInstalledCopy(platformLayers)) {
        log::dropHeldLines();
        return 0;
    }

    // A write to a peer that is gone (the X server as it dies, a bus, a helper) must fail with EPIPE,
    // so the loss is handled and the settings saved, not end the process silently. A handler rather
    // than SIG_IGN: the applications orvo starts get the default action back at exec.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = [](int) {};
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);

    QString failure;
    const auto signals = TerminationSignals::install([](int) { QCoreApplication::exit(0); }, &failure);
    if (!signals) {
        std::fprintf(stderr, "Orvo: cannot set up signal handling: %s\n", qUtf8Printable(failure));
        return 1;
    }

    // An X display that cannot be reached ends an X client, as it always has.
    auto& workspace = Workspace::shared();
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && dynamic_cast<NullWorkspace*>(&workspace)) {
        std::fprintf(stderr, "Orvo: cannot open the X display %s.\n", qUtf8Printable(qEnvironmentVariable("DISPLAY")));
        return 1;
    }
    // The display ended (the session is over, or the server died): save and go, like any X client.
    // Saved at once: Qt's own X connection may end the process before the loop gets to quit.
    const auto lostDisplay = workspace.connectionLost.subscribe([] {
        AppState::shared().flushForTermination();
        reportDisplayLoss();
        exitLoop(1);
    });
    static thread_local ExitWhileRunning exitWhileRunning;

    AppDelegate::Environment environment;
    environment.dataHome = paths::dataHome();
    environment.processIdentifier = std::int32_t(::getpid());
    environment.arguments = QCoreApplication::arguments().mid(1);
    environment.relaunched = relaunched;
    environment.defaults = UserDefaults::standard();
    environment.platform = platformLayers;
    environment.terminate = exitLoop;
    environment.openHelp = [] { QDesktopServices::openUrl(QUrl(QStringLiteral("https://" ORVO_WEB_HOST))); };
    environment.startRelaunchedProcess = [] {
        QProcess next;
        next.setProgram(QCoreApplication::applicationFilePath());
        auto variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QString::fromLatin1(kRelaunchVariable), QStringLiteral("1"));
        next.setProcessEnvironment(variables);
        return next.startDetached();
    };

    const int status = runShell(app, std::move(environment));
    // The services end after the menu bar that shows them, while the application object still
    // lives: never in a static destructor, when the bus and the display may be half gone.
    AppState::resetShared();
    sessionbus::endBusThread();
    // The display is gone and all that is ours is saved and ended. Qt's teardown over the dead X
    // connection can only fail (its display is left half closed), so the process ends here, as it
    // does when Qt notices the loss first.
    if (displayLossReported) {
        log::writeHeldLines();
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

} // namespace orvo
