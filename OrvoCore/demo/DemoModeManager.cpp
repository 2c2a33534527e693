/*
 * Supplies the scripted application rows of demo mode and photographs one of the application's own
 * windows to a PNG. Assigning isDemoModeActive or currentScenario runs a callback that logs the
 * change and announces it through postStateChanged; the active flag also registers or releases the
 * screenshot shortcut. A process monitor wired by driveListing then asks back for the rows of the
 * current scenario. The shortcut leads to captureActiveAppScreenshot, which picks a window through
 * the window system, writes the file and shows a toast. Delayed callbacks hold a weak reference to
 * alive_ and do nothing once the manager is gone.
 */
#include "demo/DemoModeManager.h"

#include "history/ActivityHistoryStore.h"
#include "platform/GlobalKeyGrab.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/SoundPlayer.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace orvo {

// Info is the default threshold, so the qCInfo lines here appear while debug output stays off
// unless a logging rule turns it on.
Q_LOGGING_CATEGORY(demoModeCategory, "com.brumix.Orvo.DemoModeManager", QtInfoMsg)
const QLoggingCategory& demoModeLog() { return demoModeCategory(); }

const QString DemoModeManager::stateChangedNotificationName = QStringLiteral("DemoModeStateChanged");

namespace {

// Returns the pointer by reference so setShared can assign through it. Being local to the
// function, it is ready even when called during static initialization.
DemoModeManager*& installed()
{
    static DemoModeManager* manager = nullptr;
    return manager;
}

// The text fields point at string literals, so rows can be copied freely; sampleRows turns them
// into QString.
struct SampleRow {
    std::int32_t id;
    const char* name;
    const char* bundleIdentifier;
    double cpu;
    double memory;
    bool pinned;
};

// Row order matters: it is the display order, and sampleRows marks the first row as the active
// application. Scenarios without a case of their own share the three default rows.
std::vector<SampleRow> rowsOf(DemoScenario scenario)
{
    switch (scenario) {
    case DemoScenario::cleanFocus:
        return {{1001, "Xcode (Lumbra.xcodeproj)", "com.apple.dt.Xcode", 1.2, 420.5, true},
                {1002, "Safari (Apple Developer)", "com.apple.Safari", 0.8, 215.0, true},
                {1003, "Figma (Orvo UI Kit)", "com.figma.Desktop", 0.4, 310.2, false},
                {1004, "VS Code (Website & API)", "com.microsoft.VSCode", 0.6, 188.4, false},
                {1005, "Discord (Community)", "com.hnc.Discord", 0.1, 120.0, false}};
    case DemoScenario::autoQuitCountdown:
        return {{2001, "Xcode", "com.apple.dt.Xcode", 3.5, 512.0, true},
                {2002, "Shottr (Instant Task)", "cc.ffitch.shottr", 0.0, 45.2, false},
                {2003, "CleanShot X (Auto-Closing in 5s)", "com.getcleanshot.app", 0.0, 62.1, false},
                {2004, "Slack (Idle 14m)", "com.tinyspeck.slackmacgap", 0.1, 290.0, false},
                {2005, "Safari", "com.apple.Safari", 1.1, 340.8, true},
                {2006, "Spotify (Auto-Closing in 12s)", "com.spotify.client", 0.2, 180.4, false}};
    case DemoScenario::windowLayout:
        return {{3001, "Xcode [Left 60% Tiling]", "com.apple.dt.Xcode", 2.1, 480.0, true},
                {3002, "Safari [Right 40% Reference]", "com.apple.Safari", 0.5, 230.1, true},
                {3003, "Terminal [Top Floating]", "com.apple.Terminal", 0.0, 35.6, false},
                {3004, "Linear [Always-On-Top]", "com.linear.app", 0.2, 140.0, false}};
    default:
        return {{5001, "Xcode", "com.apple.dt.Xcode", 1.5, 450.0, true},
                {5002, "Safari", "com.apple.Safari", 0.8, 220.0, true},
                {5003, "Figma", "com.figma.Desktop", 0.4, 310.0, false}};
    }
}

void revealWithFileManager(const QString& file)
{
    // The freedesktop file manager interface; a desktop without one just shows nothing.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Sent without waiting for a reply, so a slow file manager does not block the caller.
    QDBusConnection::sessionBus().send(call);
}

} // namespace

DemoModeManager& DemoModeManager::shared()
{
    // An installed manager wins; the built-in one is constructed on the first call that finds none
    // installed.
    if (auto* manager = installed())
        return *manager;
    static DemoModeManager builtIn;
    return builtIn;
}

// Stores the bare pointer without taking ownership: the caller keeps the manager alive until
// another one, or nullptr, is set.
void DemoModeManager::setShared(DemoModeManager* manager) { installed() = manager; }

DemoModeManager::DemoModeManager()
    : isDemoModeActive(*this, false, [this](const bool&, const bool& now) { activeChanged(now); })
    , currentScenario(*this, DemoScenario::autoQuitCountdown, [this](const DemoScenario&, const DemoScenario& now) { scenarioChanged(now); })
{
    // Looked up at call time rather than at construction. Both the single screenshot's path and
    // its containment root come from this function, so a replacement moves them together.
    screenshotFolder = [] {
        return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/Orvo_Demo_Screenshots"));
    };
    revealInFileManager = revealWithFileManager;
}

DemoModeManager::~DemoModeManager() = default;

// The old sample history is dropped before the change is announced, so a listener that asks for it
// in response gets a newly made one. Switching off leaves it in place.
void DemoModeManager::activeChanged(bool active)
{
    qCInfo(demoModeLog(), "[DemoMode] Active status changed to %d", int(active));
    // Made again on the next use, in the hours before then.
    if (active)
        sampleHistory_.reset();
    updateHotKey(active);
    postStateChanged();
}

void DemoModeManager::scenarioChanged(DemoScenario scenario)
{
    qCInfo(demoModeLog(), "[DemoMode] Scenario switched to %s", qUtf8Printable(title(scenario)));
    postStateChanged();
}

void DemoModeManager::postStateChanged()
{
    NotificationCenter::defaultCenter().post(stateChangedNotificationName);
    objectWillChange.emit();
}

// The registered flag describes the old hot key, so it is cleared along with it. The closing
// updateHotKey registers the new grab at once when demo mode is already on; with a null grab it
// finds no hot key and returns.
void DemoModeManager::setScreenshotHotKeyGrab(std::unique_ptr<GlobalKeyGrab> grab)
{
    hotKey_.reset();
    hotKeyRegistered_ = false;
    if (grab)
        hotKey_ = std::make_unique<GlobalHotKey>(kDemoScreenshotHotKeyId, std::move(grab));
    updateHotKey(isDemoModeActive.get());
}

void DemoModeManager::updateHotKey(bool active)
{
    if (!hotKey_)
        return;
    if (!active) {
        // Unregisters only what was registered: after a failed grab the flag is false and there is
        // nothing to release.
        if (std::exchange(hotKeyRegistered_, false))
            hotKey_->unregister();
        return;
    }
    // Already held, so switching on again does not register a second time.
    if (hotKeyRegistered_)
        return;
    // The manager may be destroyed between the press and the handler. alive_ is the last member
    // declared and so the first destroyed, which makes the weak reference expire before the other
    // members go.
    const std::weak_ptr<int> alive = alive_;
    // GlobalHotKey runs the handler in a later turn than the press.
    const auto result = hotKey_->registerKey(kScreenshotKeyCode, kScreenshotModifiers, [this, alive] {
        if (!alive.expired())
            captureActiveAppScreenshot();
    });
    // A failed grab leaves the flag false, so the next time demo mode is switched on the
    // registration is tried again.
    hotKeyRegistered_ = result == GlobalKeyGrab::Result::grabbed;
    qCInfo(demoModeLog(), "[DemoMode] Screenshot shortcut Shift+Alt+S %s", hotKeyRegistered_ ? "registered" : "could not be registered");
}

DemoCaptureRenderRequest DemoModeManager::issueCaptureRequest(const QUuid& id, DemoScenario scenario)
{
    // The coordinator must know the request before it is published, because the assignment below
    // wakes windows that answer by acknowledging its id.
    const auto request = renderCoordinator.issue(id, scenario);
    activeCaptureRequest = request;
    return request;
}

void DemoModeManager::acknowledgeActiveCaptureRequest(DemoCaptureSurface surface)
{
    // With no capture waiting there is no id to acknowledge, and the call does nothing.
    if (const auto& request = activeCaptureRequest.get())
        renderCoordinator.acknowledge(request->id, surface);
}

std::vector<AppInfo> DemoModeManager::sampleRows(DemoScenario scenario)
{
    std::vector<AppInfo> apps;
    bool first = true;
    for (const SampleRow& row : rowsOf(scenario)) {
        AppInfo app(row.id, QString::fromUtf8(row.bundleIdentifier), QString::fromUtf8(row.name));
        // exchange yields true for the first row and false afterwards, so one row of the list is
        // active.
        app.isActive = std::exchange(first, false);
        app.cpuUsage = row.cpu;
        app.memoryUsage = row.memory;
        app.isPinned = row.pinned;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::vector<AppInfo> DemoModeManager::getMockAppsForCurrentScenario() const { return sampleRows(currentScenario.get()); }

void DemoModeManager::driveListing(ProcessMonitor& monitor)
{
    monitor.followDemoMode(stateChangedNotificationName, []() -> std::optional<std::vector<AppInfo>> {
        // Looked up on each call instead of captured, so a manager installed later by setShared
        // supplies the rows. No value means demo mode is off and there are no sample rows to list.
        auto& demo = shared();
        if (!demo.isDemoModeActive.get())
            return std::nullopt;
        return demo.getMockAppsForCurrentScenario();
    });
}

void DemoModeManager::showToastBriefly()
{
    showScreenshotToast = true;
    const std::weak_ptr<int> alive = alive_;
    Scheduler::main().after(3.0, [this, alive] {
        if (!alive.expired())
            showScreenshotToast = false;
    });
}

void DemoModeManager::captureActiveAppScreenshot()
{
    // Local time to the second: a capture at 14:07:09 ends in "_140709.png". Two captures of one
    // scenario within the same second get the same path.
    const QString stamp = Scheduler::main().wallNow().toQDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString path = screenshotFolder() + QStringLiteral("/Orvo_") + titleSlug(currentScenario.get()) + QLatin1Char('_') + stamp
                         + QStringLiteral(".png");
    // The path, sound and toast below follow only a written file; a failure has already been
    // logged and leaves the last path unchanged.
    const auto written = captureWindowToFile(path);
    if (!written)
        return;
    lastScreenshotPath = *written;
    SoundPlayer::shared().play(QStringLiteral("Tink"), 1.0f);
    qCInfo(demoModeLog(), "[DemoMode] Screenshot saved to %s", qUtf8Printable(*written));
    showToastBriefly();
}

std::optional<QString> DemoModeManager::captureWindowToFile(const QString& path)
{
    std::vector<DemoCaptureWindow> candidates;
    // Leaves out hidden, nearly transparent and tiny windows. The limits are strict: a window 50
    // wide is dropped, one 51 by 51 passes.
    for (const auto& window : windowSystem->windows())
        if (window.visible && window.alpha > 0.1 && window.frame.width() > 50 && window.frame.height() > 50)
            candidates.push_back(window);
    if (candidates.empty()) {
        qCCritical(demoModeLog(), "[DemoMode] No visible Orvo window found for screenshot");
        // Logs the windows with the values the filter tests, so the log shows why each was passed
        // over.
        for (const auto& window : windowSystem->windows())
            qCInfo(demoModeLog(), "[DemoMode] window '%s' (%s): visible %d, alpha %.2f, %gx%g", qUtf8Printable(window.identifier),
                   qUtf8Printable(window.title), int(window.visible), window.alpha, window.frame.width(), window.frame.height());
        return std::nullopt;
    }
    const DemoScenario scenario = currentScenario.get();
    const auto pick = [&](const auto& wanted) -> std::optional<DemoCaptureWindow> {
        for (const auto& window : candidates)
            if (wanted(window))
                return window;
        return std::nullopt;
    };
    const auto isPopoverLike = [](const DemoCaptureWindow& w) {
        return w.identifier == DemoCaptureWindowIdentifiers::popover || w.typeName.contains(QLatin1String("Popover"));
    };
    // The scenario's own window first; else the kind of window the scenario is about.
    std::optional<DemoCaptureWindow> chosen = demoCaptureWindow(scenario, candidates);
    if (!chosen && isPopoverUI(scenario))
        chosen = pick([&](const DemoCaptureWindow& w) {
            return w.isPanel || isPopoverLike(w) || w.typeName.contains(QLatin1String("Panel")) || w.typeName.contains(QLatin1String("HUD"));
        });
    if (!chosen && !isPopoverUI(scenario)) {
        // First a titled or key window that is neither panel nor popover, in list order, so a
        // titled window listed before the key one is taken. Failing that, anything but a popover,
        // panels included.
        chosen = pick([&](const DemoCaptureWindow& w) { return !w.isPanel && !isPopoverLike(w) && (w.isKey || !w.title.isEmpty()); });
        if (!chosen)
            chosen = pick([&](const DemoCaptureWindow& w) { return !isPopoverLike(w); });
    }
    if (!chosen)
        chosen = candidates.front();

    // Pixels are read before any file work, so a window that cannot be read leaves no trace on
    // disk.
    const auto image = windowSystem->image(*chosen);
    if (!image) {
        qCCritical(demoModeLog(), "[DemoMode] Failed to render window image");
        return std::nullopt;
    }
    // The containment setup and the write report failure by throwing; here that becomes a logged
    // line and an empty result, so the shortcut's handler sees no exception from them.
    try {
        // Written through descriptors below the capture folder, which is Orvo's: never into the
        // target of a link put in its place or below it.
        const auto containment = DemoCapturePathContainment::forRoot(demoCaptureRootPath(screenshotFolder()));
        commitDemoPNG(*image, path, DemoCaptureIO::contained(containment), containment, [] {});
    } catch (const std::exception&) {
        qCCritical(demoModeLog(), "[DemoMode] Failed to save screenshot: %s", qUtf8Printable(demoErrorDescription(std::current_exception())));
        return std::nullopt;
    }
    return path;
}

} // namespace orvo
