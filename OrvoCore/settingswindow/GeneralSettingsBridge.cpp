#include "settingswindow/GeneralSettingsBridge.h"

#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "platform/NotificationCenter.h"
#include "settings/LaunchAtLoginManager.h"
#include "settings/UserSettings.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/GeneralSettingsFields.h"
#include "settingswindow/OrvoSettingsPresentationState.h"
#include "settingswindow/ShownSettings.h"

namespace orvo {

namespace {

GeneralSettingsBridge::Effects systemEffects()
{
    return {[](bool enabled) { LaunchAtLoginManager::shared().setLaunchAtLogin(enabled); },
            [](AppLanguage language) { storePreferredInterfaceLanguage(language); },
            [] {
                keepSettingsWindowForRestart();
                NotificationCenter::defaultCenter().post(ShellNotificationNames::relaunchRequested);
            }};
}

QVariantMap option(const QVariant& value, const QString& text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

} // namespace

GeneralSettingsBridge::GeneralSettingsBridge(QObject* parent) : GeneralSettingsBridge(shownSettings(), systemEffects(), parent) {}

GeneralSettingsBridge::GeneralSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent)
    : FieldTable(parent), settings_(settings), effects_(std::move(effects)), dockExclusions_(new ApplicationListModel(this))
{
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        announceChanges();
    });
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) {
        const auto& current = settings_.get();
        dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
    });
    std::vector<ViewField> fields;
    for (const auto& field : generalSettingsFields())
        fields.push_back({field.key,
                          [this, &field] {
                              // Without a settings object (before the application has loaded one)
                              // the map is empty and writes go nowhere.
                              const auto& current = settings_.get();
                              return current ? field.read(*current) : QVariant();
                          },
                          [this, key = field.key](const QVariant& value) { write(key, value); }});
    declareFields(std::move(fields));
    bind();
    const auto& current = settings_.get();
    dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
}

GeneralSettingsBridge::~GeneralSettingsBridge() = default;

void GeneralSettingsBridge::bind()
{
    // Assigning drops the old object's subscriptions, so a replaced object can no longer reach the view.
    fieldSubs_.clear();
    exclusionsSub_ = {};
    const auto& settings = settings_.get();
    if (!settings)
        return;
    for (const auto& field : generalSettingsFields())
        fieldSubs_.push_back(field.observe(*settings, [this] { announceChanges(); }));
    exclusionsSub_ = settings->dockAutoQuitExclusions.subscribeAfterChange([this](const std::vector<QString>&) { announceChanges(); });
}

void GeneralSettingsBridge::announceChanges()
{
    const auto& current = settings_.get();
    dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
    const QString languageKey = QStringLiteral("appLanguage");
    const QVariant languageBefore = value(languageKey);
    if (!refreshValues())
        return;
    const QVariant language = value(languageKey);
    const bool languageChanged = languageBefore.isValid() && language.isValid() && language != languageBefore;
    // A new language, from this view or from elsewhere: saved, kept for the next launch, and a
    // restart offered; the running interface keeps its language until then.
    if (languageChanged && current) {
        current->save();
        if (effects_.storePreferredLanguage)
            effects_.storePreferredLanguage(current->appLanguage.get());
        Q_EMIT restartOffered();
    }
}

void GeneralSettingsBridge::write(const QString& key, const QVariant& value)
{
    // Held for the write, in case a listener replaces the settings meanwhile.
    const std::shared_ptr<UserSettings> settings = settings_.get();
    const GeneralSettingsField* field = generalSettingsField(key);
    if (!settings || !field)
        return;
    // An unchanged value is not written: a control echoing its bound value back must not cost a save.
    if (!field->write(*settings, value))
        return;
    if (key == QLatin1String("launchAtLogin") && effects_.applyLaunchAtLogin)
        effects_.applyLaunchAtLogin(settings->launchAtLogin.get());
    settings->save();
}

void GeneralSettingsBridge::addDockExclusion(const QString& bundleIdentifier)
{
    const auto& settings = settings_.get();
    if (settings && !bundleIdentifier.isEmpty())
        settings->addDockAutoQuitExclusion(bundleIdentifier);
}

void GeneralSettingsBridge::removeDockExclusion(const QString& bundleIdentifier)
{
    const auto& settings = settings_.get();
    if (settings && !bundleIdentifier.isEmpty())
        settings->removeDockAutoQuitExclusion(bundleIdentifier);
}

void GeneralSettingsBridge::restartNow()
{
    if (effects_.restart)
        effects_.restart();
}

QVariantList GeneralSettingsBridge::languageOptions()
{
    QVariantList options;
    for (const AppLanguage language : allCases<AppLanguage>())
        options.append(option(rawValue(language), label(language)));
    return options;
}

QVariantList GeneralSettingsBridge::idleOptions()
{
    static const std::pair<const char*, int> table[] = {{"1 Minute", 60},    {"2 Minutes", 120},   {"5 Minutes", 300}, {"10 Minutes", 600},
                                                        {"15 Minutes", 900}, {"30 Minutes", 1800}, {"1 Hour", 3600}};
    QVariantList options;
    for (const auto& [text, seconds] : table)
        options.append(option(double(seconds), QString::fromUtf8(text)));
    return options;
}

QVariantList GeneralSettingsBridge::ramOptions()
{
    static const char* const labels[] = {"Earlier (80%)", "Balanced (85%)", "Later (90%)"};
    QVariantList options;
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::ramPercentages.size(); ++i)
        options.append(option(OrvoMemoryPressureSettingsOptions::ramPercentages[i], QString::fromUtf8(labels[i])));
    return options;
}

QVariantList GeneralSettingsBridge::swapOptions()
{
    static const char* const labels[] = {"4 GB", "8 GB", "12 GB", "16 GB"};
    QVariantList options;
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::swapBytes.size(); ++i)
        options.append(option(double(OrvoMemoryPressureSettingsOptions::swapBytes[i]), QString::fromUtf8(labels[i])));
    return options;
}

QVariantList GeneralSettingsBridge::multiplierOptions()
{
    static const char* const labels[] = {"Gentle (50%)", "Balanced (35%)", "Fast (20%)"};
    QVariantList options;
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::idleMultipliers.size(); ++i)
        options.append(option(OrvoMemoryPressureSettingsOptions::idleMultipliers[i], QString::fromUtf8(labels[i])));
    return options;
}

} // namespace orvo

#include "moc_GeneralSettingsBridge.cpp"
