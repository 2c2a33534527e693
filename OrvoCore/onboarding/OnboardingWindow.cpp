#include "onboarding/OnboardingWindow.h"

#include "demo/DemoCapture.h"
#include "appcore/ShellNotificationNames.h"
#include "history/SoundEffects.h"
#include "helperclient/HelperToolInstaller.h"
#include "onboarding/HelperInstallBridge.h"
#include "onboarding/OnboardingBridge.h"
#include "onboarding/SettingsMigrationBridge.h"
#include "platform/CoreBundle.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/UserNotificationCenter.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>

#include <cmath>

namespace orvo {

namespace {

QPointer<QQuickView> onboardingView;
QPointer<QQuickView> blockedView;
QPointer<QQuickView> rescueView;
QPointer<QQuickView> helperView;
QPointer<QQuickView> migrationView;

bool hasGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// A fixed-size window for a view loaded by URL, titled in the user's language.
QQuickView* makeView(const QString& titleKey, QSize size)
{
    auto* view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->resize(size);
    view->setTitle(localizedString(titleKey));
    return view;
}

void raise(QQuickView* view)
{
    view->show();
    view->raise();
    view->requestActivate();
}

// A window that closes as its title bar's button does when Escape is pressed in it. One shown
// without taking the focus (so as not to close the running copy's popover) takes it once the user
// clicks it, so that its keys work from then on.
class ClosedByEscape final : public QObject {
public:
    explicit ClosedByEscape(QWindow* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_)
            return false;
        if (event->type() == QEvent::MouseButtonPress && window_->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            window_->setFlag(Qt::WindowDoesNotAcceptFocus, false);
            window_->requestActivate();
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            window_->close();
            return true;
        }
        return false;
    }

private:
    QWindow* window_;
};

} // namespace

void showOnboardingWindow(OnboardingViewModel::Desktop desktop, std::function<void()> onComplete, std::function<void()> onClosed)
{
    if (!hasGui())
        return;
    if (onboardingView) {
        qCInfo(log::appState, "onboarding window raised");
        raise(onboardingView);
        return;
    }
    auto* view = makeView(QStringLiteral("Welcome to Orvo"), QSize(500, 450));
    view->setObjectName(DemoCaptureWindowIdentifiers::onboarding); // how a demo capture finds it
    auto* bridge = new OnboardingBridge(std::make_unique<OnboardingViewModel>(std::move(desktop)), view);
    auto finished = std::make_shared<bool>(false);
    QObject::connect(bridge, &OnboardingBridge::completed, view, [view, finished, onComplete = std::move(onComplete)] {
        *finished = true;
        if (onComplete)
            onComplete();
        view->close();
    });
    QObject::connect(bridge, &OnboardingTextSource::languageRevisionChanged, view,
                     [view] { view->setTitle(localizedString(QStringLiteral("Welcome to Orvo"))); });
    // Closed by the user or at the end: the window and its model go.
    QObject::connect(view, &QWindow::visibleChanged, view, [view, finished, onClosed = std::move(onClosed)](bool visible) {
        if (visible)
            return;
        view->deleteLater();
        if (!*finished && onClosed)
            onClosed();
    });
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/OnboardingWindowView.qml")));
    onboardingView = view;
    raise(view);
    qCInfo(log::appState, "onboarding window shown");
}

void closeOnboardingWindow()
{
    if (onboardingView)
        onboardingView->close();
}

bool isOnboardingWindowOpen() { return !onboardingView.isNull(); }

QQuickWindow* onboardingWindow() { return onboardingView.data(); }

OnboardingViewModel::Desktop systemOnboardingDesktop()
{
    OnboardingViewModel::Desktop desktop;
    desktop.accessibilityGranted = [] { return Workspace::shared().isAccessibilityTrusted(); };
    desktop.waylandSession = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    desktop.frontmostApplicationName = []() -> std::optional<QString> {
        for (const auto& app : Workspace::shared().runningApplications())
            if (app && app->isActive())
                return app->localizedName().value_or(QString());
        return std::nullopt;
    };
    // Granted when a notification server answers; never waited for.
    desktop.askNotificationServer = [](std::function<void(bool)> answer) {
        UserNotificationCenter::current().requestAuthorization(
            UserNotificationCenter::alert | UserNotificationCenter::sound,
            [answer = std::move(answer)](bool granted, const std::optional<UserNotificationError>&) { answer(granted); });
    };
    desktop.sendSampleNotification = [] {
        UserNotificationRequest request;
        request.identifier = QStringLiteral("onboarding_test_") + QString::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'g', 17);
        request.title = localizedString(QStringLiteral("Permission Grant Notification"));
        request.body = localizedString(QStringLiteral("I am now connected. I will alert you if I need help."));
        request.soundName = UserNotificationRequest::defaultSoundName();
        request.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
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
    if (!hasGui() || blockedView)
        return;
    auto* view = makeView(startupBlockedTitle(reason), QSize(420, 280));
    auto* bridge = new StartupBlockedBridge(reason, std::move(help), quit, view);
    // Closing it is quitting: a copy that may not run has nothing left to show.
    QObject::connect(view, &QWindow::visibleChanged, view, [view, quit](bool visible) {
        if (visible)
            return;
        qCInfo(log::appState, "start-up blocked window closed; quitting");
        view->deleteLater();
        if (quit)
            quit();
    });
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/StartupBlockedWindowView.qml")));
    new ClosedByEscape(view);
    blockedView = view;
    if (takeFocus) {
        raise(view);
    } else {
        view->setFlag(Qt::WindowDoesNotAcceptFocus);
        view->show();
    }
}

void closeStartupBlockedWindow()
{
    if (blockedView) {
        // Closed by start-up, not by the user: not a quit.
        QObject::disconnect(blockedView, &QWindow::visibleChanged, nullptr, nullptr);
        blockedView->close();
        blockedView->deleteLater();
    }
}

void showPermissionRescueWindow(std::function<void()> quit, std::function<void()> resume)
{
    if (!hasGui())
        return;
    if (rescueView) {
        raise(rescueView);
        return;
    }
    auto* view = makeView(QStringLiteral("Action Required"), QSize(500, 450));
    auto* bridge = new PermissionRescueBridge(std::move(quit), std::move(resume), view);
    QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
        if (!visible)
            view->deleteLater();
    });
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/PermissionRescueWindowView.qml")));
    rescueView = view;
    raise(view);
}

void closePermissionRescueWindow()
{
    if (rescueView)
        rescueView->close();
}

bool isPermissionRescueWindowOpen() { return !rescueView.isNull(); }

void showHelperToolInstallWindow(const QVariantMap& userInfo)
{
    if (!hasGui())
        return;
    if (helperView) {
        raise(helperView);
        return;
    }
    const QVariant isUpdate = userInfo.value(QStringLiteral("isUpdate"));
    auto* view = makeView(QStringLiteral("Action Required"), QSize(480, 620));
    auto* bridge = new HelperInstallBridge(isUpdate.typeId() == QMetaType::Bool && isUpdate.toBool(),
                                           {[] { return HelperToolInstaller::shared().install(); },
                                            [] { return HelperToolInstaller::shared().lastFailureDetail(); }},
                                           view);
    QObject::connect(bridge, &HelperInstallBridge::dismissRequested, view, &QQuickView::close);
    QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
        if (!visible) {
            view->deleteLater();
            NotificationCenter::defaultCenter().post(ShellNotificationNames::helperToolInstallWindowDidClose);
        }
    });
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/HelperInstallWindowView.qml")));
    helperView = view;
    raise(view);
}

void showSettingsMigrationWindow(const SettingsMigrationCandidate& defaultCandidate, const std::vector<SettingsMigrationCandidate>& alternatives,
                                 bool manual, std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                 std::function<void()> onClosed)
{
    if (!hasGui())
        return;
    if (migrationView) {
        raise(migrationView);
        return;
    }
    auto* view = makeView(QStringLiteral("Existing Orvo Settings Found"), QSize(500, 360));
    if (!manual)
        view->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint); // answered, never just closed
    auto* bridge = new SettingsMigrationBridge(defaultCandidate, alternatives, std::move(onImport), std::move(onDecline), view);
    QObject::connect(bridge, &OnboardingTextSource::languageRevisionChanged, view,
                     [view] { view->setTitle(localizedString(QStringLiteral("Existing Orvo Settings Found"))); });
    QObject::connect(view, &QWindow::visibleChanged, view, [view, onClosed = std::move(onClosed)](bool visible) {
        if (visible)
            return;
        view->deleteLater();
        if (onClosed)
            onClosed();
    });
    view->setInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/Onboarding/qml/SettingsMigrationWindowView.qml")));
    // 500 wide; as tall as the rows and the failure line need, 360 at least.
    if (auto* root = view->rootObject()) {
        const auto fit = [view, root] {
            const QSize size(500, std::max(360, int(std::ceil(root->implicitHeight()))));
            view->setMinimumSize(size);
            view->setMaximumSize(size);
            view->resize(size);
        };
        fit();
        QObject::connect(root, &QQuickItem::implicitHeightChanged, view, fit);
    }
    migrationView = view;
    raise(view);
    qCInfo(log::appState, "settings import prompt shown (%s)", manual ? "asked for" : "at start-up");
}

void raiseSettingsMigrationWindow()
{
    if (migrationView)
        raise(migrationView);
}

void closeSettingsMigrationWindow()
{
    if (!migrationView)
        return;
    // Answered: not a close by the user.
    QObject::disconnect(migrationView, &QWindow::visibleChanged, nullptr, nullptr);
    migrationView->close();
    migrationView->deleteLater();
    migrationView = nullptr;
}

bool isSettingsMigrationWindowOpen() { return !migrationView.isNull(); }

QQuickWindow* settingsMigrationWindow() { return migrationView.data(); }

} // namespace orvo
