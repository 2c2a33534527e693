#include "settingswindow/AppRulesBridge.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarIconImageProvider.h"
#include "platform/NotificationCenter.h"
#include "processes/AppIconLoader.h"
#include "settings/UserSettings.h"
#include "settingswindow/AppRuleFields.h"

#include <algorithm>

namespace orvo {

AppRulesBridge::AppRulesBridge(QObject* parent) : AppRulesBridge(AppState::shared().settings, parent) {}

AppRulesBridge::AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent)
    : QObject(parent), settings_(settings), rules_(new ApplicationListModel(this))
{
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        refresh();
    });
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) { refresh(); });
    bind();
    refresh();
}

AppRulesBridge::~AppRulesBridge() = default;

void AppRulesBridge::bind()
{
    configsSub_ = {};
    if (const auto& settings = settings_.get())
        configsSub_ = settings->appConfigs.subscribeAfterChange([this](const std::map<QString, AppConfig>&) { refresh(); });
}

void AppRulesBridge::refresh()
{
    const auto& settings = settings_.get();
    std::vector<const AppConfig*> sorted;
    if (settings)
        for (const auto& [key, config] : settings->appConfigs.get())
            sorted.push_back(&config);
    // Plain comparison: capitals before small letters, as the names are stored.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AppConfig* a, const AppConfig* b) { return a->name < b->name; });
    std::vector<ApplicationListModel::Row> rows;
    rows.reserve(sorted.size());
    const int revision = MenuBarIconImageProvider::iconRevision();
    for (const AppConfig* config : sorted) {
        ApplicationListModel::Row row;
        row.bundleIdentifier = config->bundleIdentifier;
        row.displayName = config->name.isEmpty() ? config->bundleIdentifier : config->name;
        if (AppIconLoader::shared().icon(config->bundleIdentifier))
            row.iconSource = MenuBarIconImageProvider::liveSource(config->bundleIdentifier, revision);
        rows.push_back(std::move(row));
    }
    rules_->setRows(std::move(rows));
    refreshRule();
}

void AppRulesBridge::refreshRule()
{
    QVariantMap next;
    const auto& settings = settings_.get();
    const std::optional<AppConfig> config = settings && !selected_.isEmpty() ? settings->config(selected_) : std::nullopt;
    // Only a rule stored under exactly this key; config() also answers for a variant's base.
    if (config && config->bundleIdentifier == selected_) {
        for (const auto& field : appRuleFields())
            next.insert(field.key, field.read(*config));
        next.insert(QStringLiteral("bundleIdentifier"), config->bundleIdentifier);
        next.insert(QStringLiteral("name"), config->name.isEmpty() ? config->bundleIdentifier : config->name);
        next.insert(QStringLiteral("iconSource"), AppIconLoader::shared().icon(config->bundleIdentifier)
                                                      ? MenuBarIconImageProvider::liveSource(config->bundleIdentifier, MenuBarIconImageProvider::iconRevision())
                                                      : QString());
        QStringList strategies;
        for (const auto strategy : config->supportedWindowRuleStrategies())
            strategies.append(rawValue(strategy));
        next.insert(QStringLiteral("strategies"), strategies);
        QVariantMap has;
        for (const char* capability : {"network", "media", "windowRules", "automation"})
            has.insert(QString::fromLatin1(capability), hasRuleCapability(*config, QString::fromLatin1(capability)));
        next.insert(QStringLiteral("has"), has);
    }
    if (next == rule_)
        return;
    rule_ = std::move(next);
    Q_EMIT ruleChanged();
}

void AppRulesBridge::setSelected(const QString& key)
{
    if (key == selected_)
        return;
    selected_ = key;
    Q_EMIT selectedChanged();
    refreshRule();
}

QVariantList AppRulesBridge::thresholdOptions() { return trafficThresholdOptions(); }

QVariantList AppRulesBridge::presetOptions()
{
    QVariantList options;
    for (const auto& [value, text] : {std::pair{"Standard", "Standard (Default)"}, std::pair{"Browser Mode", "Browser (Secure)"},
                                      std::pair{"Media Mode", "Media Player (Protected)"}, std::pair{"Productivity Mode", "Productivity (Long Timeout)"}})
        options.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(value)}, {QStringLiteral("text"), QString::fromLatin1(text)}});
    return options;
}

void AppRulesBridge::addRule(const QString& bundleIdentifier, const QString& displayName, const QString& preset)
{
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings || bundleIdentifier.trimmed().isEmpty() || settings->appConfigs.get().count(bundleIdentifier))
        return;
    settings->updateConfig(newAppRule(bundleIdentifier, displayName.isEmpty() ? bundleIdentifier : displayName, preset));
}

void AppRulesBridge::removeRule(const QString& bundleIdentifier)
{
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (settings && settings->appConfigs.get().count(bundleIdentifier))
        settings->removeConfig(bundleIdentifier);
}

template <class Edit>
void AppRulesBridge::editSelected(Edit&& edit)
{
    const std::shared_ptr<UserSettings> settings = settings_.get();
    if (!settings)
        return;
    const auto& configs = settings->appConfigs.get();
    const auto it = configs.find(selected_);
    if (it == configs.end())
        return;
    AppConfig rule = it->second;
    if (edit(rule))
        settings->updateConfig(rule);
    else
        refreshRule();
}

void AppRulesBridge::setValue(const QString& key, const QVariant& value)
{
    const AppRuleField* field = appRuleField(key);
    if (!field)
        return;
    editSelected([&](AppConfig& rule) { return field->write(rule, value); });
    // A refused or clamped value: the view shows the stored one again.
    Q_EMIT ruleChanged();
}

void AppRulesBridge::addCapability(const QString& capability)
{
    editSelected([&](AppConfig& rule) { return addRuleCapability(rule, capability); });
}

void AppRulesBridge::removeCapability(const QString& capability)
{
    editSelected([&](AppConfig& rule) { return removeRuleCapability(rule, capability); });
}

} // namespace orvo
