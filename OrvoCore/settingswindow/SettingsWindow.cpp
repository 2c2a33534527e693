#include "settingswindow/SettingsWindow.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarIconImageProvider.h"
#include "platform/CoreBundle.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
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
#include "settingswindow/ScenesBridge.h"
#include "settingswindow/SettingsWindowBridge.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>

#include <cstdlib>
#include <optional>

namespace orvo {

namespace {

QPointer<QQuickView>& window()
{
    static QPointer<QQuickView> view;
    return view;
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
    auto* dialog = new QFileDialog(nullptr, CoreBundle::localizedCore().localizedString(QStringLiteral("Choose Application...")));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(CoreBundle::localizedCore().localizedString(QStringLiteral("Applications")) + QStringLiteral(" (*.desktop)"));
    dialog->setLabelText(QFileDialog::Accept, CoreBundle::localizedCore().localizedString(QStringLiteral("Add")));
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (!locations.isEmpty())
        dialog->setDirectory(locations.constLast());
    openChooserAnsweringOnce(dialog, std::move(done));
}

// A folder picked in a folder chooser (a file manager's kept folders).
void chooseFolder(std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(nullptr, CoreBundle::localizedCore().localizedString(QStringLiteral("Add Path")));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, CoreBundle::localizedCore().localizedString(QStringLiteral("Select")));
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

bool darkDesktop() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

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

} // namespace

QQuickView* settingsWindow() { return window().data(); }

void showSettingsWindow(std::optional<SettingsTab> tab)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const auto selectTab = [tab] {
        if (tab)
            NotificationCenter::defaultCenter().post(AppNotifications::switchSettingsTab, *tab);
    };
    if (QQuickView* existing = window()) {
        existing->show();
        existing->raise();
        existing->requestActivate();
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

    auto* view = new QQuickView;
    window() = view;
    view->setObjectName(QStringLiteral("Settings"));
    view->resize(900, 520);
    view->setMinimumSize(kSettingsWindowMinimum);
    if (const auto frame = storedSettingsWindowFrame()) {
        view->resize(frame->size());
        view->setPosition(frame->topLeft());
    }
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->engine()->addImageProvider(QString::fromLatin1(MenuBarIconImageProvider::providerId), new MenuBarIconImageProvider);

    auto* frame = new SettingsWindowBridge(view);
    const auto retitle = [view] { view->setTitle(CoreBundle::localizedCore().localizedString(QStringLiteral("Settings"))); };
    retitle();
    QObject::connect(frame, &SettingsWindowBridge::languageRevisionChanged, view, retitle);
    auto* general = new GeneralSettingsBridge(view);
    auto* whitelist = new ApplicationListBridge(OrvoApplicationListKind::whitelist, view);
    auto* blacklist = new ApplicationListBridge(OrvoApplicationListKind::blacklist, view);
    auto* privacy = new PrivacySettingsBridge(view);
    // Back from another application (a terminal, the desktop's settings): the states are read again.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, privacy, [privacy](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            privacy->becameActive();
    });
    using Mode = AddApplicationMenuBridge::Mode;
    view->setInitialProperties({
        {QStringLiteral("window"), QVariant::fromValue<QObject*>(frame)},
        {QStringLiteral("general"), QVariant::fromValue<QObject*>(general)},
        {QStringLiteral("whitelist"), QVariant::fromValue<QObject*>(whitelist)},
        {QStringLiteral("blacklist"), QVariant::fromValue<QObject*>(blacklist)},
        {QStringLiteral("whitelistMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::whitelist, view))},
        {QStringLiteral("blacklistMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::blacklist, view))},
        {QStringLiteral("exclusionMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::exclusion, view))},
        {QStringLiteral("appRules"), QVariant::fromValue<QObject*>(new AppRulesBridge(view))},
        {QStringLiteral("about"), QVariant::fromValue<QObject*>(new AboutBridge(view))},
        {QStringLiteral("ruleMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::rule, view))},
        {QStringLiteral("activityHistory"), QVariant::fromValue<QObject*>(new ActivityHistoryBridge(view))},
        {QStringLiteral("privacy"), QVariant::fromValue<QObject*>(privacy)},
        {QStringLiteral("advanced"), QVariant::fromValue<QObject*>(new AdvancedSettingsBridge(view))},
        {QStringLiteral("backups"), QVariant::fromValue<QObject*>(new BackupManagerBridge(view))},
        {QStringLiteral("scenes"), QVariant::fromValue<QObject*>(new ScenesBridge(view))},
        {QStringLiteral("sceneWhitelistMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::whitelist, view))},
        {QStringLiteral("sceneBlacklistMenu"), QVariant::fromValue<QObject*>(new AddApplicationMenuBridge(Mode::blacklist, view))},
        {QStringLiteral("dark"), darkDesktop()},
    });
    view->setSource(QUrl(QStringLiteral("qrc:/Orvo/SettingsWindow/qml/SettingsWindowView.qml")));
    if (!view->rootObject()) {
        for (const auto& error : view->errors())
            qCCritical(log::ui(), "%s", qUtf8Printable(error.toString()));
    }
    // Orvo ends with the window open: it goes while the application still lives.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, view, [view] { delete view; });
    // Closed by the user: the window, its views and the icons they held go.
    QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
        if (visible)
            return;
        storeSettingsWindowFrame(*view);
        view->deleteLater();
        AppIconLoader::shared().clearCache();
        qCInfo(log::ui(), "settings window closed");
    });
    // Where the keyboard is, for whoever drives or debugs the window from outside.
    QObject::connect(view, &QQuickWindow::activeFocusItemChanged, view, [view] {
        const QQuickItem* item = view->activeFocusItem();
        const QString name = !item ? QStringLiteral("none")
                             : item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                            : item->objectName();
        qCDebug(log::ui(), "settings window focus: %s", qUtf8Printable(name));
    });
    QObject::connect(frame, &SettingsWindowBridge::selectedTabChanged, view,
                     [frame] { qCInfo(log::ui(), "settings tab shown: %s", qUtf8Printable(frame->selectedTab())); });
    view->show();
    view->raise();
    view->requestActivate();
    selectTab();
    qCInfo(log::ui(), "settings window shown: %s", qUtf8Printable(frame->selectedTab()));
}

} // namespace orvo
