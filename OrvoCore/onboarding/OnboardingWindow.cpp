/*
 * Opens, raises and closes the windows for onboarding, a blocked start-up, permission rescue, the
 * helper's installation and the settings import. Each show function looks at its window's guarded
 * pointer first; if that is empty it builds a bridge object, describes the window with
 * fixedWindow() and hands both to openWith(), which stores the new view in the pointer. Signals
 * may be connected only after openWith() returns true, because on failure the bridge is already
 * deleted. systemOnboardingDesktop() stands apart: it fills the callbacks through which the
 * onboarding model reads the real desktop.
 */
#include "onboarding/OnboardingWindow.h"

#include "demo/DemoCapture.h"
#include "appcore/ShellNotificationNames.h"
#include "history/SoundEffects.h"
#include "helperclient/HelperToolInstaller.h"
#include "onboarding/HelperInstallBridge.h"
#include "onboarding/OnboardingBridge.h"
#include "onboarding/SettingsMigrationBridge.h"
#include "platform/Scheduler.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/UserNotificationCenter.h"
#include "platform/Workspace.h"
#include "style/ViewHost.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>

#include <cmath>

namespace orvo {

namespace {

// A QPointer turns null by itself when its view is destroyed, so a later show call builds a new
// window without a reset here.
QPointer<QQuickView> onboardingView;
QPointer<QQuickView> blockedView;
QPointer<QQuickView> rescueView;
QPointer<QQuickView> helperView;
QPointer<QQuickView> migrationView;

// A fixed-size window for a view of this module, titled in the user's language.
ViewWindow fixedWindow(const char* view, const QString& titleKey, QSize size, QObject* bridge)
{
    // `view` is the bare QML file name: "OnboardingWindowView" loads
    // qrc:/Orvo/Onboarding/qml/OnboardingWindowView.qml. The view reads its data from the property
    // "bridge", so the bridge must exist before the window is described.
    return ViewWindow{.source = QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/") + QLatin1String(view) + QStringLiteral(".qml")),
                      .titleKey = titleKey,
                      .size = size,
                      .properties = {{QStringLiteral("bridge"), QVariant::fromValue(bridge)}}};
}

// Shows the window made from `window` in `slot`, its bridge a child of it; false without a GUI.
bool openWith(QPointer<QQuickView>& slot, const ViewWindow& window, QObject* bridge)
{
    QQuickView* view = ViewHost::create(window);
    // Without a view nobody owns the bridge yet, so it is deleted here; the caller must not touch
    // it after false.
    if (!view) {
        delete bridge;
        return false;
    }
    // From here the bridge lives exactly as long as its view. The slot is filled before the window
    // is presented, so code that runs during presenting already finds it open.
    bridge->setParent(view);
    slot = view;
    ViewHost::present(view, window.takesFocus);
    return true;
}

} // namespace

void showOnboardingWindow(OnboardingViewModel::Desktop desktop, std::function<void()> onComplete, std::function<void()> onClosed)
{
    // A second call drops its `desktop` and callbacks; the open window keeps the ones it was
    // created with.
    if (onboardingView) {
        qCInfo(log::appState, "onboarding window raised");
        ViewHost::present(onboardingView);
        return;
    }
    auto* bridge = new OnboardingBridge(std::make_unique<OnboardingViewModel>(std::move(desktop)));
    ViewWindow window = fixedWindow("OnboardingWindowView", QStringLiteral("Welcome to Orvo"), QSize(500, 450), bridge);
    window.objectName = DemoCaptureWindowIdentifiers::onboarding; // how a demo capture finds it
    // Closed by the user before the end.
    window.closed = std::move(onClosed);
    // The bridge is gone after a failure, so connecting to it below would use a dangling pointer.
    if (!openWith(onboardingView, window, bridge))
        return;
    // The view is the connection's context object, so the connection ends with it and the captured
    // raw pointer is not used after its destruction.
    QObject::connect(bridge, &OnboardingBridge::completed, onboardingView, [view = onboardingView.data(), onComplete = std::move(onComplete)] {
        if (onComplete)
            onComplete();
        ViewHost::dismiss(view);
    });
    qCInfo(log::appState, "onboarding window shown");
}

void closeOnboardingWindow()
{
    if (onboardingView)
        onboardingView->close();
}

// Stays true until the view object is destroyed, since nothing else here clears the pointer.
bool isOnboardingWindowOpen() { return !onboardingView.isNull(); }

QQuickWindow* onboardingWindow() { return onboardingView.data(); }

OnboardingViewModel::Desktop systemOnboardingDesktop()
{
    OnboardingViewModel::Desktop desktop;
    desktop.accessibilityGranted = [] { return Workspace::shared().hasWindowManagerAndKeySimulation(); };
    // Read once, when the desktop is built, unlike the callbacks around it. The second test covers
    // a session type that does not say "wayland": with only WAYLAND_DISPLAY set the result is
    // true, but with DISPLAY also set, as under XWayland, it is false.
    desktop.waylandSession = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    // An active application without a localized name gives an empty string; nullopt is returned
    // only when no running application is active.
    desktop.frontmostApplicationName = []() -> std::optional<QString> {
        for (const auto& app : Workspace::shared().runningApplications())
            if (app && app->isActive())
                return app->localizedName().value_or(QString());
        return std::nullopt;
    };
    // Granted when a notification server answers; never waited for.
    desktop.askNotificationServer = [](std::function<void(bool)> answer) {
        // Only the granted flag is passed on; the error is dropped, so a failed request looks the
        // same as a refusal to the model.
        UserNotificationCenter::current().requestAuthorization(
            UserNotificationCenter::alert | UserNotificationCenter::sound,
            [answer = std::move(answer)](bool granted, const std::optional<UserNotificationError>&) { answer(granted); });
    };
    desktop.sendSampleNotification = [] {
        // The request is built at the moment of sending, so it carries the current wall-clock
        // time. The outcome is only logged and does not reach the model.
        const UserNotificationRequest request = OnboardingViewModel::sampleNotificationRequest(Scheduler::main().wallNow().unixSeconds());
        UserNotificationCenter::current().add(request, [](const std::optional<UserNotificationError>& error) {
            if (error)
                qCWarning(log::appState, "❌ Failed to schedule notification: %s", qUtf8Printable(error->localizedDescription));
            else
                qCInfo(log::appState, "✅ Notification scheduled successfully");
        });
    };
    desktop.playSuccess = [] { SoundManager::shared().playSuccess(); };
    desktop.playWake = [] { SoundManager::shared().playWake(); };
    return desktop;
}

void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit, bool takeFocus)
{
    if (blockedView)
        return;
    // `quit` is copied, not moved, because the closed handler below needs it too.
    auto* bridge = new StartupBlockedBridge(reason, std::move(help), quit);
    ViewWindow window = fixedWindow("StartupBlockedWindowView", startupBlockedTitle(reason), QSize(420, 280), bridge);
    window.takesFocus = takeFocus;
    // Closing it is quitting: a copy that may not run has nothing left to show.
    window.closed = [quit] {
        qCInfo(log::appState, "start-up blocked window closed; quitting");
        if (quit)
            quit();
    };
    // Escape therefore quits as well, through the closed handler above.
    window.closesOnEscape = true;
    // The result can be ignored: nothing is connected afterwards, and openWith() has already
    // deleted the bridge if it failed.
    openWith(blockedView, window, bridge);
}

void closeStartupBlockedWindow()
{
    // Closed by start-up, not by the user: not a quit.
    ViewHost::dismiss(blockedView);
}

void showPermissionRescueWindow(std::function<void()> quit, std::function<void()> resume)
{
    if (rescueView) {
        ViewHost::present(rescueView);
        return;
    }
    auto* bridge = new PermissionRescueBridge(std::move(quit), std::move(resume));
    // No closed handler is set, so nothing is called here when the user closes this window.
    openWith(rescueView, fixedWindow("PermissionRescueWindowView", QStringLiteral("Action Required"), QSize(500, 450), bridge), bridge);
}

void closePermissionRescueWindow()
{
    if (rescueView)
        rescueView->close();
}

bool isPermissionRescueWindowOpen() { return !rescueView.isNull(); }

void showHelperToolInstallWindow(const QVariantMap& userInfo)
{
    if (helperView) {
        ViewHost::present(helperView);
        return;
    }
    // Only a real Bool counts: a string "true" or an integer 1 would convert to true, but the type
    // check makes both select the install wording.
    const QVariant isUpdate = userInfo.value(QStringLiteral("isUpdate"));
    auto* bridge = new HelperInstallBridge(isUpdate.typeId() == QMetaType::Bool && isUpdate.toBool(),
                                           {[] { return HelperToolInstaller::shared().install(); },
                                            [] { return HelperToolInstaller::shared().lastFailureDetail(); }});
    ViewWindow window = fixedWindow("HelperInstallWindowView", QStringLiteral("Action Required"), QSize(480, 620), bridge);
    window.closed = [] { NotificationCenter::defaultCenter().post(ShellNotificationNames::helperToolInstallWindowDidClose); };
    // The bridge's request to go away uses the window's own close(), not ViewHost::dismiss().
    if (openWith(helperView, window, bridge))
        QObject::connect(bridge, &HelperInstallBridge::dismissRequested, helperView, &QQuickView::close);
}

void showSettingsMigrationWindow(const SettingsMigrationCandidate& defaultCandidate, const std::vector<SettingsMigrationCandidate>& alternatives,
                                 bool manual, std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                 std::function<void()> onClosed)
{
    if (migrationView) {
        ViewHost::present(migrationView);
        return;
    }
    auto* bridge = new SettingsMigrationBridge(defaultCandidate, alternatives, std::move(onImport), std::move(onDecline));
    ViewWindow window = fixedWindow("SettingsMigrationWindowView", QStringLiteral("Existing Orvo Settings Found"), QSize(500, 360), bridge);
    // CustomizeWindowHint drops the default title-bar buttons, and WindowTitleHint puts back the
    // title alone.
    if (!manual)
        window.flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint; // answered, never just closed
    window.closed = std::move(onClosed);
    if (!openWith(migrationView, window, bridge))
        return;
    // 500 wide; as tall as the rows and the failure line need, 360 at least.
    QQuickView* view = migrationView;
    // There is no root object when the QML failed to load; the window then keeps the 500 × 360 it
    // was created with.
    if (auto* root = view->rootObject()) {
        const auto fit = [view, root] {
            // Rounded up so that a fractional height does not cut the last line: 412.3 gives 413,
            // while 200 gives the floor of 360.
            const QSize size(500, std::max(360, int(std::ceil(root->implicitHeight()))));
            // Equal minimum and maximum keep the user from resizing the window. Both move before
            // resize(), so the new size is already within the limits.
            view->setMinimumSize(size);
            view->setMaximumSize(size);
            view->resize(size);
        };
        // Run once by hand, because the signal tells only of later changes, such as the failure
        // line appearing.
        fit();
        QObject::connect(root, &QQuickItem::implicitHeightChanged, view, fit);
    }
    qCInfo(log::appState, "settings import prompt shown (%s)", manual ? "asked for" : "at start-up");
}

void raiseSettingsMigrationWindow()
{
    if (migrationView)
        ViewHost::present(migrationView);
}

void closeSettingsMigrationWindow()
{
    // Answered: not a close by the user.
    ViewHost::dismiss(migrationView);
    // Cleared at once rather than when the view is destroyed, so the window counts as closed right
    // away and a new prompt is built instead of raising the dismissed one.
    migrationView = nullptr;
}

bool isSettingsMigrationWindowOpen() { return !migrationView.isNull(); }

QQuickWindow* settingsMigrationWindow() { return migrationView.data(); }

} // namespace orvo
