/*
 * Connects the rule editor's QML to the stored application rules: a sorted list, the fields of the
 * selected rule and the actions on them. An edit changes a copy of the stored rule and hands it to
 * UserSettings; a change of appConfigs then runs refresh(), which rebuilds the list and, through
 * refreshRule(), the copy in rule_ that the fields read. selected_ decides which rule is shown,
 * edited and given a recorded shortcut. Folder choice, desktop checks and keystrokes go through
 * the replaceable functions in Effects.
 */
#include "settingswindow/AppRulesBridge.h"

#include "appcore/AppState.h"
#include "appcore/ProxyTriggerIntent.h"
#include "presentation/AppIconSources.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "processes/AppIconLoader.h"
#include "settings/UserSettings.h"
#include "settingswindow/AppRuleFields.h"
#include "switcher/ShortcutRecorder.h"
#include "vocabulary/AppInfo.h"
#include "settingswindow/ShortcutRecorderBridge.h"
#include "settingswindow/ShownSettings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QPointer>

#include <algorithm>

namespace orvo {

namespace {

// One slot shared by the setter and the system effects, empty until setSystemFolderChooser() fills
// it.
std::function<void(std::function<void(const QString&)>)>& systemFolderChooser()
{
    static std::function<void(std::function<void(const QString&)>)> chooser;
    return chooser;
}

// Folders of file-manager windows come from FileManager1, running or started on demand.
bool fileManagerTellsFolders()
{
    // The bus calls below block until they are answered; refreshRule() keeps the result, so that
    // not every edit waits for them.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.FileManager1");
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

AppRulesBridge::Effects AppRulesBridge::systemEffects()
{
    Effects effects;
    effects.chooseFolder = [](std::function<void(const QString&)> done) {
        // Looked up when a folder is wanted, so a chooser set after the bridge was made is still
        // found. With none, the empty path is answered at once, and addFolder() drops it.
        if (const auto& chooser = systemFolderChooser())
            chooser(std::move(done));
        else
            done(QString());
    };
    // The order of the pair matters: refreshRule() keeps it in access_, whose first half is shown
    // as "windowManager" and whose second as "folders".
    effects.fileManagerAccess = [] { return std::pair{Workspace::shared().hasWindowManagerAndKeySimulation(), fileManagerTellsFolders()}; };
    // The same path as the proxy shortcut itself; the switcher provides it where keys can be typed.
    effects.sendKeystroke = [](std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId) -> QCoro::Task<void> {
        // A copy in the coroutine's own frame, so that the function lasts through the suspension
        // even if the environment is replaced meanwhile.
        const auto simulate = ProxyTriggerIntent::environment().simulateKeystroke;
        if (simulate)
            co_await simulate(keyCode, modifiers, std::move(bundleId), true);
    };
    effects.canSendKeystroke = [] { return bool(ProxyTriggerIntent::environment().simulateKeystroke); };
    return effects;
}

void AppRulesBridge::setSystemFolderChooser(std::function<void(std::function<void(const QString&)>)> chooser)
{
    systemFolderChooser() = std::move(chooser);
}

AppRulesBridge::AppRulesBridge(QObject* parent) : AppRulesBridge(shownSettings(), systemEffects(), parent) {}

// Without effects the bridge still shows and edits rules: each effect is tested before it is
// called, so addFolder() and testShortcut() do nothing and the access is not asked for.
AppRulesBridge::AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent)
    : AppRulesBridge(settings, Effects{}, parent)
{
}

AppRulesBridge::AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent)
    : FieldTable(parent), settings_(settings), rules_(new ApplicationListModel(this)), effects_(std::move(effects))
{
    declareRuleFields();
    // The selected rule's proxy shortcut: written only when the user confirms, and only into the
    // rule that was selected (a change of selection cancels a recording).
    ShortcutRecorder::Services recorder;
    recorder.isRecordingShortcut = &AppState::shared().isRecordingShortcut;
    recorder.keysOnly = true;
    recorder.read = [this]() -> RecordedShortcut {
        const auto settings = settings_.get();
        if (!settings)
            return {};
        const auto& configs = settings->appConfigs.get();
        const auto it = configs.find(selected_);
        return it == configs.end() ? RecordedShortcut{} : RecordedShortcut{it->second.proxyKeyCode, it->second.proxyModifiers, std::nullopt};
    };
    recorder.write = [this](const RecordedShortcut& shortcut) {
        // A proxy shortcut is a key; a mouse button is never recorded for it.
        if (shortcut.mouseTrigger)
            return;
        editSelected([&](AppConfig& rule) {
            // Compared before the two assignments, which would otherwise make both sides equal and
            // keep the shortcut from being stored. Clearing the key drops its modifiers too.
            const bool changed = rule.proxyKeyCode != shortcut.keyCode || rule.proxyModifiers != shortcut.modifiers;
            rule.proxyKeyCode = shortcut.keyCode;
            rule.proxyModifiers = shortcut.keyCode ? shortcut.modifiers : std::nullopt;
            return changed;
        });
    };
    // The recorder has to exist before refresh() runs below, since refreshRule() may emit its
    // signal, and before select() asks whether it is recording.
    recorder_ = std::make_unique<ShortcutRecorder>(std::move(recorder));
    recorderBridge_ = new ShortcutRecorderBridge(*recorder_, this);
    recorderBridge_->setAcceptsMouseButtons(false);
    // A new UserSettings object brings its own appConfigs, so the subscription is moved to it
    // before the list is read again.
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        refresh();
    });
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) { refresh(); });
    bind();
    refresh();
}

// recorderBridge_ is a child of this object, and QObject deletes children only after the members
// are gone. It was built on *recorder_, so leaving it to QObject would let it outlive the
// recorder.
AppRulesBridge::~AppRulesBridge()
{
    // The recorder's view goes first; a recording still running ends here.
    delete recorderBridge_;
    recorder_.reset();
}

QObject* AppRulesBridge::shortcutRecorder() const { return recorderBridge_; }

void AppRulesBridge::bind()
{
    // Dropped first, so that no subscription to the old settings remains when there are none now.
    configsSub_ = {};
    if (const auto& settings = settings_.get())
        configsSub_ = settings->appConfigs.subscribeAfterChange([this](const std::map<QString, AppConfig>&) { refresh(); });
}

void AppRulesBridge::refresh()
{
    const auto& settings = settings_.get();
    // Pointers into the settings' map, valid only as long as the map is not changed before the
    // rows are built. Rules of equal name keep the map's order by key.
    std::vector<const AppConfig*> sorted;
    if (settings)
        for (const auto& [key, config] : settings->appConfigs.get())
            sorted.push_back(&config);
    // Plain comparison: capitals before small letters, as the names are stored.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AppConfig* a, const AppConfig* b) { return a->name < b->name; });
    std::vector<ApplicationListModel::Row> rows;
    rows.reserve(sorted.size());
    const int revision = AppIconSources::iconRevision();
    for (const AppConfig* config : sorted) {
        ApplicationListModel::Row row;
        row.bundleIdentifier = config->bundleIdentifier;
        // The sort above went by the stored name, so a rule without one stands at the top although
        // its row shows the identifier.
        row.displayName = config->name.isEmpty() ? config->bundleIdentifier : config->name;
        if (AppIconLoader::shared().icon(config->bundleIdentifier))
            row.iconSource = AppIconSources::liveSource(config->bundleIdentifier, revision);
        rows.push_back(std::move(row));
    }
    rules_->setRows(std::move(rows));
    refreshRule();
}

void AppRulesBridge::declareRuleFields()
{
    std::vector<ViewField> fields;
    fields.push_back({QStringLiteral("selected"), [this] { return QVariant(selected_); },
                      [this](const QVariant& value) {
                          if (value.typeId() == QMetaType::QString)
                              select(value.toString());
                      }});
    // The lambdas keep references to the table's elements, which works because appRuleFields()
    // returns a static vector and not a copy.
    for (const auto& field : appRuleFields())
        fields.push_back({field.key, [this, &field] { return rule_ ? field.read(*rule_) : QVariant(); },
                          [this, &field](const QVariant& value) {
                              // Storing a change refreshes the values by way of appConfigs. That
                              // does not help when nothing changed: 9000 written over a stored
                              // 7200 is clamped back to 7200, the view still holds 9000, and the
                              // signal below makes it read again.
                              editSelected([&](AppConfig& rule) { return field.write(rule, value); });
                              // A refused or clamped value: the view shows the stored one again.
                              if (this->value(field.key) != value)
                                  Q_EMIT valuesChanged();
                          }});
    // What the editor shows of the selected rule beside the fields; QML only reads them.
    const auto ruleShown = [this](QString key, std::function<QVariant(const AppConfig&)> read) {
        return ViewField{std::move(key), [this, read = std::move(read)] { return rule_ ? read(*rule_) : QVariant(); }, nullptr};
    };
    fields.push_back(ruleShown(QStringLiteral("bundleIdentifier"), [](const AppConfig& rule) { return rule.bundleIdentifier; }));
    fields.push_back(ruleShown(QStringLiteral("name"), [](const AppConfig& rule) { return rule.name.isEmpty() ? rule.bundleIdentifier : rule.name; }));
    // A rule under the identifier of an application no desktop entry names lasts while that process
    // runs, on this device only.
    fields.push_back(ruleShown(QStringLiteral("processOnly"), [](const AppConfig& rule) {
        return AppInfo::pidOfUnknownApplicationKey(rule.bundleIdentifier).has_value();
    }));
    fields.push_back(ruleShown(QStringLiteral("iconSource"), [](const AppConfig& rule) {
        return AppIconLoader::shared().icon(rule.bundleIdentifier) ? AppIconSources::liveSource(rule.bundleIdentifier, AppIconSources::iconRevision())
                                                                   : QString();
    }));
    fields.push_back(ruleShown(QStringLiteral("strategies"), [](const AppConfig& rule) {
        QStringList strategies;
        for (const auto strategy : rule.supportedWindowRuleStrategies())
            strategies.append(rawValue(strategy));
        return strategies;
    }));
    fields.push_back(ruleShown(QStringLiteral("has"), [](const AppConfig& rule) {
        QVariantMap has;
        // These have to be the names hasRuleCapability() knows; a misspelled one would simply read
        // as off.
        for (const char* capability : {"network", "media", "windowRules", "automation"})
            has.insert(QString::fromLatin1(capability), hasRuleCapability(rule, QString::fromLatin1(capability)));
        return has;
    }));
    fields.push_back(ruleShown(QStringLiteral("canTestShortcut"), [this](const AppConfig& rule) {
        // A missing canSendKeystroke counts as yes. testShortcut() repeats the test, as the answer
        // may have changed since this value was read.
        const bool canSend = effects_.sendKeystroke && (!effects_.canSendKeystroke || effects_.canSendKeystroke());
        return canSend && rule.proxyKeyCode.has_value();
    }));
    fields.push_back(ruleShown(QStringLiteral("access"), [this](const AppConfig&) {
        return QVariantMap{{QStringLiteral("windowManager"), access_.first}, {QStringLiteral("folders"), access_.second}};
    }));
    declareFields(std::move(fields));
}

void AppRulesBridge::refreshRule()
{
    const auto& settings = settings_.get();
    std::optional<AppConfig> config = settings && !selected_.isEmpty() ? settings->config(selected_) : std::nullopt;
    // Only a rule stored under exactly this key; config() also answers for a variant's base.
    if (config && config->bundleIdentifier != selected_)
        config.reset();
    // What closing a file manager's windows needs of this desktop, asked once per rule shown.
    if (config && config->windowRuleStrategy == AppConfig::WindowRuleStrategy::closeNonWhitelisted && effects_.fileManagerAccess
        && accessCheckedFor_ != selected_) {
        // select() and checkAccess() clear this key so that the next pass asks again. Rules with
        // another strategy skip the block, and access_ then still holds an earlier answer.
        accessCheckedFor_ = selected_;
        access_ = effects_.fileManagerAccess();
    }
    rule_ = std::move(config);
    if (refreshValues())
        recorder_->changed.emit();
}

// The order matters: a recording has to end while selected_ still names its rule, because the
// recorder writes to whichever rule is selected, and accessCheckedFor_ has to be cleared before
// refreshRule() compares it. A key that is not stored is accepted and shows no rule.
void AppRulesBridge::select(const QString& key)
{
    if (key == selected_)
        return;
    // A shortcut being recorded belongs to the rule it was started for.
    if (recorder_->isRecording())
        recorder_->cancel();
    selected_ = key;
    // What the desktop offers is asked again each time a rule is shown.
    accessCheckedFor_.clear();
    refreshRule();
}

QVariantList AppRulesBridge::thresholdOptions() { return trafficThresholdOptions(); }
QVariantList AppRulesBridge::guardRows() { return appGuardRows(); }

QVariantList AppRulesBridge::presetOptions()
{
    // The values are the names newAppRule() compares, so they cannot be changed here alone.
    QVariantList options;
    for (const auto& [value, text] : {std::pair{"Standard", "Standard (Default)"}, std::pair{"Browser Mode", "Browser (Secure)"},
                                      std::pair{"Media Mode", "Media Player (Protected)"}, std::pair{"Productivity Mode", "Productivity (Long Timeout)"}})
        options.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(value)}, {QStringLiteral("text"), QString::fromLatin1(text)}});
    return options;
}

void AppRulesBridge::addRule(const QString& bundleIdentifier, const QString& displayName, const QString& preset)
{
    // A blank identifier or one that already has a rule is refused, so adding never overwrites.
    // trimmed() serves only the test; the identifier is stored as given.
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings || bundleIdentifier.trimmed().isEmpty() || settings->appConfigs.get().count(bundleIdentifier))
        return;
    settings->updateConfig(newAppRule(bundleIdentifier, displayName.isEmpty() ? bundleIdentifier : displayName, preset));
    // The new rule is shown at once, ready to be edited.
    if (settings->appConfigs.get().count(bundleIdentifier))
        select(bundleIdentifier);
}

void AppRulesBridge::removeRule(const QString& bundleIdentifier)
{
    // If the selected rule is removed, selected_ keeps its key; refreshRule() then finds no rule
    // stored under it, and the fields read as undefined.
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (settings && settings->appConfigs.get().count(bundleIdentifier))
        settings->removeConfig(bundleIdentifier);
}

template <class Edit>
void AppRulesBridge::editSelected(Edit&& edit)
{
    editRule(selected_, std::forward<Edit>(edit));
}

template <class Edit>
void AppRulesBridge::editRule(const QString& key, Edit&& edit)
{
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings)
        return;
    const auto& configs = settings->appConfigs.get();
    const auto it = configs.find(key);
    if (it == configs.end())
        return;
    // The edit works on a copy, so a change reaches the settings only through updateConfig(), and
    // an edit that returns false leaves the stored rule untouched.
    AppConfig rule = it->second;
    if (edit(rule))
        settings->updateConfig(rule);
    else
        refreshRule();
}

void AppRulesBridge::addCapability(const QString& capability)
{
    editSelected([&](AppConfig& rule) { return addRuleCapability(rule, capability); });
}

void AppRulesBridge::removeCapability(const QString& capability)
{
    editSelected([&](AppConfig& rule) { return removeRuleCapability(rule, capability); });
}

void AppRulesBridge::addFolder()
{
    if (!effects_.chooseFolder || selected_.isEmpty())
        return;
    // The answer goes to the rule the chooser was opened for, if it is still stored then.
    QPointer<AppRulesBridge> self(this);
    const QString key = selected_;
    // The chooser may answer after the selection has moved on or the bridge is gone, hence the
    // copied key and the QPointer, which turns null when the bridge is deleted.
    effects_.chooseFolder([self, key](const QString& path) {
        if (!self || path.isEmpty())
            return;
        self->editRule(key, [&](AppConfig& rule) {
            // Paths are compared as plain text, so /a and /a/ count as two folders.
            if (std::find(rule.windowRuleTargets.begin(), rule.windowRuleTargets.end(), path) != rule.windowRuleTargets.end())
                return false;
            rule.windowRuleTargets.push_back(path);
            return true;
        });
    });
}

void AppRulesBridge::removeFolder(const QString& path)
{
    editSelected([&](AppConfig& rule) {
        const auto it = std::find(rule.windowRuleTargets.begin(), rule.windowRuleTargets.end(), path);
        if (it == rule.windowRuleTargets.end())
            return false;
        rule.windowRuleTargets.erase(it);
        return true;
    });
}

void AppRulesBridge::checkAccess()
{
    // Without this, refreshRule() would keep the earlier answer, because the same rule is still
    // selected.
    accessCheckedFor_.clear();
    refreshRule();
}

void AppRulesBridge::testShortcut()
{
    const auto settings = settings_.get();
    if (!settings || !effects_.sendKeystroke || (effects_.canSendKeystroke && !effects_.canSendKeystroke()))
        return;
    const auto& configs = settings->appConfigs.get();
    const auto it = configs.find(selected_);
    if (it == configs.end() || !it->second.proxyKeyCode)
        return;
    // Runs to its end on its own, even when the window closes meanwhile; a second press sends again.
    [](auto send, std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId) -> QCoro::Task<void> {
        // Everything used here arrives as a parameter, because parameters are kept in the
        // coroutine's frame. Captures would live in the lambda object, which is gone at the end of
        // the calling statement while the coroutine may still be waiting.
        co_await send(keyCode, modifiers, std::move(bundleId));
    }(effects_.sendKeystroke, *it->second.proxyKeyCode, it->second.proxyModifiers.value_or(0), it->second.bundleIdentifier);
}

} // namespace orvo

#include "moc_AppRulesBridge.cpp"
