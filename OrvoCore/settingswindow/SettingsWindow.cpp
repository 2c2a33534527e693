#include "settingswindow/SettingsWindow.h"

#include "appcore/AppState.h"
#include "demo/DemoCaptureAcknowledgement.h"
#include "demo/DemoCaptureWindows.h"
#include "demo/DemoModeManager.h"
#include "presentation/AppIconSources.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "processes/AppIconLoader.h"
#include "settings/AppNotifications.h"
#include "settings/LaunchAtLoginManager.h"
#include "settings/UserSettings.h"
#include "settingswindow/AboutBridge.h"
#include "settingswindow/ActivityHistoryBridge.h"
#include "settingswindow/AddApplicationMenuBridge.h"
#include "settingswindow/AdvancedSettingsBridge.h"
#include "settingswindow/BackupManagerBridge.h"
#include "settingswindow/AppRulesBridge.h"
#include "settingswindow/ApplicationListBridge.h"
#include "settingswindow/GeneralSettingsBridge.h"
#include "settingswindow/PrivacySettingsBridge.h"
#include "settingswindow/IconTunerBridge.h"
#include "settingswindow/ScenesBridge.h"
#include "settingswindow/SettingsWindowBridge.h"
#include "settingswindow/ShownSettings.h"
#include "style/ViewHost.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

namespace {

QPointer<QQuickView>& window()
{
    static QPointer<QQuickView> view;
    return view;
}

// The open window's tab bridge (the window is made again when demo mode turns on or off).
QPointer<SettingsWindowBridge>& windowFrame()
{
    static QPointer<SettingsWindowBridge> frame;
    return frame;
}

// A demo batch goes through every tab: a window open before it is left on the tab it showed.
void keepTabAcrossDemoBatches()
{
    static std::optional<SettingsTab> before;
    static const Subscription began = DemoModeManager::shared().batchBegan.subscribe([] {
        before.reset();
        if (window() && window()->isVisible() && windowFrame())
            before = fromRawValue<SettingsTab>(windowFrame()->selectedTab());
    });
    static const Subscription ended = DemoModeManager::shared().batchEnded.subscribe([] {
        if (const auto tab = std::exchange(before, std::nullopt); tab && window() && window()->isVisible())
            NotificationCenter::defaultCenter().post(AppNotifications::switchSettingsTab, *tab);
    });
}

// Opens a chooser that answers once: the picked path, or an empty one when cancelled.
void openChooserAnsweringOnce(QFileDialog* dialog, std::function<void(const QString&)> done)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
        *answered = true;
        done(path);
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
        if (!std::exchange(*answered, true))
            done(QString());
    });
    dialog->open();
}

// A desktop-entry file picked in a file chooser.
void chooseDesktopEntry(std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(nullptr, StringTables::localizedCore().localizedString(QStringLiteral("Choose Application...")));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(StringTables::localizedCore().localizedString(QStringLiteral("Applications")) + QStringLiteral(" (*.desktop)"));
    dialog->setLabelText(QFileDialog::Accept, StringTables::localizedCore().localizedString(QStringLiteral("Add")));
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (!locations.isEmpty())
        dialog->setDirectory(locations.constLast());
    openChooserAnsweringOnce(dialog, std::move(done));
}

// A folder picked in a folder chooser (a file manager's kept folders).
void chooseFolder(std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(nullptr, StringTables::localizedCore().localizedString(QStringLiteral("Add Path")));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, StringTables::localizedCore().localizedString(QStringLiteral("Select")));
    dialog->setDirectory(QDir::homePath());
    openChooserAnsweringOnce(dialog, std::move(done));
}

// The setting says one thing, the system's login item another: the system wins, unsaved (the
// next save writes it).
void alignLaunchAtLogin()
{
    const auto settings = AppState::shared().settings.get();
    if (!settings)
        return;
    const bool system = LaunchAtLoginManager::shared().isLaunchAtLoginEnabled();
    if (settings->launchAtLogin.get() != system)
        settings->launchAtLogin = system;
}

// Where the user left the window, as "x,y,width,height", restored at the next opening.
const QString kSettingsWindowFrameKey = QStringLiteral("OrvoSettingsWindowFrame");
const QSize kSettingsWindowMinimum(640, 400);

// The stored frame when it is whole numbers, at least the minimum size and its top strip (where
// the title bar is grabbed) lies on a screen now; else none, and the window opens at its default.
std::optional<QRect> storedSettingsWindowFrame()
{
    const auto defaults = UserDefaults::standard();
    const auto text = defaults ? defaults->string(kSettingsWindowFrameKey) : std::nullopt;
    if (!text)
        return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || std::abs(values[i]) > 100000)
            return std::nullopt;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    if (frame.width() < kSettingsWindowMinimum.width() || frame.height() < kSettingsWindowMinimum.height())
        return std::nullopt;
    const QRect grip(frame.left(), frame.top(), frame.width(), 40);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersected(grip).width() >= 100)
            return frame;
    return std::nullopt;
}

void storeSettingsWindowFrame(const QQuickView& view)
{
    if (const auto defaults = UserDefaults::standard()) {
        const QRect frame(view.position(), view.size());
        defaults->setString(kSettingsWindowFrameKey, QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
    }
}

void openSettingsWindow(std::optional<SettingsTab> tab, bool present);

// Follows demo mode for as long as its window lives.
class DemoModeFollower final : public QObject {
public:
    DemoModeFollower(QQuickView* view, SettingsWindowBridge* frame) : QObject(view)
    {
        QPointer<QQuickView> shown(view);
        // Demo mode is written again with the value it has (each scenario turns it on): only a
        // real change makes the window again.
        active_ = DemoModeManager::shared().isDemoModeActive.subscribeAfterChange(
            [shown, frame, was = DemoModeManager::shared().isDemoModeActive.get()](const bool& now) mutable {
                if (now == was)
                    return;
                was = now;
                // Made again, where it was and on the same tab, over what demo mode now shows: its
                // bridges were made over the other settings and scenes.
                Scheduler::main().post([shown, tab = fromRawValue<SettingsTab>(frame->selectedTab())] {
                    if (!shown || shown != window())
                        return;
                    // A window a capture took off the screen stays off it: shown again, it would
                    // take the focus from the popover being captured, which then closes.
                    const bool visible = shown->isVisible();
                    storeSettingsWindowFrame(*shown);
                    ViewHost::dismiss(shown);
                    window() = nullptr;
                    openSettingsWindow(tab, visible);
                });
            });
    }

private:
    Subscription active_;
};

} // namespace

QQuickView* settingsWindow() { return window().data(); }

void showSettingsWindow(std::optional<SettingsTab> tab) { openSettingsWindow(tab, true); }

namespace {

// Made (when it is not there) and, with `present`, shown on top.
void openSettingsWindow(std::optional<SettingsTab> tab, bool present)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const auto selectTab = [tab] {
        if (tab)
            NotificationCenter::defaultCenter().post(AppNotifications::switchSettingsTab, *tab);
    };
    if (QQuickView* existing = window()) {
        if (present)
            ViewHost::present(existing);
        selectTab();
        qCInfo(log::ui(), "settings window raised (requested tab: %s)", tab ? rawValueView(*tab).data() : "none");
        return;
    }
    qCInfo(log::ui(), "⚙️ Opening settings window");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        AddApplicationMenuBridge::setSystemFileChooser(chooseDesktopEntry);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        AppRulesBridge::setSystemFolderChooser(chooseFolder);
    AboutBridge::setSystemUrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
    BackupManagerBridge::setSystemFolderRevealer([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    alignLaunchAtLogin();

    keepTabAcrossDemoBatches();
    auto* frame = new SettingsWindowBridge;
    windowFrame() = frame;
    auto* general = new GeneralSettingsBridge;
    auto* whitelist = new ApplicationListBridge(OrvoApplicationListKind::whitelist);
    auto* blacklist = new ApplicationListBridge(OrvoApplicationListKind::blacklist);
    auto* privacy = new PrivacySettingsBridge;
    using Mode = AddApplicationMenuBridge::Mode;
    // A scene is kept and travels, so its menus offer no process that only a pid names.
    const auto sceneSources = [] {
        AddApplicationMenuBridge::Sources sources = AddApplicationMenuBridge::systemSources();
        sources.offersProcesses = false;
        return sources;
    };
    const std::vector<std::pair<const char*, QObject*>> bridges = {
        {"window", frame},
        {"general", general},
        {"whitelist", whitelist},
        {"blacklist", blacklist},
        {"whitelistMenu", new AddApplicationMenuBridge(Mode::whitelist)},
        {"blacklistMenu", new AddApplicationMenuBridge(Mode::blacklist)},
        {"exclusionMenu", new AddApplicationMenuBridge(Mode::exclusion)},
        {"appRules", new AppRulesBridge},
        {"about", new AboutBridge},
        {"ruleMenu", new AddApplicationMenuBridge(Mode::rule)},
        {"activityHistory", new ActivityHistoryBridge},
        {"privacy", privacy},
        {"advanced", new AdvancedSettingsBridge},
        {"backups", new BackupManagerBridge},
        {"scenes", new ScenesBridge},
        {"iconTuner", new IconTunerBridge},
        {"sceneWhitelistMenu", new AddApplicationMenuBridge(Mode::whitelist, sceneSources())},
        {"sceneBlacklistMenu", new AddApplicationMenuBridge(Mode::blacklist, sceneSources())},
    };
    ViewWindow description{.source = QUrl(QStringLiteral("qrc:/Orvo/SettingsWindow/qml/SettingsWindowView.qml")),
                           .objectName = QStringLiteral("Settings"),
                           .titleKey = QStringLiteral("Settings"),
                           .size = QSize(900, 520),
                           .minimumSize = kSettingsWindowMinimum};
    for (const auto& [name, bridge] : bridges)
        description.properties.insert(QString::fromLatin1(name), QVariant::fromValue(bridge));
    // Closed by the user: the window, its views and the icons they held go.
    description.closed = [] {
        AppIconLoader::shared().clearCache();
        qCInfo(log::ui(), "settings window closed");
    };
    QQuickView* view = ViewHost::create(description);
    for (const auto& [name, bridge] : bridges)
        bridge->setParent(view);
    window() = view;
    // Where the user left it last time, when that is still on a screen.
    if (const auto stored = storedSettingsWindowFrame()) {
        view->resize(stored->size());
        view->setPosition(stored->topLeft());
    }
    // A demo capture finds the window by its identifier and waits until it shows the wanted tab.
    setDemoCaptureIdentifier(view, DemoCaptureWindowIdentifiers::settings);
    new DemoModeFollower(view, frame);
    // A restart asked for from here opens the window again, where it is and on the same tab.
    setSettingsWindowRestartKeeper([shown = QPointer<QQuickView>(view), frame] {
        if (!shown)
            return;
        storeSettingsWindowFrame(*shown);
        if (const auto defaults = UserDefaults::standard())
            defaults->setString(kSettingsWindowReopenKey, frame->selectedTab());
    });
    auto* captureAcknowledgement = new DemoCaptureAcknowledgement([frame] { return settingsCaptureSurface(frame->selectedTab()); }, view);
    // A new tab is told to a waiting capture and logged, for whoever drives the window from outside.
    QObject::connect(frame, &SettingsWindowBridge::valuesChanged, captureAcknowledgement,
                     [frame, captureAcknowledgement, shown = frame->selectedTab()]() mutable {
                         if (frame->selectedTab() == shown)
                             return;
                         shown = frame->selectedTab();
                         captureAcknowledgement->presentedChanged();
                         qCInfo(log::ui(), "settings tab shown: %s", qUtf8Printable(shown));
                     });
    QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
        if (!visible)
            storeSettingsWindowFrame(*view);
    });
    // Back from another application (a terminal, the desktop's settings): the states are read again.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, privacy, [privacy](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            privacy->becameActive();
    });
    // Where the keyboard is, and where that item is drawn in the window, for whoever drives or
    // debugs the window from outside: told with the next frame, once the window has laid it out.
    auto focusTold = std::make_shared<bool>(true);
    QObject::connect(view, &QQuickWindow::activeFocusItemChanged, view, [view, focusTold] {
        *focusTold = false;
        view->update();
    });
    QObject::connect(view, &QQuickWindow::frameSwapped, view, [view, focusTold] {
        if (std::exchange(*focusTold, true))
            return;
        const QQuickItem* item = view->activeFocusItem();
        const QString name = !item ? QStringLiteral("none")
                             : item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                            : item->objectName();
        const QRect at = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect() : QRect();
        qCDebug(log::ui(), "settings window focus: %s at %d,%d %dx%d", qUtf8Printable(name), at.x(), at.y(), at.width(), at.height());
    });
    if (present)
        ViewHost::present(view);
    selectTab();
    qCInfo(log::ui(), "settings window %s: %s", present ? "shown" : "made", qUtf8Printable(frame->selectedTab()));
}

} // namespace

} // namespace orvo
