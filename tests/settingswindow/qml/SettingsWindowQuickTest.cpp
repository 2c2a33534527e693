// Qt Quick Test runner for the settings window's views: the live window view gets real bridges over
// live settings (in memory); the value-rendered views get adapters over snapshots the tests make,
// whose actions a recording sink keeps. The tests reach the model through `settingsModel`.

#include "appcore/AppState.h"
#include "presentation/AppIconSources.h"
#include "presentation/OrvoPresentationAction.h"
#include "platform/AppLanguage.h"
#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "processes/AppIconLoader.h"
#include "platform/UserDefaults.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "appcore/UpdaterManager.h"
#include "history/ActivityHistoryStore.h"
#include "platform/Json.h"
#include "portability/CloudSyncManager.h"
#include "portability/SettingsBackupManager.h"
#include "settings/SceneConfigManager.h"
#include "settingswindow/AboutBridge.h"
#include "settingswindow/ActivityHistoryBridge.h"
#include "settingswindow/AdvancedSettingsBridge.h"
#include "settingswindow/BackupManagerBridge.h"
#include "settingswindow/IconTunerBridge.h"
#include "settingswindow/ScenesBridge.h"
#include "settingswindow/AddApplicationMenuBridge.h"
#include "settingswindow/AppRuleFields.h"
#include "settingswindow/AppRulesBridge.h"
#include "settingswindow/ApplicationListBridge.h"
#include "settingswindow/GeneralSettingsBridge.h"
#include "settingswindow/OrvoSettingsPresentationAdapter.h"
#include "settingswindow/PrivacySettingsBridge.h"
#include "settingswindow/SettingsWindowBridge.h"
#include "settingswindow/ShortcutRecorderBridge.h"
#include "style/ViewHost.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/ShortcutRecorder.h"

#include "QuickRender.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <memory>

namespace orvo {

namespace {

// Keeps a trace of what a value-rendered view asked for. send() turns a settings action into one
// line of text, the action's name followed by its fields, and appends it to the log; the probe's
// actions() hands that log to the tests, which compare it line by line.
struct RecordingSink final : OrvoPresentationActionSink {
    void send(const OrvoPresentationAction& action) override
    {
        // get_if gives null for an action that is not a settings action, and such an action leaves
        // no line in the log.
        const auto* settings = std::get_if<OrvoSettingsAction>(&action.value);
        if (!settings)
            return;
        std::visit(
            [this](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                // The branch is chosen at compile time for each alternative, so a field such as
                // a.id has to exist only in the alternative whose branch reads it. A SetValue with
                // id "quitTimeout" and value "45" becomes "setValue quitTimeout 45". An
                // alternative with no branch of its own is logged as "other", so an unexpected
                // action still shows up in a comparison.
                if constexpr (std::is_same_v<A, OrvoSettingsAction::SetValue>)
                    log.append(QStringLiteral("setValue ") + a.id + QLatin1Char(' ') + a.value);
                else if constexpr (std::is_same_v<A, OrvoSettingsAction::ChooseApplication>)
                    log.append(QStringLiteral("chooseApplication ") + a.list);
                else if constexpr (std::is_same_v<A, OrvoSettingsAction::OpenSystemSettings>)
                    log.append(QStringLiteral("openSystemSettings ") + a.pane);
                else if constexpr (std::is_same_v<A, OrvoSettingsAction::RemoveApplication>)
                    log.append(QStringLiteral("removeApplication ") + a.list + QLatin1Char(' ') + a.bundleIdentifier);
                else
                    log.append(QStringLiteral("other"));
            },
            settings->value);
    }
    QStringList log;
};

// A flat 64 by 64 picture used as an application's icon, so that what is drawn does not depend on
// the icons installed on the machine. Rows meant to have no icon get a null QImage() instead.
QImage swatch(QColor color)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace

// What a test does to the model, as the rest of the application would, and reads back from it.
class SettingsModelProbe : public QObject {
    Q_OBJECT

public:
    // A fresh settings object, installed the way the application replaces it (the bridges rebind).
    Q_INVOKABLE void reset()
    {
        // The new object is given an empty store and an empty whitelist before useSettings()
        // installs it, so nothing that follows AppState sees it half prepared. The pointer is
        // moved away there; later access goes through settings(), which asks AppState again.
        auto settings = std::make_shared<UserSettings>();
        settings->attach(std::make_shared<UserDefaults>());
        settings->whitelist = {};
        AppState::shared().useSettings(std::move(settings));
        // Only the state named from here to the end of the method goes back to its start.
        // Permissions, the helper's state, scenes, history, counters, opened addresses and a
        // prepared pick carry over from one test to the next, so a test that depends on them sets
        // them itself.
        running.clear();
        sent.clear();
        access = {true, true};
        appRuleSelection = QStringLiteral("org.example.Player");
        setLanguage(QStringLiteral("en"));
    }
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value)
    {
        // Writes to the live settings, which is how a test plays a change made elsewhere in the
        // application. A key that is not in this chain changes nothing and reports nothing, so a
        // new key needs a branch here before a test can use it.
        auto& s = settings();
        if (key == QLatin1String("quitTimeout"))
            s.quitTimeout = value.toDouble();
        else if (key == QLatin1String("enableAutoQuit"))
            s.enableAutoQuit = value.toBool();
        else if (key == QLatin1String("advancedMode"))
            s.advancedMode = value.toBool();
        else if (key == QLatin1String("enableMemoryPressureBoost"))
            s.enableMemoryPressureBoost = value.toBool();
        else if (key == QLatin1String("enableDockWindowlessAutoQuit"))
            s.enableDockWindowlessAutoQuit = value.toBool();
        else if (key == QLatin1String("enableFocusIntegration"))
            s.enableFocusIntegration = value.toBool();
    }
    Q_INVOKABLE QVariant value(const QString& key)
    {
        auto& s = settings();
        if (key == QLatin1String("quitTimeout"))
            return s.quitTimeout.get();
        if (key == QLatin1String("enableAutoQuit"))
            return s.enableAutoQuit.get();
        if (key == QLatin1String("pressureIdleMultiplier"))
            return s.pressureIdleMultiplier.get();
        // An invalid QVariant reaches QML as undefined. A test that reads a key without a branch
        // above therefore gets undefined, not 0 or false.
        return {};
    }
    Q_INVOKABLE QStringList list(const QString& which)
    {
        // Two names are matched, and any other text falls through to the dock exclusions. A
        // misspelt "whitelist" therefore reads a different list instead of failing.
        const auto& v = which == QLatin1String("blacklist") ? settings().blacklist.get()
            : which == QLatin1String("whitelist")           ? settings().whitelist.get()
                                                            : settings().dockAutoQuitExclusions.get();
        return QStringList(v.begin(), v.end());
    }
    Q_INVOKABLE void setList(const QString& which, const QStringList& keys)
    {
        // The fallback differs from list(): any name but "blacklist" writes the whitelist. The
        // dock exclusions can be read through list() but not set here.
        std::vector<QString> v(keys.begin(), keys.end());
        if (which == QLatin1String("blacklist"))
            settings().blacklist = v;
        else
            settings().whitelist = v;
    }
    Q_INVOKABLE bool hasPendingSave() { return settings().hasPendingSave(); }
    // A stored rule's field as the editor sees it; undefined when there is no such rule.
    Q_INVOKABLE QVariant ruleValue(const QString& id, const QString& key)
    {
        const auto& rules = settings().appConfigs.get();
        const auto it = rules.find(id);
        const AppRuleField* field = appRuleField(key);
        // Both lookups have to succeed: the rule must be stored and the key must name a field of
        // the editor. Either one missing gives the same invalid value, so undefined alone does not
        // tell which it was.
        return it != rules.end() && field ? field->read(it->second) : QVariant();
    }
    Q_INVOKABLE QStringList ruleKeys()
    {
        QStringList keys;
        for (const auto& [key, rule] : settings().appConfigs.get())
            keys.append(key);
        return keys;
    }
    // A rule with every capability on, as another part of the application would store it.
    Q_INVOKABLE void storeFullRule(const QString& id, const QString& name)
    {
        // The rule is completed as a local object and handed over in one updateConfig(), so the
        // settings do not pass through a series of half-filled rules. The download threshold of
        // 1048576 is 1024 x 1024.
        AppConfig rule(id, name);
        rule.customTimeout = 1800;
        rule.enableForceQuit = true;
        rule.enableDownloadGuard = true;
        rule.downloadThreshold = 1048576;
        rule.enableUploadGuard = true;
        rule.enableAudioGuard = true;
        rule.enableMicrophoneGuard = true;
        rule.enableWindowRules = true;
        rule.isInstant = true;
        rule.instantTimeout = 20;
        settings().updateConfig(rule);
    }
    // A file manager's rule with kept folders and a proxy shortcut, for the pictures.
    Q_INVOKABLE void storeFileManagerRule(const QString& id, const QString& name)
    {
        AppConfig rule(id, name);
        rule.enableWindowRules = true;
        rule.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeNonWhitelisted;
        // Three targets of different lengths: an ordinary path, one too long for a line of the
        // editor, and a very short one, so that a picture shows wrapping or eliding next to rows
        // that need neither.
        rule.windowRuleTargets = {QStringLiteral("/home/user/Documents/Projects/Orvo"), QStringLiteral("/srv/shared/archive/2026/very/deep/folder/that/does/not/fit/on/one/line/of/the/editor"),
                                  QStringLiteral("/media/usb")};
        rule.isInstant = true;
        rule.instantTimeout = 15;
        rule.enableProxyTrigger = true;
        // Rules hold the application's own key codes, not Qt's, so the Qt key is converted first.
        // storedProxyShortcut() later turns the stored code back into text.
        rule.proxyKeyCode = shortcutkeys::fromQtKey(Qt::Key_P);
        rule.proxyModifiers = shortcutkeys::kControl | shortcutkeys::kShift;
        settings().updateConfig(rule);
    }
    // The file the next "Choose Application..." picks, written with the given content.
    Q_INVOKABLE void preparePick(const QString& fileName, const QByteArray& content)
    {
        // Truncate drops what an earlier test left under the same name. The file has no explicit
        // close: the QFile closes when the method returns, so the content is written out before
        // the chooser hands the path to a bridge. nextPick holds that path until a menu takes it.
        const QString dir = QDir::temp().filePath(QStringLiteral("orvo-settings-picks"));
        QDir().mkpath(dir);
        QFile file(dir + QLatin1Char('/') + fileName);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        nextPick = file.fileName();
    }
    // The number comes from the list's length before the entry is added: 100 for the first
    // application, 101 for the second. It stays distinct within a test because the list only grows
    // until reset() clears it.
    Q_INVOKABLE void addRunning(const QString& id, const QString& name) { running.emplace_back(int(running.size()) + 100, id, name); }
    // Builds the identifier from the first prefix that AppInfo itself treats as a system one, so
    // the test follows a change of that list. The list must not be empty, since front() is taken
    // unchecked.
    Q_INVOKABLE QString systemBundleId() const { return AppInfo::systemBundleIdPrefixes().front() + QStringLiteral(".panel"); }
    Q_INVOKABLE void setLanguage(const QString& code)
    {
        // English is expressed as no override at all, any other code as an override. The
        // notification's name is passed along so that those who listen for a language change can
        // name their texts anew.
        StringTables::setOverrideLanguage(code == QLatin1String("en") ? std::nullopt : std::optional<QString>(code),
                                        AppNotifications::appLanguageDidChange);
    }
    Q_INVOKABLE void switchTab(const QString& raw)
    {
        // The tab is changed by the same notification that other parts of the application post,
        // not by a call on the bridge. Text that names no tab posts nothing, and the window stays
        // where it was.
        if (const auto tab = fromRawValue<SettingsTab>(raw))
            NotificationCenter::defaultCenter().post(AppNotifications::switchSettingsTab, *tab);
    }

    // A value-rendered view's input: a snapshot (the tab, and which sections it holds) and its sink.
    Q_INVOKABLE QObject* adapter(const QString& tab, bool withSections, bool darkRows)
    {
        // Fills a snapshot by hand and wraps it in an adapter, with no live settings behind it.
        // Without withSections only the selected tab is set and the sections stay as the state's
        // defaults leave them, which lets a test see how a view copes with a section that is not
        // there.
        OrvoPresentationContext<OrvoSettingsPresentationState> context;
        context.state.selectedTab = fromRawValue<SettingsTab>(tab);
        if (withSections) {
            OrvoGeneralSettingsPresentation general;
            general.enableAutoQuit = true;
            general.quitTimeout = 45; // no choice has it
            general.enableMemoryPressureBoost = true;
            general.ramPressurePercent = 87; // no choice has it
            // 8589934592 is 8 x 1024 x 1024 x 1024, so 8 GiB. It needs the ULL type because it
            // does not fit in 32 bits.
            general.swapPressureBytes = 8589934592ULL;
            general.pressureIdleMultiplier = 0.2;
            general.enableDockWindowlessAutoQuit = true;
            // darkRows changes this icon and Player's below, while identifiers and names stay the
            // same. Two snapshots can thus describe the same application with a different picture,
            // which shows whether a view takes up the new image.
            general.dockExclusions = {{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), swatch(darkRows ? Qt::darkCyan : Qt::cyan)}};
            context.state.general = general;
            context.state.whitelist = OrvoApplicationListPresentation{
                OrvoApplicationListKind::whitelist,
                {{QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), swatch(Qt::darkGreen)},
                 {QStringLiteral("org.example.Missing"), QStringLiteral("No Icon"), QImage()}}};
            context.state.blacklist = OrvoApplicationListPresentation{
                OrvoApplicationListKind::blacklist, {{QStringLiteral("org.example.Game"), QStringLiteral("Game"), swatch(Qt::darkRed)}}};
            context.state.privacy = OrvoPrivacySettingsPresentation{true, false, false, true, true, true, false, true};
            using E = ActivityHistoryEvent;
            // The time is read once and used both as the context's present and as the base of the
            // events, so an event made with an age of 60 lies exactly 60 seconds before the
            // snapshot's now, however slowly the test runs.
            const Date now = Date::fromQDateTime(QDateTime::currentDateTime());
            context.now = now;
            const auto row = [&](double ago, E::Outcome outcome, const QString& message) {
                // The age doubles as the last part of the identifier, padded with zeros to twelve
                // digits: 60 gives 000000000060 and 90000 gives 000000090000. The ids are
                // therefore the same on every run, and two rows of one snapshot need different
                // ages to stay distinct.
                return OrvoActivityHistoryRowPresentation{
                    E{QUuid(QStringLiteral("{6f1c0c2e-0000-4000-8000-%1}").arg(int(ago), 12, 10, QLatin1Char('0'))), now.addingSeconds(-ago),
                      QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), E::Category::quit, E::Action::quitFailed, outcome,
                      E::ReasonCode::gracefulQuitFailed, message, std::nullopt, E::Source::autoQuit, std::nullopt},
                    QImage()};
            };
            OrvoActivityHistoryPresentation history;
            history.weeklySummary = {12, 3, 1, false};
            history.selectedOutcome = E::Outcome::failed;
            history.hasRecordedEvents = true;
            // The section titles are fixed words and are not worked out from the dates. 90000
            // seconds is 25 hours, so the second event always falls on an earlier day than now,
            // while the first keeps its title "Today" even when a test runs just after midnight.
            history.daySections = {{QStringLiteral("0"), QStringLiteral("Today"), {row(60, E::Outcome::failed, QStringLiteral("Could not close Editor"))}},
                                   {QStringLiteral("1"), QStringLiteral("Yesterday"), {row(90000, E::Outcome::blocked, QStringLiteral("Could not close Editor"))}}};
            // Reads the id back from the first row, so it has to come after daySections is filled.
            // That row starts expanded in the view.
            history.expandedEventID = history.daySections[0].rows[0].event.id;
            context.state.activityHistory = history;
            // The selection comes from setAppRuleSelection() and is copied into the snapshot here.
            // Changing it later leaves an adapter already made as it is; the test has to ask for a
            // new one. The rows mix a fractional timeout of 90.9, a proxy shortcut and a missing
            // icon.
            context.state.appRules = OrvoAppRulesSettingsPresentation{
                appRuleSelection,
                {{QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), swatch(Qt::darkGreen), true, 90.9, false, std::nullopt, 0},
                 {QStringLiteral("org.example.Player"), QStringLiteral("Player"), swatch(darkRows ? Qt::darkMagenta : Qt::magenta), false, 1800,
                  true, shortcutkeys::fromQtKey(Qt::Key_P), shortcutkeys::kControl | shortcutkeys::kShift},
                 {QStringLiteral("org.example.Missing"), QStringLiteral("No Icon"), QImage(), true, 45, false, std::nullopt, 0}}};
            // parseCanonicalUuid() returns an optional, which is dereferenced without a check
            // because the text is a constant of this method. Fixed ids let a test name a scene in
            // the actions it expects.
            const QUuid work = *parseCanonicalUuid(QStringLiteral("00000000-0000-4000-8000-0000000000A1"));
            const QUuid reading = *parseCanonicalUuid(QStringLiteral("00000000-0000-4000-8000-0000000000A2"));
            context.state.scenes = OrvoScenesSettingsPresentation{
                reading,
                {{work, QStringLiteral("Work"), QStringLiteral("briefcase"), QStringLiteral("teal"), true, false},
                 {reading, QStringLiteral("Reading"), QStringLiteral("book.fill"), QStringLiteral("orange"), false, true}},
                {{QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), swatch(Qt::darkGreen)}},
                {{QStringLiteral("org.example.Game"), QStringLiteral("Game"), swatch(Qt::darkRed)}}};
        }
        // Each adapter gets a new sink, and actions() reads the latest one. Making a second
        // adapter therefore starts an empty log, and what the first one sends afterwards no longer
        // shows there.
        sink = std::make_shared<RecordingSink>();
        // The probe is the adapter's parent. Without a parent, an object returned to QML belongs
        // to the JavaScript engine and may be collected while a view still uses it; with one, it
        // lives as long as the probe.
        return new OrvoSettingsPresentationAdapter(context, sink, this);
    }
    // The history the tab lists: emptied, then filled with the kinds of events a day of Orvo leaves,
    // odd names among them, and `extra` more spread over the weeks before.
    Q_INVOKABLE void seedHistory(bool withEvents, int extra)
    {
        using E = ActivityHistoryEvent;
        // The list is emptied even when events are to follow. Without events the method ends just
        // below, having changed the list in memory and written nothing to the store's defaults
        // itself.
        history->events = std::vector<E>{};
        if (!withEvents)
            return;
        const Date now = Date::fromQDateTime(QDateTime::currentDateTime());
        // Builds an event from its age in seconds and leaves the two optional fields empty. Unlike
        // the snapshot's rows, these events get random ids, so tests find them by name or message.
        const auto make = [&](double ago, const QString& id, const QString& name, E::Category category, E::Action action, E::Outcome outcome,
                              E::ReasonCode reason, E::Source source, const QString& message) {
            return E{QUuid::createUuid(), now.addingSeconds(-ago), id, name, category, action, outcome, reason, message, std::nullopt, source, std::nullopt};
        };
        std::vector<E> events;
        // Ages start past five hours and grow by half an hour: i = 1 gives 19800 seconds, five and
        // a half hours, and i = 48 gives 104400, or 29 hours, so the events spread over several
        // days. The remainder by 7 spreads them over seven identifiers, Old0 to Old6, that share
        // one name.
        for (int i = extra; i > 0; --i)
            events.push_back(make(3600.0 * 5 + i * 1800.0, QStringLiteral("org.example.Old%1").arg(i % 7), QStringLiteral("Old"), E::Category::quit,
                                  E::Action::quitSucceeded, E::Outcome::success, E::ReasonCode::idleTimeoutReached, E::Source::autoQuit,
                                  QStringLiteral("Closed Old %1").arg(i)));
        // The fixed events are younger than any of the extra ones and are appended newest first,
        // while the loop above appends oldest first. The vector as a whole is therefore in no
        // order of time, and the store has to sort it when it takes it in.
        events.push_back(make(60, QStringLiteral("org.example.Player"), QStringLiteral("Player"), E::Category::quit, E::Action::quitFailed,
                              E::Outcome::failed, E::ReasonCode::gracefulQuitFailed, E::Source::autoQuit, QStringLiteral("Could not close Player")));
        events.push_back(make(120, QStringLiteral("org.example.Mail"), QStringLiteral("Mail"), E::Category::quit, E::Action::forceQuitFailed,
                              E::Outcome::failed, E::ReasonCode::forceQuitExecutionFailed, E::Source::manualQuit, QStringLiteral("Could not force close Mail")));
        events.push_back(make(180, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), E::Category::quit, E::Action::quitSucceeded,
                              E::Outcome::success, E::ReasonCode::idleTimeoutReached, E::Source::autoQuit, QStringLiteral("Closed Editor")));
        // An event with an empty identifier, a name that looks like markup and Hebrew letters
        // inside an English sentence. A view that rendered the text as rich text would swallow the
        // tags, and the mixed direction shows how the line is laid out.
        events.push_back(make(240, QString(), QStringLiteral("<b>markup</b>"), E::Category::skipped, E::Action::autoQuitDeferred,
                              E::Outcome::blocked, E::ReasonCode::whitelistRule, E::Source::autoQuit,
                              QStringLiteral("Did not close <b>markup</b> \u05E9\u05DC\u05D5\u05DD because it is in Whitelist")));
        events.push_back(make(300, QStringLiteral("org.example.Long"), QStringLiteral("Long"), E::Category::ruleChange, E::Action::ruleChanged,
                              E::Outcome::info, E::ReasonCode::appRuleChanged, E::Source::settings,
                              QStringLiteral("Closed A Very Long Application Name That Goes On And On Well Past The Width Of Any Row In This Window")));
        // Taken in as a history another program stored: sorted and cleaned once. Recorded one by
        // one, each of the 1,206 events of a full seed sorted and cleaned the whole list again.
        history->flush();
        history->events = std::move(events);
        // encodedEvents() has to find the new events in the store, so the assignment comes first.
        // The bytes are then written under the store's own key, where takeInStoredEvents() picks
        // them up.
        history->defaults().setData(history->defaultsKey(), history->encodedEvents());
        history->takeInStoredEvents();
    }
    // The count goes up with each request and nothing sets it back, reset() included. A test
    // compares it with the value it read before its own action.
    Q_INVOKABLE int installCount() const { return installs; }
    Q_INVOKABLE void postNotClosed() { NotificationCenter::defaultCenter().post(AppNotifications::filterActivityHistoryNotClosed); }
    Q_INVOKABLE void setPermission(const QString& key, bool on)
    {
        // The bridge asks for these values through the callbacks made in applicationAvailable(),
        // so a change here shows when it asks again; nothing is announced. "helperInstallable"
        // works the other way round: on clears the reason that prevents the installation, off sets
        // one. Any key not matched counts as notifications.
        if (key == QLatin1String("accessibility"))
            accessibility = on;
        else if (key == QLatin1String("helper"))
            helper = on;
        else if (key == QLatin1String("helperInstallable"))
            helperBlocked = on ? QString() : QStringLiteral("This copy of Orvo came without the helper's installer.");
        else
            notifications = on;
    }
    Q_INVOKABLE bool notificationFlag(const QString& key)
    {
        // Takes the group of flags as stored and picks one. A key that matches none of the three
        // names reads notifyInstallerEjected, which is how that flag is reached.
        const auto flags = settings().notificationSettings.get();
        return key == QLatin1String("notifyQuitFailed") ? flags.notifyQuitFailed
            : key == QLatin1String("notifySystemEvents") ? flags.notifySystemEvents
            : key == QLatin1String("notifySmartSuggestions") ? flags.notifySmartSuggestions
                                                             : flags.notifyInstallerEjected;
    }
    // The rules' summary selects this rule in the next snapshot.
    Q_INVOKABLE void setAppRuleSelection(const QString& id) { appRuleSelection = id; }
    // The folder the next "Add Path" picks ("" cancels), what this desktop offers the file-manager
    // rule, and the keystrokes "Test Simulation Now" sent ("<key code> <modifiers> <application>").
    Q_INVOKABLE void prepareFolder(const QString& path) { nextFolder = path; }
    // The rules bridge gets the pair through its fileManagerAccess callback, so a new value counts
    // from its next question on.
    Q_INVOKABLE void setFileManagerAccess(bool windowManager, bool folders) { access = {windowManager, folders}; }
    Q_INVOKABLE QStringList sentKeystrokes() const { return sent; }
    Q_INVOKABLE QVariant storedRuleTargets(const QString& id)
    {
        const auto& rules = settings().appConfigs.get();
        const auto it = rules.find(id);
        // A missing rule gives undefined, a rule without targets gives an empty list, so a test
        // can tell the two apart.
        return it == rules.end() ? QVariant() : QVariant(QStringList(it->second.windowRuleTargets.begin(), it->second.windowRuleTargets.end()));
    }
    Q_INVOKABLE QVariant storedProxyShortcut(const QString& id)
    {
        const auto& rules = settings().appConfigs.get();
        const auto it = rules.find(id);
        // A rule without a key code has no shortcut, whatever its modifiers hold, and reads as
        // undefined. With a key code but no modifiers, the text is made with 0 for the modifiers.
        if (it == rules.end() || !it->second.proxyKeyCode)
            return {};
        return shortcutkeys::displayText(*it->second.proxyKeyCode, it->second.proxyModifiers.value_or(0));
    }
    Q_INVOKABLE QString shortcutText(int qtKey, int qtModifiers) const
    {
        // Gives a test the text to expect by the same conversion and naming that
        // storedProxyShortcut() and storedShortcut() use, so the tests need not spell out key
        // names that change with the language.
        return shortcutkeys::displayText(shortcutkeys::fromQtKey(qtKey), shortcutkeys::fromQtModifiers(qtModifiers));
    }
    Q_INVOKABLE QStringList openedUrls() const { return opened; }
    // The window list's ("windowList") or the menu-bar panel's shortcut as stored, as it reads.
    Q_INVOKABLE QString storedShortcut(const QString& which)
    {
        const auto& s = settings();
        // For the window list a mouse button comes before a key: when a trigger is stored, the key
        // code is not looked at. The menu-bar panel has no such case here, and any name other than
        // "windowList" means the panel.
        if (which == QLatin1String("windowList") && s.windowHUDMouseTrigger.get())
            return s.windowHUDMouseTrigger.get()->displayName();
        const auto key = which == QLatin1String("windowList") ? s.windowHUDKeyCode.get() : s.menuBarPopoverKeyCode.get();
        const auto modifiers = which == QLatin1String("windowList") ? s.windowHUDModifiers.get() : s.menuBarPopoverModifiers.get();
        return key ? shortcutkeys::displayText(*key, modifiers.value_or(0)) : QString();
    }
    // The helper as the Advanced tab finds it: whether its files are there and what it answers.
    Q_INVOKABLE void setHelper(bool filesInPlace, const QString& version, const QString& target)
    {
        helperInstalled = filesInPlace;
        // An empty target stands for a helper that needs no update, so its version alone is
        // reported. With a target the answer is that an update is required, and it carries both
        // versions.
        helperAnswer = target.isEmpty() ? HelperToolVersionStatus::available(version) : HelperToolVersionStatus::updateRequired(version, target);
    }
    // A switch's setting as the settings file holds it under that key.
    Q_INVOKABLE bool settingValue(const QString& key)
    {
        // Goes through the whole settings document instead of the live field, so the test checks
        // the key and type that are stored. False means off, missing or not a boolean alike; the
        // type is checked before get<bool>(), which would throw on another type.
        const Json document = settings().toJson();
        const auto it = document.find(key.toStdString());
        return it != document.end() && it->is_boolean() && it->get<bool>();
    }
    // The sync manager follows a folder choice of its own, with no folder chosen, nothing synced.
    Q_INVOKABLE void resetSync()
    {
        // The sync manager is shared by the whole process, so one test's folder and result would
        // otherwise show in the next. The last time and the problem are cleared after the new
        // folder choice is followed, which overrides whatever following it may have set.
        auto& sync = CloudSyncManager::shared();
        sync.followSyncFolder(std::make_shared<UserDefaults>());
        sync.lastSyncTime = std::nullopt;
        sync.problem = CloudSyncManager::Problem::none;
    }
    // A folder for the sync tests, made empty.
    Q_INVOKABLE QString makeSyncFolder(const QString& name)
    {
        // The process id keeps two runs on one machine apart: process 4321 with the name "a" uses
        // orvo-sync-4321/a in the temporary folder. What an earlier test left there is removed
        // before the folder is made again.
        const QString path = QDir::temp().filePath(QStringLiteral("orvo-sync-%1/").arg(QCoreApplication::applicationPid()) + name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }
    // For the pictures: a last sync at 9:41 today, or a problem by name.
    Q_INVOKABLE void showSyncedAtNineFortyOne()
    {
        CloudSyncManager::shared().lastSyncTime = Date::fromQDateTime(QDateTime(QDate::currentDate(), QTime(9, 41)));
    }
    // Backups in a folder of their own, emptied; the relaunches asked for.
    Q_INVOKABLE void clearBackups()
    {
        // The folder is made again at once because writeBackupFile() only opens a file in it and
        // does not create it.
        QDir(backupFolder()).removeRecursively();
        QDir().mkpath(backupFolder());
        relaunches = 0;
        // The restoring mark is static, so it outlives the backup manager and the test that set
        // it. Left on, it would carry over into tests that have nothing to do with a restore.
        SettingsBackupManager::setRestoring(false);
    }
    Q_INVOKABLE void writeBackupFile(const QString& name, const QByteArray& content)
    {
        QFile file(backupFolder() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }
    // Static, so that the test setup can name the same folder when it makes the backup manager and
    // when it removes the files at the end. The process id does not change during a run, so each
    // call gives the same path.
    static QString backupFolder() { return QDir::temp().filePath(QStringLiteral("orvo-settings-backups-%1").arg(QCoreApplication::applicationPid())); }
    // The scenes store starts with the given built-in scenes (by template index), the first active.
    Q_INVOKABLE void resetScenes(const QList<int>& templates)
    {
        // Scenes are taken in the order of the indexes, so resetScenes([2, 0]) stores template 2
        // before template 0 and makes template 2 active. An empty list leaves no scene and no
        // active id.
        std::vector<SceneConfig> list;
        for (int i : templates)
            list.push_back(SceneConfig::templates().at(std::size_t(i)));
        // The scenes go in before the active id, so the id that follows names a scene already in
        // the list. The link is cleared as well, and one save() at the end stores the finished
        // state.
        scenes->scenes = list;
        scenes->activeSceneId = list.empty() ? std::nullopt : std::optional<QUuid>(list.front().id);
        scenes->linkedSceneId = std::nullopt;
        scenes->save();
    }
    // Scenes with names and a colour no editor would store: right to left, markup, very long.
    Q_INVOKABLE void addOddScenes()
    {
        scenes->addCustomScene(QString::fromUtf8("\u05e2\u05d1\u05d5\u05d3\u05d4 \u05e9\u05e7\u05d8\u05d4"), QStringLiteral("star.fill"),
                               QStringLiteral("violet"));
        // Tags and an entity together: shown as plain text, the name keeps every character, while
        // a view that interprets markup would drop the tags and turn the entity into one sign. The
        // icon name is made up, which leads the view to its handling of an unknown symbol.
        scenes->addCustomScene(QStringLiteral("<b>Bold</b> &amp; <i>markup</i>"), QStringLiteral("not.a.symbol"), QStringLiteral("black"));
        scenes->addCustomScene(QString(120, QLatin1Char('W')), QStringLiteral("gamecontroller.fill"), QStringLiteral("brown"));
    }
    Q_INVOKABLE QString sceneName(int index) const { return sceneAt(index).name; }
    Q_INVOKABLE QString sceneIcon(int index) const { return sceneAt(index).icon; }
    Q_INVOKABLE QString sceneColor(int index) const { return sceneAt(index).colorName; }
    // Returns a copy, and a default SceneConfig when the index is outside the list. The three
    // getters above therefore answer with default values for a scene that does not exist;
    // sceneCount() tells whether it does.
    SceneConfig sceneAt(int index) const
    {
        const auto& all = scenes->scenes.get();
        return index >= 0 && std::size_t(index) < all.size() ? all[std::size_t(index)] : SceneConfig{};
    }
    Q_INVOKABLE QStringList sceneList(int index, const QString& which)
    {
        const auto& all = scenes->scenes.get();
        if (index < 0 || std::size_t(index) >= all.size())
            return {};
        // "sceneBlacklist" is the one name matched; anything else reads the whitelist additions.
        // An index outside the list and a scene without additions both give an empty list.
        const auto& v = which == QLatin1String("sceneBlacklist") ? all[std::size_t(index)].blacklistAdditions : all[std::size_t(index)].whitelistAdditions;
        return QStringList(v.begin(), v.end());
    }
    Q_INVOKABLE int sceneCount() const { return int(scenes->scenes.get().size()); }
    Q_INVOKABLE QStringList actions() const { return sink ? sink->log : QStringList(); }


    std::vector<AppInfo> running;
    // The store is made in applicationAvailable(), and the history bridge gets a plain pointer to
    // it. Being shared by the probe does not keep it alive for the bridge after cleanup resets
    // this pointer, so the bridge has to go first.
    std::shared_ptr<ActivityHistoryStore> history;
    bool accessibility = false;
    bool helper = false;
    bool notifications = false;
    int installs = 0;
    // Why the helper cannot be installed here; empty: it can.
    QString helperBlocked;
    bool helperInstalled = true;
    HelperToolVersionStatus helperAnswer = HelperToolVersionStatus::available(QStringLiteral("1.4.0"));
    // MEMBER properties can be read and written from QML, so a test may set a counter back to 0.
    // C++ code that changes the member directly bypasses the property and has to emit
    // countsChanged itself, as the callbacks of the setup do. One signal serves all four counters,
    // so a test woken by it still checks which one moved.
    Q_PROPERTY(int installerOpened MEMBER installerOpened NOTIFY countsChanged)
    Q_PROPERTY(int maintenanceOpened MEMBER maintenanceOpened NOTIFY countsChanged)
    Q_PROPERTY(int relaunches MEMBER relaunches NOTIFY countsChanged)
    // "ShowSettingsMigration" requests posted.
    Q_PROPERTY(int migrationRequests MEMBER migrationRequests NOTIFY countsChanged)
    int installerOpened = 0;
    int migrationRequests = 0;
    // Holds the observer that counts migration requests. It is released in cleanupTestCase(),
    // before the state it reports to goes away.
    Subscription migrationObserved;
    int maintenanceOpened = 0;
    int relaunches = 0;
    std::unique_ptr<SceneConfigManager> scenes;
    // The addresses the About tab asked to open.
    QStringList opened;
    std::shared_ptr<RecordingSink> sink;
    // Used once: the file chooser takes the path and leaves an empty string, so asking again
    // without a new preparePick() answers with an empty path.
    QString nextPick;
    QString appRuleSelection = QStringLiteral("org.example.Player");
    QString nextFolder;
    std::pair<bool, bool> access{true, true};
    QStringList sent;

Q_SIGNALS:
    void countsChanged();

private:
    // Asks AppState on every call, because reset() installs another object. A reference kept
    // across a reset() would belong to settings that are no longer in use.
    static UserSettings& settings() { return *AppState::shared().settings.get(); }
};

// The shortcut recorder's view over real recorders and bridges, one per test.
class RecorderFixture : public QObject {
    Q_OBJECT

public:
    // The interface language of the views made after this call.
    Q_INVOKABLE void setLanguage(const QString& code) { StringTables::setPresentationScopeBundle(StringTables::languageBundle(code)); }
    // A recorder over a stored shortcut of Alt+M; what it writes is kept for written().
    // trusted: clicks in other applications can be seen.
    Q_INVOKABLE QObject* makeRecorder(bool trusted = true)
    {
        // Each world is allocated on its own and the vector holds just the pointer. When the
        // vector grows, the worlds stay where they are, so the callbacks below, which refer to
        // this world, and the recorders made earlier remain valid.
        recorders_.push_back(std::make_unique<RecorderWorld>());
        auto& world = *recorders_.back();
        world.trusted = trusted;
        world.recorder = std::make_unique<ShortcutRecorder>(ShortcutRecorder::Services{
            &world.root.recording, [&world] { return world.stored; }, [&world](const RecordedShortcut& s) { world.stored = s; }, nullptr,
            [&world] { return world.trusted; }, &world.center});
        world.bridge = std::make_unique<ShortcutRecorderBridge>(*world.recorder);
        // The bridge has no parent and belongs to the world's unique_ptr. Without this call the
        // QML engine would take an object returned from an invokable method as its own and could
        // delete it a second time.
        QQmlEngine::setObjectOwnership(world.bridge.get(), QQmlEngine::CppOwnership);
        return world.bridge.get();
    }
    // The last recorder's stored shortcut: keyCode, modifiers, button (-1 for none), recording.
    Q_INVOKABLE QVariantMap written() const
    {
        // Needs at least one makeRecorder() since the last clear(), as back() on an empty vector
        // is undefined. Modifiers and button go out as doubles, the number type of JavaScript; -1
        // stands for none, since 0 is a possible value. An untouched recorder gives 46, 524288
        // (0x80000) and -1.
        const auto& world = *recorders_.back();
        return {{QStringLiteral("keyCode"), world.stored.keyCode ? int(*world.stored.keyCode) : -1},
                {QStringLiteral("modifiers"), world.stored.modifiers ? double(*world.stored.modifiers) : -1.0},
                {QStringLiteral("button"), world.stored.mouseTrigger ? double(world.stored.mouseTrigger->buttonNumber) : -1.0},
                {QStringLiteral("recording"), world.root.recording.get()}};
    }
    // The menu-bar panel's word on its shortcut, to the last recorder.
    Q_INVOKABLE void postMenuBarRegistration(bool registered)
    {
        // Each world has a notification center of its own, so the word reaches the last recorder
        // and not those made before it in the same test.
        recorders_.back()->center.post(QString::fromLatin1(ShortcutRecorder::kMenuBarRegistrationNotification), {},
                                       {{QStringLiteral("registered"), registered}});
    }
    // The recorders go, and the settings window's tests after these meet their own language.
    Q_INVOKABLE void clear()
    {
        // Destroys the bridges handed out by makeRecorder(), so no view may use one after this
        // call.
        recorders_.clear();
        StringTables::setPresentationScopeBundle(std::nullopt);
    }

private:
    struct RecorderRoot : ObservableObject {
        Published<bool> recording{*this, false};
    };
    // One recorder with what it needs around it. Members are destroyed in reverse order, so the
    // bridge goes before the recorder it was built on, and the recorder before the flag, the
    // stored shortcut and the center it was given. Moving the two pointers further up would break
    // that.
    struct RecorderWorld {
        RecorderRoot root;
        RecordedShortcut stored{std::uint16_t(46), std::uint64_t(0x80000), std::nullopt};
        bool trusted = true;
        NotificationCenter center;
        std::unique_ptr<ShortcutRecorder> recorder;
        std::unique_ptr<ShortcutRecorderBridge> bridge;
    };
    std::vector<std::unique_ptr<RecorderWorld>> recorders_;
};

// Builds the bridges once and gives them to the QML tests. Qt Quick Test calls
// applicationAvailable() when the application object exists, then qmlEngineAvailable() for the
// engine of each test file, and cleanupTestCase() at the end. The probe and the bridges are thus
// shared by the test files, and the callbacks below join them: a test changes the probe, and a
// bridge reads the change when it next asks.
class SettingsWindowQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        // Drawn in software: the tests need neither a GPU nor a display server.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Has to come before the bridges: it installs the settings in AppState that they are built
        // over.
        probe_.reset();
        AddApplicationMenuBridge::Sources sources;
        // The list is read from the probe each time a menu asks, so applications added during a
        // test are found. The same sources serve the six menus, which means a prepared file goes
        // to whichever menu asks first.
        sources.runningApplications = [this] { return probe_.running; };
        sources.installedApplications = [] {
            // Viewer stands before Atlas on purpose of order: a menu that sorts by name can be
            // told from one that keeps the order it was given.
            return std::vector<std::pair<QString, QString>>{{QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer")},
                                                             {QStringLiteral("org.example.Atlas"), QStringLiteral("Atlas")}};
        };
        // The file chooser answers at once with the file the test prepared.
        sources.chooseFile = [this](std::function<void(const QString&)> done) { done(std::exchange(probe_.nextPick, QString())); };
        window_ = std::make_unique<SettingsWindowBridge>();
        general_ = std::make_unique<GeneralSettingsBridge>(AppState::shared().settings, GeneralSettingsBridge::Effects{});
        whitelist_ = std::make_unique<ApplicationListBridge>(OrvoApplicationListKind::whitelist);
        blacklist_ = std::make_unique<ApplicationListBridge>(OrvoApplicationListKind::blacklist);
        using Mode = AddApplicationMenuBridge::Mode;
        whitelistMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::whitelist, sources);
        blacklistMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::blacklist, sources);
        exclusionMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::exclusion, sources);
        ruleMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::rule, sources);
        AppRulesBridge::Effects ruleEffects;
        // The answer comes before the call returns, and exchange() empties the prepared folder. A
        // second request without a new prepareFolder() therefore gets an empty path, which counts
        // as a cancelled choice.
        ruleEffects.chooseFolder = [this](std::function<void(const QString&)> done) { done(std::exchange(probe_.nextFolder, QString())); };
        ruleEffects.fileManagerAccess = [this] { return probe_.access; };
        // Records the keystroke instead of sending it. The coroutine takes its arguments by value,
        // so they live in its own frame, and it waits for nothing, so the line is in the log as
        // soon as the task has run. The application is filled in last, so a percent sign in its
        // identifier is not taken for a placeholder.
        ruleEffects.sendKeystroke = [this](std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId) -> QCoro::Task<void> {
            probe_.sent.append(QStringLiteral("%1 %2 %3").arg(keyCode).arg(modifiers).arg(bundleId));
            co_return;
        };
        appRules_ = std::make_unique<AppRulesBridge>(AppState::shared().settings, ruleEffects);
        updater_ = std::make_unique<UpdaterManager>(std::make_shared<UserDefaults>(), BuildInfo(QVariantMap{}));
        // A store apart from the settings' own. It is kept as a member because the history store
        // is created over a reference to it.
        historyDefaults_ = std::make_unique<UserDefaults>();
        probe_.history = ActivityHistoryStore::create(*historyDefaults_, QStringLiteral("history"), 20000);
        history_ = std::make_unique<ActivityHistoryBridge>(probe_.history.get(), HistoryCalendar::current());
        PrivacySettingsBridge::System system;
        system.accessibilityTrusted = [this] { return probe_.accessibility; };
        system.helperInstalled = [this] { return probe_.helper; };
        system.askNotifications = [this](std::function<void(bool)> answer) { answer(probe_.notifications); };
        // Counts the request and then always answers with an error text, so the tests see the path
        // of a failed installation and no administrator's password is asked for.
        system.installHelper = [this](std::function<void(std::optional<QString>)> answer) {
            ++probe_.installs;
            answer(QStringLiteral("Cannot ask for an administrator's password: pkexec could not be started."));
        };
        // Turns the probe's empty text into nullopt, the answer for a helper that can be
        // installed. Any other text is the reason the tab can show.
        system.whyHelperCannotInstall = [this]() -> std::optional<QString> {
            return probe_.helperBlocked.isEmpty() ? std::nullopt : std::optional(probe_.helperBlocked);
        };
        privacy_ = std::make_unique<PrivacySettingsBridge>(AppState::shared().settings, system);
        AdvancedSettingsBridge::Helper helper;
        helper.isInstalled = [this] { return probe_.helperInstalled; };
        helper.checkAndUpgrade = []() -> QCoro::Task<void> { co_return; };
        helper.inspect = [this](std::optional<QString>) -> QCoro::Task<HelperToolVersionStatus> {
            // A copy: the task moves what it returns, which must not empty the probe's answer.
            HelperToolVersionStatus answer = probe_.helperAnswer;
            co_return answer;
        };
        helper.repair = []() -> QCoro::Task<void> { co_return; };
        // Counts the request and signals it. Both arguments are ignored, so the completion
        // callback is not called, and a test cannot wait for anything the bridge would do in it.
        helper.openInstaller = [this](bool, std::function<void()>) {
            ++probe_.installerOpened;
            Q_EMIT probe_.countsChanged();
        };
        helper.openMaintenance = [this] {
            ++probe_.maintenanceOpened;
            Q_EMIT probe_.countsChanged();
        };
        advanced_ = std::make_unique<AdvancedSettingsBridge>(AppState::shared().settings, std::make_shared<UserDefaults>(), helper);
        // The returned subscription is stored in the probe, which keeps the observer registered
        // for the whole run. The handler counts requests from whichever part of the window posts
        // them.
        probe_.migrationObserved = NotificationCenter::defaultCenter().addObserver(AppNotifications::showSettingsMigration, [this](const Notification&) {
            ++probe_.migrationRequests;
            Q_EMIT probe_.countsChanged();
        });
        // Empties and creates the folder before the backup manager is built on it, so the manager
        // does not start with files of another run that had the same process id.
        probe_.clearBackups();
        backupManager_ = std::make_unique<SettingsBackupManager>(SettingsModelProbe::backupFolder());
        // The manager is handed over through a callback, so the bridge gets it when it needs it. A
        // relaunch is counted and signalled instead of carried out, which lets a test check a
        // restore to its end without leaving the process.
        backups_ = std::make_unique<BackupManagerBridge>(AppState::shared().settings,
                                                         BackupManagerBridge::Effects{[this]() -> SettingsBackupManager& { return *backupManager_; },
                                                                                      [this] {
                                                                                          ++probe_.relaunches;
                                                                                          Q_EMIT probe_.countsChanged();
                                                                                      },
                                                                                      {}});
        // Replaces the standard defaults for the process from here on. It comes before the scenes
        // manager, which is built without a store being passed to it; cleanupTestCase() takes the
        // replacement out again.
        UserDefaults::setStandard(std::make_shared<UserDefaults>());
        probe_.scenes = std::make_unique<SceneConfigManager>();
        // The bridge gets a plain pointer to the manager, which the probe owns so that its scene
        // methods can change and read the same list. The bridge has to be destroyed first.
        scenes_ = std::make_unique<ScenesBridge>(probe_.scenes.get(), nullptr, &AppState::shared().settings);
        sceneWhitelistMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::whitelist, sources);
        sceneBlacklistMenu_ = std::make_unique<AddApplicationMenuBridge>(Mode::blacklist, sources);
        // The version is a fixed text, so what the tab shows does not change with a release.
        // Addresses are kept in the probe for openedUrls() and no browser is started.
        about_ = std::make_unique<AboutBridge>(*updater_, QStringLiteral("1.2.0"), AboutBridge::Effects{[this](const QUrl& url) { probe_.opened.append(url.toString()); }, {}});
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Runs for each engine, so every test file finds the same helpers and names. The folder
        // for the pictures is a macro set by the build and must be a string literal, as
        // QStringLiteral requires one.
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
        ViewHost::prepareEngine(*engine);
        auto* context = engine->rootContext();
        // A context property does not take ownership, so these stay plain pointers to objects of
        // this class. They are looked up by name, which makes the names below part of what the QML
        // tests rely on: renaming one here leaves the old name undefined there.
        context->setContextProperty(QStringLiteral("settingsModel"), &probe_);
        context->setContextProperty(QStringLiteral("windowBridge"), window_.get());
        context->setContextProperty(QStringLiteral("generalBridge"), general_.get());
        context->setContextProperty(QStringLiteral("whitelistBridge"), whitelist_.get());
        context->setContextProperty(QStringLiteral("blacklistBridge"), blacklist_.get());
        context->setContextProperty(QStringLiteral("whitelistMenu"), whitelistMenu_.get());
        context->setContextProperty(QStringLiteral("blacklistMenu"), blacklistMenu_.get());
        context->setContextProperty(QStringLiteral("exclusionMenu"), exclusionMenu_.get());
        context->setContextProperty(QStringLiteral("ruleMenu"), ruleMenu_.get());
        context->setContextProperty(QStringLiteral("appRulesBridge"), appRules_.get());
        context->setContextProperty(QStringLiteral("aboutBridge"), about_.get());
        context->setContextProperty(QStringLiteral("historyBridge"), history_.get());
        context->setContextProperty(QStringLiteral("privacyBridge"), privacy_.get());
        context->setContextProperty(QStringLiteral("advancedBridge"), advanced_.get());
        context->setContextProperty(QStringLiteral("backupsBridge"), backups_.get());
        context->setContextProperty(QStringLiteral("scenesBridge"), scenes_.get());
        context->setContextProperty(QStringLiteral("iconTunerBridge"), &iconTuner_);
        context->setContextProperty(QStringLiteral("sceneWhitelistMenu"), sceneWhitelistMenu_.get());
        context->setContextProperty(QStringLiteral("sceneBlacklistMenu"), sceneBlacklistMenu_.get());
        context->setContextProperty(QStringLiteral("recorders"), &recorders_);
    }
    void cleanupTestCase()
    {
        // The icon loader renders on a pool thread; the bridges follow AppState's field, so they go
        // before the root does.
        AppIconLoader::shared().finishPendingLoads();
        // Also gives up the language set for the recorders' views, in case a test ended without
        // calling clear().
        recorders_.clear();
        window_.reset();
        general_.reset();
        whitelist_.reset();
        blacklist_.reset();
        appRules_.reset();
        history_.reset();
        privacy_.reset();
        // Comes after the bridge that points to this store. It cannot be left to the destructor:
        // members go in reverse order, so historyDefaults_ would be destroyed before the probe,
        // and the store would outlive the defaults it was created over.
        probe_.history.reset();
        about_.reset();
        // The About bridge was built on a reference to this updater, so the updater goes after it.
        // The same order holds for the backups bridge and its manager, and for the scenes bridge
        // and its manager.
        updater_.reset();
        advanced_.reset();
        probe_.migrationObserved.reset();
        backups_.reset();
        backupManager_.reset();
        scenes_.reset();
        probe_.scenes.reset();
        QDir(SettingsModelProbe::backupFolder()).removeRecursively();
        SettingsBackupManager::setRestoring(false);
        // Takes out the in-memory defaults set in applicationAvailable(), once the scenes manager
        // created under them is gone.
        UserDefaults::setStandard(nullptr);
        AppState::resetShared();
    }

private:
    // Declared first and so destroyed last. The callbacks given to the bridges and menus reach
    // into the probe, and this order keeps it there while the members below are being destroyed.
    SettingsModelProbe probe_;
    RecorderFixture recorders_;
    std::unique_ptr<SettingsWindowBridge> window_;
    std::unique_ptr<GeneralSettingsBridge> general_;
    std::unique_ptr<ApplicationListBridge> whitelist_;
    std::unique_ptr<ApplicationListBridge> blacklist_;
    std::unique_ptr<AddApplicationMenuBridge> whitelistMenu_;
    std::unique_ptr<AddApplicationMenuBridge> blacklistMenu_;
    std::unique_ptr<AddApplicationMenuBridge> exclusionMenu_;
    std::unique_ptr<AddApplicationMenuBridge> ruleMenu_;
    std::unique_ptr<AppRulesBridge> appRules_;
    std::unique_ptr<UpdaterManager> updater_;
    std::unique_ptr<AboutBridge> about_;
    std::unique_ptr<UserDefaults> historyDefaults_;
    std::unique_ptr<ActivityHistoryBridge> history_;
    std::unique_ptr<PrivacySettingsBridge> privacy_;
    std::unique_ptr<AdvancedSettingsBridge> advanced_;
    std::unique_ptr<SettingsBackupManager> backupManager_;
    std::unique_ptr<BackupManagerBridge> backups_;
    std::unique_ptr<ScenesBridge> scenes_;
    IconTunerBridge iconTuner_;
    std::unique_ptr<AddApplicationMenuBridge> sceneWhitelistMenu_;
    std::unique_ptr<AddApplicationMenuBridge> sceneBlacklistMenu_;
};

} // namespace orvo

// Expands to main(), which creates the setup object and runs the QML tests under the name
// SettingsWindow. The .moc file included below is needed because classes with Q_OBJECT are defined
// in a source file, not in a header.
QUICK_TEST_MAIN_WITH_SETUP(SettingsWindow, orvo::SettingsWindowQuickTestSetup)

#include "SettingsWindowQuickTest.moc"
